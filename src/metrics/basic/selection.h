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

// Ranges up to this length are ranked by counting, longer ones by selection.
inline constexpr Index SMALL_RANGE = 32;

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
// the data.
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
// at pseudo-random positions.
VELKARON_INLINE Index sample_size(Index n) {
    int lg = 0;
    while (lg < 30 && (Index(2) << lg) <= n) ++lg;
    return Index(1) << (2 * lg / 3);
}

VELKARON_INLINE bool in_bracket(Key v, Key lo, Key hi) {
    return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo) <=
           static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}

// One pass over src[0, n) that keeps the keys of B disjoint brackets (in
// increasing order) and counts the keys below each: bracket 0 to the front
// of spare, bracket B - 1 to its back, a middle bracket (B = 3) compacted to
// the front of src itself (never ahead of the key being read). Every key is
// written to each place and kept where it belongs: no branch on the data.
template <int B>
VELKARON_INLINE void bracket_pass(Key* src, Index n, Key* spare, Bracket* b) {
    Index below[B] = {}, front = 0, back = n - 1, middle = 0;
    Key lo[B], hi[B];
    for (int c = 0; c < B; ++c) lo[c] = b[c].lo, hi[c] = b[c].hi;
    for (Index begin = 0; begin < n; begin += INTERRUPT_PIECE_SAMPLES) {
        if (begin > 0) check_interrupt();
        const Index end = std::min<Index>(n, begin + INTERRUPT_PIECE_SAMPLES);
        for (Index i = begin; i < end; ++i) {
            const Key v = src[i];
            for (int c = 0; c < B; ++c) below[c] += v < lo[c];
            spare[front] = v;
            front += in_bracket(v, lo[0], hi[0]);
            if constexpr (B >= 2) {
                spare[back] = v;
                back -= in_bracket(v, lo[B - 1], hi[B - 1]);
            }
            if constexpr (B == 3) {
                src[middle] = v;
                middle += in_bracket(v, lo[1], hi[1]);
            }
        }
    }
    for (int c = 0; c < B; ++c) b[c].below = below[c];
    b[0].size = front;
    b[0].keys = spare;
    if constexpr (B == 1) b[0].spare = src;
    if constexpr (B >= 2) {
        b[B - 1].size = n - 1 - back;
        b[B - 1].keys = spare + back + 1;
        b[0].spare = b[B - 1].spare = src + middle;  // middle is 0 unless B = 3
    }
    if constexpr (B == 3) {
        b[1].size = middle;
        b[1].keys = src;
        b[1].spare = spare + front;  // the gap between the two ends
    }
}

// at[m] = the key of rank rank[m] (0-based, increasing, at most 2 *
// MAX_BRACKETS of them) among keys[0, n). From BRACKET_ROWS keys on, a
// sample gives brackets around the wanted ranks, one pass keeps only the keys
// inside them, and the selection runs on those; should a bracket miss its
// ranks (a sample far off, rare by design), reload() puts the row's keys back
// and the selection runs on the whole row. `sample` holds 2 * sample_size(n)
// keys; keys and spare n each, both permuted.
template <typename Reload>
void select_row(Key* keys, Key* spare, Index n, const Index* rank, int count, Key* at, Positions& positions,
                Key* sample, Reload&& reload) {
    if (n >= BRACKET_ROWS) {
        const Index s = sample_size(n);
        for (Index m = 0; m < s; ++m) sample[m] = keys[positions.below(n)];
        // The true rank r sits near place r * s / n of the sorted sample,
        // within sqrt(s) / 2 places (one standard deviation) or less: a
        // margin of 2.5 of them each side.
        Index margin = 1;
        while (margin * margin < s * 25 / 16) ++margin;
        Bracket b[MAX_BRACKETS];
        Index ends[2 * MAX_BRACKETS];  // places in the sample: lo, hi of each bracket
        int brackets = 0;
        for (int m = 0; m < count; ++m) {
            const Index lo = rank[m] * s / n - margin, hi = rank[m] * s / n + margin;
            if (brackets > 0 && lo <= ends[2 * brackets - 1]) {
                // Overlaps the bracket before: one bracket for both.
                ends[2 * brackets - 1] = hi;
                ++b[brackets - 1].count;
                continue;
            }
            ends[2 * brackets] = lo;
            ends[2 * brackets + 1] = hi;
            b[brackets].first = m;
            b[brackets].count = 1;
            ++brackets;
        }
        // The sample's keys at the ends (clamped: no end below or above all).
        Index places[2 * MAX_BRACKETS];
        int wanted = 0;
        for (int e = 0; e < 2 * brackets; ++e) {
            const Index p = ends[e];
            if (p >= 0 && p < s && (wanted == 0 || places[wanted - 1] != p)) places[wanted++] = p;
        }
        Key end_keys[2 * MAX_BRACKETS];
        if (wanted > 0)
            select_ranks(sample, sample + s, s, places, wanted, 0, end_keys, positions, SELECTION_ROUNDS);
        const auto key_at = [&](Index p, Key outside) {
            if (p < 0 || p >= s) return outside;
            return end_keys[std::find(places, places + wanted, p) - places];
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
        if (kept == 1) bracket_pass<1>(keys, n, spare, b);
        if (kept == 2) bracket_pass<2>(keys, n, spare, b);
        if (kept == 3) bracket_pass<3>(keys, n, spare, b);
        bool held = true;
        for (int c = 0; c < kept; ++c) {
            const Index first = rank[b[c].first], last = rank[b[c].first + b[c].count - 1];
            held = held && b[c].below <= first && last < b[c].below + b[c].size;
        }
        if (held) {
            for (int c = 0; c < kept; ++c)
                select_few(b[c].keys, b[c].spare, b[c].size, rank + b[c].first, b[c].count, b[c].below,
                           at + b[c].first, positions);
            return;
        }
        reload();
    }
    select_few(keys, spare, n, rank, count, 0, at, positions);
}

VELKARON_LEVEL_END
