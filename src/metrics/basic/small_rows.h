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
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

VELKARON_LEVEL_BEGIN

// Keys operated on element by element, one row per lane.
#if defined(VELKARON_VECTOR_LANES)
typedef Key KeyLanes __attribute__((vector_size(VELKARON_LEVEL_LANES * sizeof(Key))));
inline constexpr int KEY_LANES = VELKARON_LEVEL_LANES;
#else
using KeyLanes = Key;
inline constexpr int KEY_LANES = 1;
#endif

// Rows up to this length go through the network (Batcher's network for 32
// places has 191 comparators).
inline constexpr Index NETWORK_ROWS = 32;
inline constexpr int NETWORK_MAX = 191;

// The comparators, in order: each puts the smaller key of its two places
// first.
struct Network {
    std::uint8_t first[NETWORK_MAX], second[NETWORK_MAX];
    int size = 0;
};

// The network that sorts t <= NETWORK_ROWS places, cut to the comparators
// that the places rank[0 .. count) depend on.
inline Network network_for(Index t, const Index* rank, int count) {
    Network all;
    for (Index p = 1; p < t; p <<= 1)
        for (Index k = p; k >= 1; k >>= 1)
            for (Index j = k % p; j + k < t; j += 2 * k)
                for (Index i = 0; i < std::min(k, t - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        all.first[all.size] = static_cast<std::uint8_t>(i + j);
                        all.second[all.size] = static_cast<std::uint8_t>(i + j + k);
                        ++all.size;
                    }
    // Backwards from the wanted places: a comparator that writes a place
    // needed later makes both of its places needed before it.
    bool needed[NETWORK_ROWS] = {}, kept[NETWORK_MAX] = {};
    for (int m = 0; m < count; ++m) needed[rank[m]] = true;
    for (int c = all.size - 1; c >= 0; --c) {
        const int a = all.first[c], b = all.second[c];
        kept[c] = needed[a] || needed[b];
        needed[a] = needed[a] || kept[c];
        needed[b] = needed[b] || kept[c];
    }
    Network cut;
    for (int c = 0; c < all.size; ++c) {
        if (!kept[c]) continue;
        cut.first[cut.size] = all.first[c];
        cut.second[cut.size] = all.second[c];
        ++cut.size;
    }
    return cut;
}

template <typename V>
VELKARON_INLINE V lanes_less(V a, V b) {
    if constexpr (KEY_LANES == 1)
        return -static_cast<V>(a < b);
    else
        return (V)(a < b);
}

// The key of every lane (key_of, lane by lane).
VELKARON_INLINE KeyLanes lanes_key(KeyLanes b) {
    return b ^ (lanes_less(b, KeyLanes{} + 0) & std::numeric_limits<Key>::max());
}

// All ones in the lanes that hold a number (not NaN).
VELKARON_INLINE KeyLanes lanes_number(Lanes v) {
#if defined(VELKARON_VECTOR_LANES)
    return (KeyLanes)(v == v);
#else
    return -static_cast<Key>(v == v);
#endif
}

template <typename V>
VELKARON_INLINE Key lane(const V& v, int r) {
    if constexpr (KEY_LANES == 1)
        return v;
    else
        return v[r];
}

// at(row, m) = the key of rank rank[m] (0-based, increasing) of each row of
// x (2 <= T <= NETWORK_ROWS); done(row, ordered, at) takes each row's keys,
// `ordered` false for a row holding a NaN (its keys mean nothing). Rows are
// read KEY_LANES at a time, column by column; the last block repeats its
// last row in the lanes past the end. A block whose rows are all in order,
// either way (or hold a NaN), is answered from its samples.
template <typename Done>
VELKARON_INLINE void small_row_order_statistics(const SeriesMap& x, const Index* rank, int count, Done done) {
    const Index n = x.rows(), t = x.cols();
    const Index os = x.outerStride(), is = x.innerStride();
    const Network net = network_for(t, rank, count);
    KeyLanes w[NETWORK_ROWS];
    for (Index i0 = 0; i0 < n; i0 += KEY_LANES) {
        const double* row[KEY_LANES];
        for (int r = 0; r < KEY_LANES; ++r) row[r] = x.data() + std::min(i0 + r, n - 1) * os;
        KeyLanes ordered = KeyLanes{} - 1, up = KeyLanes{} - 1, down = KeyLanes{} - 1;
        KeyLanes previous{};
        for (Index j = 0; j < t; ++j) {
            KeyLanes bits;
            if constexpr (KEY_LANES == 1) {
                std::memcpy(&bits, row[0] + j * is, sizeof bits);
            } else {
                for (int r = 0; r < KEY_LANES; ++r) std::memcpy(&bits[r], row[r] + j * is, sizeof(Key));
            }
            Lanes v;
            std::memcpy(&v, &bits, sizeof v);
            ordered &= lanes_number(v);
            const KeyLanes k = lanes_key(bits);
            if (j > 0) {
                up &= ~lanes_less(k, previous);
                down &= ~lanes_less(previous, k);
            }
            previous = k;
            w[j] = k;
        }
        // Keys in place: in order either way, or a NaN row (its value is
        // NaN whatever the lanes hold).
        const KeyLanes settled = up | down | ~ordered;
        bool all_settled = true;
        for (int r = 0; r < KEY_LANES; ++r) all_settled = all_settled && lane(settled, r) != 0;
        if (!all_settled) {
            for (int c = 0; c < net.size; ++c) {
                KeyLanes& a = w[net.first[c]];
                KeyLanes& b = w[net.second[c]];
                const KeyLanes swap = (a ^ b) & lanes_less(b, a);
                a ^= swap;
                b ^= swap;
            }
        }
        for (int r = 0; r < KEY_LANES && i0 + r < n; ++r) {
            Key at[2 * MAX_BRACKETS];
            const bool decreasing = all_settled && lane(up, r) == 0;
            for (int m = 0; m < count; ++m) at[m] = lane(w[decreasing ? t - 1 - rank[m] : rank[m]], r);
            done(i0 + r, lane(ordered, r) != 0, at);
        }
    }
}

VELKARON_LEVEL_END
