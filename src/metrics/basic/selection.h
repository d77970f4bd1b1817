// Order statistics of one row: the keys a full sort would put at a few
// ranks, found without sorting, at a cost that does not depend on the order
// of the samples (random walks, sorted or reversed rows, ramps, ties).
//
// A selection only moves keys and compares them, so whatever it does its
// answer is exactly the sorted row's key at each rank: no choice made here
// (pivots, sample sizes, cut-offs) can change a result's bits.
#pragma once

#include "metrics/interrupt.h"
#include "metrics/levels.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

VELKARON_LEVEL_BEGIN

using Eigen::Index;

// Samples are ordered through integer keys: for every non-NaN double the key
// order is the numeric order, with -0.0 before +0.0. Fixing the order of the
// two zeros fixes the sign of a zero quantile, whatever algorithm selects it.
using Key = std::int64_t;

VELKARON_INLINE Key key_of(double v) {
    Key b;
    std::memcpy(&b, &v, sizeof b);
    return b ^ ((b >> 63) & std::numeric_limits<Key>::max());
}

VELKARON_INLINE double value_of(Key k) {
    const Key b = k ^ ((k >> 63) & std::numeric_limits<Key>::max());
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Keys operated on element by element (GCC and Clang vector extensions).
#if defined(VELKARON_VECTOR_LANES)
typedef Key KeyLanes __attribute__((vector_size(VELKARON_LEVEL_LANES * sizeof(Key))));
inline constexpr int KEY_LANES = VELKARON_LEVEL_LANES;
#else
using KeyLanes = Key;
inline constexpr int KEY_LANES = 1;
#endif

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

// Positions drawn from a fixed-seed generator (splitmix64): pivots that no
// order of the samples lines up with, and the same work on every run for
// the same data.
struct Positions {
    std::uint64_t state;

    explicit Positions(std::uint64_t seed) : state(seed) {}

    // A position in [0, n).
    VELKARON_INLINE Index below(Index n) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        const auto m = static_cast<std::uint64_t>(n);
        return static_cast<Index>(m <= 0xffffffffu ? ((z >> 32) * m) >> 32 : z % m);
    }
};

// Ranges up to this length are ranked by counting, longer ones by selection
// (at T = 100 ranges of 17 to 32 keys were cheaper split). Short whole rows
// go through a sorting network instead (small_rows.h).
inline constexpr Index SMALL_RANGE = 16;

// Rounds of splitting before the standard library sorts what is left: far
// more than random pivots take on any data (about 2 log2 n).
inline constexpr int SELECTION_ROUNDS = 64;

// The sorted position of keys[i] among keys[0, n): the number of keys below
// it plus the number of equal keys before it, which numbers the positions
// 0 .. n-1 without branching on the data.
VELKARON_INLINE Index place_of(const Key* keys, Index n, Index i) {
    const Key v = keys[i];
    Index place = 0;
    for (Index j = 0; j < n; ++j) place += (keys[j] < v) | ((keys[j] == v) & (j < i));
    return place;
}

// Sorts src[0, n) into dst by counting.
VELKARON_INLINE void sort_by_counting(const Key* src, Index n, Key* dst) {
    for (Index i = 0; i < n; ++i) dst[place_of(src, n, i)] = src[i];
}

VELKARON_INLINE Key median_of_three(Key a, Key b, Key c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The pivot of a range: the median of three keys at pseudo-random positions,
// or of three such medians for a long range (a split nearer the middle is
// worth the six extra loads there).
VELKARON_INLINE Key choose_pivot(const Key* src, Index n, Positions& at) {
    const auto three = [&]() VELKARON_INLINE_LAMBDA {
        const Key a = src[at.below(n)], b = src[at.below(n)];
        return median_of_three(a, b, src[at.below(n)]);
    };
    if (n < 1024) return three();
    const Key a = three(), b = three();
    return median_of_three(a, b, three());
}

// Splits src[0, n) into dst: the keys for which below(key) holds to the front
// (their count is returned), the others to the back. Each key is written to
// both ends and only the right one survives, so the loop does not branch on
// the data (a place chosen per key can compile to a branch, which white
// noise mispredicts half the time).
template <typename Below>
VELKARON_INLINE Index split(const Key* src, Index n, Key* dst, Below below) {
    Index front = 0, back = n - 1;
    // A piece at a time, an interrupt check between pieces (long rows).
    for (Index begin = 0; begin < n; begin += INTERRUPT_PIECE_SAMPLES) {
        if (begin > 0) check_interrupt();
        const Index end = std::min<Index>(n, begin + INTERRUPT_PIECE_SAMPLES);
        for (Index i = begin; i < end; ++i) {
            const Key v = src[i];
            const bool low = below(v);
            dst[front] = v;
            dst[back] = v;
            front += low;
            back -= !low;
        }
    }
    return front;
}

// The k-th and (k+1)-th smallest keys (0-based rank k and k + 1) of a short
// range, counted as sort_by_counting counts them but kept as they are found:
// for the two ranks of one quartile, faster than a sort of the range.
VELKARON_INLINE void ranked_pair(const Key* keys, Index n, Index k, Key& at_k, Key& after_k) {
    at_k = after_k = keys[0];
    for (Index i = 0; i < n; ++i) {
        const Index place = place_of(keys, n, i);
        if (place == k) at_k = keys[i];
        if (place == k + 1) after_k = keys[i];
    }
}

// The keys of rank k and k + 1 (0-based) among keys[0, t), the second only
// when `need_next`: what select_ranks finds for the two ranks of one
// quartile, sooner (once a split parts the two ranks, rank k + 1 is the
// smallest key above it). Both buffers hold t keys; the keys end up permuted.
VELKARON_INLINE void select_pair(Key* keys, Key* spare, Index t, Index k, bool need_next, Positions& positions,
                                 Key& at_k, Key& after_k) {
    Key* src = keys;
    Key* free = spare;
    Index n = t;
    for (int budget = SELECTION_ROUNDS; n > SMALL_RANGE; --budget) {
        if (budget == 0) {
            std::nth_element(src, src + k, src + n);
            at_k = src[k];
            if (need_next) after_k = *std::min_element(src + k + 1, src + n);
            return;
        }
        const Key pivot = choose_pivot(src, n, positions);
        Key* dst = free;
        Index low = split(src, n, dst, [pivot](Key v) { return v < pivot; });
        if (low == 0) {
            // Nothing is below the pivot, so it is the smallest key: split
            // off the keys equal to it instead.
            low = split(src, n, dst, [pivot](Key v) { return v <= pivot; });
            if (k < low) {
                at_k = pivot;
                if (need_next) after_k = k + 1 < low ? pivot : *std::min_element(dst + low, dst + n);
                return;
            }
        }
        free = src;
        if (k < low) {
            if (need_next && k + 1 == low) {
                after_k = *std::min_element(dst + low, dst + n);
                need_next = false;
            }
            src = dst;
            n = low;
        } else {
            src = dst + low;
            k -= low;
            n -= low;
        }
    }
    Key a, b;
    ranked_pair(src, n, k, a, b);
    at_k = a;
    if (need_next) after_k = b;
}

// at[m] = the key of rank rank[m] - base (0-based) among src[0, n), for the
// ranks rank[0] < ... < rank[count - 1]: the keys a full sort would put
// there. Quickselect that keeps only the sides holding a wanted rank,
// splitting a range into the other buffer each round (the range just read is
// the other buffer of its two parts), and sorts short ranges by counting.
// Ranks on both sides of a split send the lower ones down a recursion, so its
// depth is below `count`. Past `budget` rounds (only an adversarial order
// takes that many) the standard library sorts what is left. The keys end up
// permuted across both buffers.
inline void select_ranks(Key* src, Key* unused, Index n, const Index* rank, int count, Index base, Key* at,
                         Positions& positions, int budget) {
    for (;;) {
        // Only the smallest or only the largest key wanted: one scan.
        if (count == 1 && rank[0] == base) {
            at[0] = *std::min_element(src, src + n);
            return;
        }
        if (count == 1 && rank[0] == base + n - 1) {
            at[0] = *std::max_element(src, src + n);
            return;
        }
        if (n <= SMALL_RANGE) break;
        if (budget-- == 0) {
            std::sort(src, src + n);
            for (int m = 0; m < count; ++m) at[m] = src[rank[m] - base];
            return;
        }
        const Key pivot = choose_pivot(src, n, positions);
        Key* dst = unused;
        Index low = split(src, n, dst, [pivot](Key v) { return v < pivot; });
        int lower = 0;  // the wanted ranks below the split
        if (low == 0) {
            // Nothing is below the pivot, so it is the smallest key: split
            // off the keys equal to it instead, every one of them the pivot.
            low = split(src, n, dst, [pivot](Key v) { return v <= pivot; });
            while (lower < count && rank[lower] < base + low) at[lower++] = pivot;
        } else {
            while (lower < count && rank[lower] < base + low) ++lower;
            if (lower == count) {
                unused = src;
                src = dst;
                n = low;
                continue;
            }
            if (lower > 0) select_ranks(dst, src, low, rank, lower, base, at, positions, budget);
        }
        // On with the ranks above the split.
        unused = src + low;
        src = dst + low;
        n -= low;
        base += low;
        rank += lower;
        at += lower;
        count -= lower;
        if (count == 0) return;
    }
    sort_by_counting(src, n, unused);
    for (int m = 0; m < count; ++m) at[m] = unused[rank[m] - base];
}

// The same, by select_pair when the ranks are those of one quartile.
VELKARON_INLINE void select_few(Key* src, Key* unused, Index n, const Index* rank, int count, Index base, Key* at,
                                Positions& positions) {
    if (count == 1 || (count == 2 && rank[1] == rank[0] + 1)) {
        Key after = 0;
        select_pair(src, unused, n, rank[0] - base, count == 2, positions, at[0], after);
        if (count == 2) at[1] = after;
        return;
    }
    select_ranks(src, unused, n, rank, count, base, at, positions, SELECTION_ROUNDS);
}

// Rows from this length on are first narrowed by brackets from a sample.
inline constexpr Index BRACKET_ROWS = 512;

// At most this many brackets: one per quartile.
inline constexpr int MAX_BRACKETS = 3;

// A bracket: the keys in [lo, hi], which hold the wanted ranks rank[0 ..
// count) when `below` keys of the row are less than lo and the rest above hi.
struct Bracket {
    Key lo, hi;
    int first, count;  // the wanted ranks it is meant to hold
    Index below = 0, size = 0;
    Key* keys = nullptr;  // where the pass left them
    Key* spare = nullptr;  // room for their selection
};

// Sample keys of a row: s = 2^floor(2 log2(n) / 3), about n^(2/3) (Floyd and
// Rivest's balance of the sample's cost against the brackets'), the keys drawn
// at pseudo-random positions. (Samples four to eight times larger, which
// narrow the brackets, measured slower at T = 1000 and 10 000.)
VELKARON_INLINE Index sample_size(Index n) {
    int lg = 0;
    while (lg < 30 && (Index(2) << lg) <= n) ++lg;
    return Index(1) << (2 * lg / 3);
}

VELKARON_INLINE bool in_bracket(Key v, Key lo, Key hi) {
    return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo) <=
           static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}

// How a row's samples lie: whether a NaN was met (NaN is unordered: such a
// row has no quantile), else whether they are already in order either way
// (the key of rank r is then the r-th sample from one end).
enum class RowOrder { unordered, increasing, decreasing, mixed };

// Reads the n samples of a row (p, `is` apart) as keys in order, handing
// each to the step, state = step(state, key, j), and finds how they lie in
// the same pass: the read and the first step of a selection in one. The
// state is a local copy while the loop runs: counters held in the caller's
// frame could alias the keys the step stores (both 64-bit integers), and
// each store would send them through memory.
template <typename State, typename Step>
VELKARON_INLINE RowOrder read_row(const double* p, Index is, Index n, State& state, Step step) {
    bool ordered = true, up = true, down = true;
    Key previous = key_of(p[0]);
    State s = state;
    // A piece at a time, an interrupt check between pieces (long rows).
    for (Index begin = 0; begin < n; begin += INTERRUPT_PIECE_SAMPLES) {
        if (begin > 0) check_interrupt();
        const Index end = std::min<Index>(n, begin + INTERRUPT_PIECE_SAMPLES);
        for (Index j = begin; j < end; ++j) {
            const double v = p[j * is];
            const Key k = key_of(v);
            ordered &= v == v;
            up &= previous <= k;
            down &= k <= previous;
            previous = k;
            s = step(s, k, j);
        }
    }
    state = s;
    return !ordered ? RowOrder::unordered : up ? RowOrder::increasing : down ? RowOrder::decreasing : RowOrder::mixed;
}

// Reads a row into keys[0, n).
VELKARON_INLINE RowOrder load_row(const double* p, Index is, Index n, Key* keys) {
    int none = 0;
    return read_row(p, is, n, none, [keys](int s, Key k, Index j) VELKARON_INLINE_LAMBDA {
        keys[j] = k;
        return s;
    });
}

// The counters of a pass that keeps the keys of B brackets.
template <int B>
struct BracketCounts {
    Index below[B];
    Index front, back, middle;
};

// Keeps key v if it lies in one of B disjoint brackets (see bracket_row).
template <int B>
VELKARON_INLINE void keep_in_brackets(BracketCounts<B>& q, Key v, const Key* lo, const Key* hi, Key* keys,
                                      Key* spare) {
    spare[q.front] = v;
    q.front += in_bracket(v, lo[0], hi[0]);
    if constexpr (B == 3) {
        keys[q.middle] = v;
        q.middle += in_bracket(v, lo[1], hi[1]);
    }
    if constexpr (B >= 2) {
        spare[q.back] = v;
        q.back -= in_bracket(v, lo[B - 1], hi[B - 1]);
    }
}

// bracket_row's pass over a contiguous row, KEY_LANES samples at a time:
// their keys, the NaN and order tests and the counts below each bracket in
// lanes, then each key kept one by one. Sample 0 is read alone, so that
// every group compares its keys with the keys one place before.
template <int B>
VELKARON_INLINE RowOrder bracket_row_lanes(const double* p, Index n, Key* keys, Key* spare, const Key* lo,
                                           const Key* hi, BracketCounts<B>& counts) {
    constexpr Index L = KEY_LANES;
    KeyLanes ordered = KeyLanes{} - 1, up = ordered, down = ordered, below[B], low[B];
    for (int c = 0; c < B; ++c) below[c] = KeyLanes{}, low[c] = KeyLanes{} + lo[c];
    BracketCounts<B> q = counts;
    Key previous = key_of(p[0]);
    bool number = p[0] == p[0], rising = true, falling = true;
    const auto one = [&](Index j) VELKARON_INLINE_LAMBDA {
        const Key k = key_of(p[j]);
        number &= p[j] == p[j];
        rising &= previous <= k;
        falling &= k <= previous;
        previous = k;
        for (int c = 0; c < B; ++c) q.below[c] += k < lo[c];
        keep_in_brackets<B>(q, k, lo, hi, keys, spare);
    };
    for (int c = 0; c < B; ++c) q.below[c] += previous < lo[c];
    keep_in_brackets<B>(q, previous, lo, hi, keys, spare);
    for (Index begin = 1; begin < n; begin += INTERRUPT_PIECE_SAMPLES) {
        if (begin > 1) check_interrupt();
        const Index end = std::min<Index>(n, begin + INTERRUPT_PIECE_SAMPLES);
        Index j = begin;
        for (; j + L <= end; j += L) {
            KeyLanes bits, before;
            std::memcpy(&bits, p + j, sizeof bits);
            std::memcpy(&before, p + j - 1, sizeof before);
            Lanes v;
            std::memcpy(&v, p + j, sizeof v);
            ordered &= lanes_number(v);
            const KeyLanes k = lanes_key(bits), kb = lanes_key(before);
            up &= ~lanes_less(k, kb);
            down &= ~lanes_less(kb, k);
            for (int c = 0; c < B; ++c) below[c] -= lanes_less(k, low[c]);
            Key ks[L];
            std::memcpy(ks, &k, sizeof ks);
            for (Index r = 0; r < L; ++r) keep_in_brackets<B>(q, ks[r], lo, hi, keys, spare);
        }
        if (j > begin) previous = key_of(p[j - 1]);
        for (; j < end; ++j) one(j);
    }
    for (Index r = 0; r < L; ++r) {
        number &= lane(ordered, r) != 0;
        rising &= lane(up, r) != 0;
        falling &= lane(down, r) != 0;
        for (int c = 0; c < B; ++c) q.below[c] += lane(below[c], r);
    }
    counts = q;
    return !number ? RowOrder::unordered : rising ? RowOrder::increasing : falling ? RowOrder::decreasing
                                                                                  : RowOrder::mixed;
}

// Reads a row keeping only the keys of B disjoint brackets (in increasing
// order) and counting the keys below each: bracket 0 to the front of spare,
// bracket B - 1 to its back, a middle one (B = 3) to the front of keys. Each
// key is written to every bracket's next place and kept in its own: no
// branch on the data.
template <int B>
VELKARON_INLINE RowOrder bracket_row(const double* p, Index is, Index n, Key* keys, Key* spare, Bracket* b) {
    Key lo[B], hi[B];
    for (int c = 0; c < B; ++c) lo[c] = b[c].lo, hi[c] = b[c].hi;
    BracketCounts<B> counts{};
    counts.back = n - 1;
    RowOrder order;
    if (KEY_LANES >= 4 && is == 1) {
        order = bracket_row_lanes<B>(p, n, keys, spare, lo, hi, counts);
    } else {
        order = read_row(p, is, n, counts, [&](BracketCounts<B> q, Key v, Index) VELKARON_INLINE_LAMBDA {
            for (int c = 0; c < B; ++c) q.below[c] += v < lo[c];
            keep_in_brackets<B>(q, v, lo, hi, keys, spare);
            return q;
        });
    }
    const Index front = counts.front, back = counts.back, middle = counts.middle;
    for (int c = 0; c < B; ++c) b[c].below = counts.below[c];
    b[0].size = front;
    b[0].keys = spare;
    b[0].spare = keys + middle;  // middle is 0 unless B = 3
    if constexpr (B >= 2) {
        b[B - 1].size = n - 1 - back;
        b[B - 1].keys = spare + back + 1;
        b[B - 1].spare = keys + middle;
    }
    if constexpr (B == 3) {
        b[1].size = middle;
        b[1].keys = keys;
        b[1].spare = spare + front;  // the gap between the two ends
    }
    return order;
}

// The brackets of a row from a sample of its keys: s = 2^floor(2 log2(n) / 3)
// keys at pseudo-random places, and around the sample place r * s / n of each
// wanted rank r a margin of 2.5 standard deviations of that place (at most
// sqrt(s) / 2) each side; ranks whose brackets meet share one. Returns their
// count (at most MAX_BRACKETS); `sample` holds 2 s keys.
inline int row_brackets(const double* p, Index is, Index n, const Index* rank, int count, Positions& positions,
                        Key* sample, Bracket* b) {
    const Index s = sample_size(n);
    for (Index m = 0; m < s; ++m) sample[m] = key_of(p[positions.below(n) * is]);
    Index margin = 1;
    while (margin * margin < s * 25 / 16) ++margin;
    Index ends[2 * MAX_BRACKETS];  // places in the sample: lo, hi of each bracket
    int brackets = 0;
    for (int m = 0; m < count; ++m) {
        const Index lo = rank[m] * s / n - margin, hi = rank[m] * s / n + margin;
        if (brackets > 0 && lo <= ends[2 * brackets - 1]) {
            ends[2 * brackets - 1] = hi;  // overlaps the bracket before: one for both
            ++b[brackets - 1].count;
            continue;
        }
        ends[2 * brackets] = lo;
        ends[2 * brackets + 1] = hi;
        b[brackets].first = m;
        b[brackets].count = 1;
        ++brackets;
    }
    // The sample's keys at the ends (no end below or above all keys).
    Index places[2 * MAX_BRACKETS];
    int wanted = 0;
    for (int e = 0; e < 2 * brackets; ++e)
        if (ends[e] >= 0 && ends[e] < s) places[wanted++] = ends[e];  // increasing
    Key end_keys[2 * MAX_BRACKETS];
    if (wanted > 0) select_ranks(sample, sample + s, s, places, wanted, 0, end_keys, positions, SELECTION_ROUNDS);
    const auto key_at = [&](Index place, Key outside) {
        if (place < 0 || place >= s) return outside;
        return end_keys[std::find(places, places + wanted, place) - places];
    };
    for (int c = 0; c < brackets; ++c) {
        b[c].lo = key_at(ends[2 * c], std::numeric_limits<Key>::min());
        b[c].hi = key_at(ends[2 * c + 1], std::numeric_limits<Key>::max());
    }
    // Brackets whose keys meet (ties) become one.
    int kept = 0;
    for (int c = 0; c < brackets; ++c) {
        if (kept > 0 && b[c].lo <= b[kept - 1].hi) {
            b[kept - 1].hi = std::max(b[kept - 1].hi, b[c].hi);
            b[kept - 1].count += b[c].count;
        } else {
            b[kept++] = b[c];
        }
    }
    return kept;
}

// Reads a row split around a pivot (the median of three samples at
// pseudo-random places) into keys: those below it to the front (low of them)
// and the rest to the back.
VELKARON_INLINE RowOrder split_row(const double* p, Index is, Index n, Key* keys, Positions& positions, Index& low) {
    const Key a = key_of(p[positions.below(n) * is]), b = key_of(p[positions.below(n) * is]);
    const Key pivot = median_of_three(a, b, key_of(p[positions.below(n) * is]));
    struct Ends {
        Index front, back;
    } ends{0, n - 1};
    const RowOrder order = read_row(p, is, n, ends, [keys, pivot](Ends e, Key v, Index) VELKARON_INLINE_LAMBDA {
        const bool below = v < pivot;
        keys[e.front] = v;
        keys[e.back] = v;
        e.front += below;
        e.back -= !below;
        return e;
    });
    low = ends.front;
    return order;
}

// at[m] = the key of rank rank[m] (0-based, increasing, at most 2 *
// MAX_BRACKETS of them) among the n samples of a row (p, `is` apart); false
// when the row holds a NaN. The read of the row is the selection's first
// step: rows in order either way are answered from their samples; from
// BRACKET_ROWS samples on, brackets from a sample keep only the keys around
// the wanted ranks, and a bracket that misses them (a sample far off, rare by
// design) sends the row to a whole selection; shorter rows are split around
// a first pivot as they are read.
// keys and spare hold n keys each, sample 2 * sample_size(n).
inline bool row_order_statistics(const double* p, Index is, Index n, const Index* rank, int count, Key* at,
                                 Key* keys, Key* spare, Key* sample, Positions& positions) {
    const auto from_samples = [&](RowOrder order) {
        for (int m = 0; m < count; ++m)
            at[m] = key_of(p[(order == RowOrder::increasing ? rank[m] : n - 1 - rank[m]) * is]);
    };
    const auto whole = [&]() {
        const RowOrder order = load_row(p, is, n, keys);
        if (order == RowOrder::unordered) return false;
        if (order == RowOrder::mixed)
            select_few(keys, spare, n, rank, count, 0, at, positions);
        else
            from_samples(order);
        return true;
    };
    if (n >= BRACKET_ROWS) {
        Bracket b[MAX_BRACKETS];
        const int brackets = row_brackets(p, is, n, rank, count, positions, sample, b);
        RowOrder order = RowOrder::mixed;
        if (brackets == 1) order = bracket_row<1>(p, is, n, keys, spare, b);
        if (brackets == 2) order = bracket_row<2>(p, is, n, keys, spare, b);
        if (brackets == 3) order = bracket_row<3>(p, is, n, keys, spare, b);
        if (order == RowOrder::unordered) return false;
        if (order != RowOrder::mixed) {
            from_samples(order);
            return true;
        }
        bool held = true;
        for (int c = 0; c < brackets; ++c) {
            const Index first = rank[b[c].first], last = rank[b[c].first + b[c].count - 1];
            held = held && b[c].below <= first && last < b[c].below + b[c].size;
        }
        if (!held) return whole();
        for (int c = 0; c < brackets; ++c)
            select_few(b[c].keys, b[c].spare, b[c].size, rank + b[c].first, b[c].count, b[c].below,
                       at + b[c].first, positions);
        return true;
    }
    Index low = 0;
    const RowOrder order = split_row(p, is, n, keys, positions, low);
    if (order == RowOrder::unordered) return false;
    if (order != RowOrder::mixed) {
        from_samples(order);
        return true;
    }
    if (low == 0) {
        // The pivot was the smallest key: every key went to the back, the
        // row's keys are all in place for a whole selection.
        select_few(keys, spare, n, rank, count, 0, at, positions);
        return true;
    }
    int lower = 0;  // the wanted ranks below the split
    while (lower < count && rank[lower] < low) ++lower;
    if (lower > 0) select_few(keys, spare, low, rank, lower, 0, at, positions);
    if (lower < count)
        select_few(keys + low, spare + low, n - low, rank + lower, count - lower, low, at + lower, positions);
    return true;
}

VELKARON_LEVEL_END
