// Order statistics of short rows, a few rows at once: a sorting network run
// with one row per vector lane.
//
// The network is Batcher's odd-even merge sort cut to the row's length (its
// comparators on places past the end never move a key when those places hold
// the largest key) and then to the comparators the wanted ranks depend on. A
// network compares the same places whatever the keys, so the cost does not
// depend on the data, and the lanes need no branch. It sorts the keys, so
// each wanted place ends holding exactly the key a full sort puts there.
#pragma once

#include "metrics/basic/selection.h"
#include "metrics/levels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

VELKARON_LEVEL_BEGIN

// Batcher's comparators for t places, in order: at(first, second) for each.
template <typename At>
constexpr void batcher_network(Index t, At at) {
    for (Index p = 1; p < t; p <<= 1)
        for (Index k = p; k >= 1; k >>= 1)
            for (Index j = k % p; j + k < t; j += 2 * k)
                for (Index i = 0; i < std::min(k, t - j - k); ++i)
                    // Both places in the same block of 2p (a power of two).
                    if (((i + j) ^ (i + j + k)) < 2 * p) at(i + j, i + j + k);
}

constexpr int batcher_size(Index t) {
    int size = 0;
    batcher_network(t, [&size](Index, Index) { ++size; });
    return size;
}

// Rows up to this length go through the network: at T = 256, 13 comparators
// a sample, still cheaper than a selection's splits (and the same on every
// kind of row). Places fit in a byte.
inline constexpr Index NETWORK_ROWS = 256;
// Rows longer than this go through it two vectors of lanes at a time (the
// loop over the comparators then costs half as much a row; shorter rows
// measured slower so).
inline constexpr Index NETWORK_ROWS_ONE_GROUP = 32;
inline constexpr int NETWORK_MAX = batcher_size(NETWORK_ROWS);
static_assert(NETWORK_ROWS <= 256, "a place is a byte");

// The comparators, in order: each puts the smaller key of its two places
// first.
struct Network {
    std::uint8_t first[NETWORK_MAX], second[NETWORK_MAX];
    int size = 0;
};

// The network that sorts t <= NETWORK_ROWS places, cut to the comparators
// that the places rank[0 .. count) depend on.
inline Network network_for(Index t, const Index* rank, int count) {
    // Counters in locals: a store through a byte may alias anything else
    // in memory, and counters there would be reloaded after every store.
    std::uint8_t first[NETWORK_MAX], second[NETWORK_MAX];
    int size = 0;
    batcher_network(t, [&](Index a, Index b) VELKARON_INLINE_LAMBDA {
        first[size] = static_cast<std::uint8_t>(a);
        second[size] = static_cast<std::uint8_t>(b);
        ++size;
    });
    // Backwards from the wanted places: a comparator that writes a place
    // needed later makes both of its places needed before it.
    bool needed[NETWORK_ROWS] = {}, kept[NETWORK_MAX];
    for (int m = 0; m < count; ++m) needed[rank[m]] = true;
    for (int c = size - 1; c >= 0; --c) {
        const int a = first[c], b = second[c];
        const bool keep = needed[a] || needed[b];
        kept[c] = keep;
        needed[a] = needed[a] || keep;
        needed[b] = needed[b] || keep;
    }
    Network cut;
    int cut_size = 0;
    for (int c = 0; c < size; ++c) {
        cut.first[cut_size] = first[c];
        cut.second[cut_size] = second[c];
        cut_size += kept[c];
    }
    cut.size = cut_size;
    return cut;
}

// The order statistics of each row of x (1 <= T <= NETWORK_ROWS): done(row,
// ordered, at) with at[m] the key of rank rank[m] (0-based, increasing), and
// `ordered` false for a row holding a NaN (its keys then mean nothing). Rows
// are read G * KEY_LANES at a time, column by column; the last block repeats
// its last row in the lanes past the end. A block whose rows are all in
// order, either way (or hold a NaN), is answered from its samples.
template <int G, typename Done>
VELKARON_INLINE void network_order_statistics(const SeriesMap& x, const Index* rank, int count, Done done) {
    constexpr int B = G * KEY_LANES;
    const Index n = x.rows(), t = x.cols();
    const Index os = x.outerStride(), is = x.innerStride();
    const Network net = network_for(t, rank, count);
    KeyLanes w[NETWORK_ROWS][G];
    for (Index i0 = 0; i0 < n; i0 += B) {
        const double* row[B];
        for (int r = 0; r < B; ++r) row[r] = x.data() + std::min(i0 + r, n - 1) * os;
        KeyLanes ordered[G], up[G], down[G], previous[G];
        for (int g = 0; g < G; ++g) ordered[g] = up[g] = down[g] = KeyLanes{} - 1;
        for (Index j = 0; j < t; ++j) {
            for (int g = 0; g < G; ++g) {
                Key column[KEY_LANES];
                for (int r = 0; r < KEY_LANES; ++r)
                    std::memcpy(&column[r], row[g * KEY_LANES + r] + j * is, sizeof(Key));
                KeyLanes bits;
                std::memcpy(&bits, column, sizeof bits);
                Lanes v;
                std::memcpy(&v, &bits, sizeof v);
                ordered[g] &= lanes_number(v);
                const KeyLanes k = lanes_key(bits);
                if (j > 0) {
                    up[g] &= ~lanes_less(k, previous[g]);
                    down[g] &= ~lanes_less(previous[g], k);
                }
                previous[g] = k;
                w[j][g] = k;
            }
        }
        // Keys in place: in order either way, or a NaN row (its value is
        // NaN whatever the lanes hold).
        bool all_settled = true;
        for (int g = 0; g < G; ++g) {
            const KeyLanes settled = up[g] | down[g] | ~ordered[g];
            for (int r = 0; r < KEY_LANES; ++r) all_settled = all_settled && lane(settled, r) != 0;
        }
        if (!all_settled) {
            for (int c = 0; c < net.size; ++c) {
                KeyLanes* const a = w[net.first[c]];
                KeyLanes* const b = w[net.second[c]];
                for (int g = 0; g < G; ++g) {
                    const KeyLanes swap = (a[g] ^ b[g]) & lanes_less(b[g], a[g]);
                    a[g] ^= swap;
                    b[g] ^= swap;
                }
            }
        }
        for (int r = 0; r < B && i0 + r < n; ++r) {
            const int g = r / KEY_LANES, l = r % KEY_LANES;
            Key at[2 * MAX_BRACKETS];
            const bool decreasing = all_settled && lane(up[g], l) == 0;
            for (int m = 0; m < count; ++m) at[m] = lane(w[decreasing ? t - 1 - rank[m] : rank[m]][g], l);
            done(i0 + r, lane(ordered[g], l) != 0, at);
        }
    }
}

template <typename Done>
VELKARON_INLINE void small_row_order_statistics(const SeriesMap& x, const Index* rank, int count, Done done) {
    if (x.cols() <= NETWORK_ROWS_ONE_GROUP)
        network_order_statistics<1>(x, rank, count, done);
    else
        network_order_statistics<2>(x, rank, count, done);
}

VELKARON_LEVEL_END
