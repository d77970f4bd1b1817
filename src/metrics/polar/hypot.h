// hypot(x, y) in vector lanes, by the arithmetic of the platform's hypot.
//
// glibc (2.35 and later) computes hypot by Borges' algorithm ("An Improved
// Algorithm for hypot(a,b)", 2019): order the magnitudes (a >= b), return
// a + b when b <= a * 2^-54, scale both by 2^-600 when a > 2^511 or by 2^600
// when b < 2^-459, and take the square root of the sum of squares in one of
// two forms, chosen when the library is compiled:
//   corrected  sqrt(a*a + b*b), then one correction step for the rounding
//              error of the sum, written without fused operations (x86-64);
//   fused      sqrt(fma(2b, a, (a-b)^2)) when 2b >= a, else
//              sqrt(fma(a, a, b*b)), with no correction (targets with a fast
//              FMA, such as aarch64).
// Every step is IEEE arithmetic, so lanes give the library's bits exactly.
// Which form (if any) the library uses is not assumed: the module compares
// both with the library at import (hypot_choice.cpp) and the kernels use
// the one that agrees on every checked pair, or call the library.
#pragma once

#include "metrics/levels.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#if defined(VELKARON_VECTOR_LANES) && defined(__x86_64__)
#include <immintrin.h>
#elif defined(VELKARON_VECTOR_LANES) && defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace velkaron {

// How the polar kernels compute a distance: the library's hypot, or one of
// the two forms of its arithmetic in lanes.
enum class HypotForm { math_library, corrected, fused };

// At import: the math library when setting is "libm", else the form whose
// lanes agree with the library on a fixed set of pairs (the math library if
// neither does). Any other setting is std::invalid_argument.
void use_hypot(const char* setting);

// The form chosen, and its names as reported: "lanes" or "math library";
// the arithmetic in words.
HypotForm hypot_form();
const char* hypot_choice_name();
const char* hypot_form_name();

}  // namespace velkaron

VELKARON_LEVEL_BEGIN

// The constants of the algorithm: powers of two, so scaling is exact.
inline constexpr double HYPOT_RATIO = 0x1p-54;  // b below a * 2^-54: a + b
inline constexpr double HYPOT_LARGE = 0x1p511;  // a above: a * a could overflow
inline constexpr double HYPOT_TINY = 0x1p-459;  // b below: its square loses bits
inline constexpr double HYPOT_SCALE_DOWN = 0x1p-600, HYPOT_SCALE_UP = 0x1p600;

template <typename L>
VELKARON_INLINE L splat(double v) {
    return L{} + v;
}

// The correctly rounded square root of every lane.
template <typename L>
VELKARON_INLINE L lanes_sqrt(L v) {
    if constexpr (std::is_same_v<L, double>) {
        return std::sqrt(v);
    } else {
#if defined(VELKARON_VECTOR_LANES) && defined(__x86_64__)
        if constexpr (LANES<L> == 2) return (L) _mm_sqrt_pd((__m128d) v);
#elif defined(VELKARON_VECTOR_LANES) && defined(__aarch64__)
        if constexpr (LANES<L> == 2) return (L) vsqrtq_f64((float64x2_t) v);
#endif
        // Without errno (CMakeLists.txt), GCC and Clang make this loop one
        // square root of the whole vector (vsqrtpd of 4 lanes at x86-64-v3):
        // no 256-bit intrinsic, which would need its own target attribute
        // where the level region's does not reach (some Clang versions).
        L r{};
        for (Eigen::Index k = 0; k < LANES<L>; ++k) r[k] = std::sqrt(v[k]);
        return r;
    }
}

// sqrt(a^2 + b^2) for a >= b >= 0, both finite, b > a * 2^-54, scaled so
// that no step overflows or loses bits to underflow; in two halves, the
// square root and the correction after it, so that a batch can take the
// root of one pair while it corrects the one before.
template <HypotForm F, typename L>
VELKARON_INLINE L kernel_root(L a, L b) {
    if constexpr (F == HypotForm::fused) {
        const L twice_b = b + b, diff = a - b;
        const auto near = twice_b >= a;  // a^2 + b^2 = 2ab + (a - b)^2
        return lanes_sqrt(near ? lanes_fma(twice_b, a, diff * diff) : lanes_fma(a, a, b * b));
    } else {
        return lanes_sqrt(a * a + b * b);
    }
}

template <HypotForm F, typename L>
VELKARON_INLINE L kernel_correction(L a, L b, L h) {
    if constexpr (F == HypotForm::fused) {
        return h;  // no correction
    } else {
        // h^2 - a^2 - b^2, the error of the rounded h, is computed exactly
        // (to first order) from delta = h - b or h - a, both exact.
        const auto near = h <= 2.0 * b;
        const L dn = h - b;
        const L tn1 = a * (2.0 * dn - a);
        const L tn2 = (dn - 2.0 * (a - b)) * dn;
        const L df = h - a;
        const L tf1 = 2.0 * df * (a - 2.0 * b);
        const L tf2 = (4.0 * df - b) * b + df * df;
        const L t = near ? tn1 + tn2 : tf1 + tf2;
        return h - t / (2.0 * h);
    }
}

template <HypotForm F, typename L>
VELKARON_INLINE L hypot_kernel(L a, L b) {
    return kernel_correction<F>(a, b, kernel_root<F>(a, b));
}

// Whether every lane of a comparison's result is true.
template <typename M>
VELKARON_INLINE bool all_lanes(M m) {
    if constexpr (std::is_arithmetic_v<M>) {  // one lane: a bool, or an int from bools
        return m != 0;
    } else {
#if defined(VELKARON_VECTOR_LANES) && defined(__x86_64__)
        if constexpr (sizeof(M) == 16) return _mm_movemask_pd((__m128d) m) == 0x3;
        if constexpr (sizeof(M) == 32) {  // the two halves' AND, one 128-bit test
            const auto both = __builtin_shufflevector(m, m, 0, 1) & __builtin_shufflevector(m, m, 2, 3);
            return _mm_movemask_pd((__m128d) both) == 0x3;
        }
#endif
        bool all = true;
        for (std::size_t k = 0; k < sizeof(M) / sizeof(m[0]); ++k) all = all && m[k] != 0;
        return all;
    }
}

// Whether the kernel alone gives hypot for the ordered magnitudes a >= b of
// a lane: no scaling, not the ratio's shortcut, no special value (NaN
// compares false).
template <typename L>
VELKARON_INLINE auto kernel_alone(L a, L b) {
    return (a <= HYPOT_LARGE) & (b >= HYPOT_TINY) & (b > a * HYPOT_RATIO);
}

// The ordered magnitudes of a pair, a >= b; a lane with a NaN has a NaN in
// a or b.
template <typename L>
struct Magnitudes {
    L a, b;
};

template <typename L>
VELKARON_INLINE Magnitudes<L> ordered_magnitudes(L x, L y) {
    const L ax = lanes_abs(x), ay = lanes_abs(y);
#if defined(VELKARON_VECTOR_LANES) && defined(__x86_64__)
    // max(ay, ax) is ay > ax ? ay : ax and min(ax, ay) is ax < ay ? ax : ay,
    // lane by lane, NaN included: the choice below in one instruction each
    // (compilers make it a compare and two blends).
    if constexpr (LANES<L> == 2)
        return {(L) _mm_max_pd((__m128d) ay, (__m128d) ax), (L) _mm_min_pd((__m128d) ax, (__m128d) ay)};
#if !defined(__clang__) || __clang_major__ < 20
    // A 256-bit builtin needs the level's target attribute, which the level
    // region gives these templates with GCC and Clang up to 19 (CI builds
    // both); Clang 22 refuses it there, and takes the choice below.
    if constexpr (LANES<L> == 4)
        return {(L) __builtin_ia32_maxpd256((__v4df) ay, (__v4df) ax),
                (L) __builtin_ia32_minpd256((__v4df) ax, (__v4df) ay)};
#endif
#endif
    const auto swap = ax < ay;
    return {swap ? ay : ax, swap ? ax : ay};
}

// hypot(x, y) of every lane where some lane needs more than the kernel on
// (a, b): +inf when either is infinite, else the first NaN (the kernels only
// pass results of arithmetic, quiet NaNs, which the library returns as they
// are), else the kernel on the operands scaled as the library scales them.
template <HypotForm F, typename L>
VELKARON_INLINE L scaled_hypot(L x, L y, Magnitudes<L> m) {
    const L a = m.a, b = m.b;
    const auto large = a > HYPOT_LARGE, tiny = b < HYPOT_TINY;
    const L scale = large ? splat<L>(HYPOT_SCALE_DOWN) : tiny ? splat<L>(HYPOT_SCALE_UP) : splat<L>(1.0);
    const L unscale = large ? splat<L>(HYPOT_SCALE_UP) : tiny ? splat<L>(HYPOT_SCALE_DOWN) : splat<L>(1.0);
    L h = hypot_kernel<F>(a * scale, b * scale) * unscale;
    h = b <= a * HYPOT_RATIO ? a + b : h;
    h = y != y ? y : h;
    h = x != x ? x : h;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const L ax = lanes_abs(x), ay = lanes_abs(y);
    return ((ax == inf) | (ay == inf)) ? splat<L>(inf) : h;
}

// hypot(x, y) of every lane, bit for bit the library's when its arithmetic
// is form F. Where no lane needs scaling, the ratio's shortcut or a special
// value, the kernel alone gives every lane: what scaled_hypot would do with
// a scale of 1.
template <HypotForm F, typename L>
VELKARON_INLINE L lanes_hypot(L x, L y) {
    const Magnitudes<L> m = ordered_magnitudes(x, y);
    if (all_lanes(kernel_alone(m.a, m.b))) return hypot_kernel<F>(m.a, m.b);
    return scaled_hypot<F>(x, y, m);
}

// lanes_hypot of n pairs, out[k] = hypot(xs[k], ys[k]); returns whether a
// lane needed more than the kernel. The kernel alone over all of them with
// one test of all their lanes (one branch per batch, not per pair, and
// independent pairs in a row keep the divider busy); if a lane needs more,
// the pairs that hold one are done again in full. `careful` (a batch where
// many pairs need more, such as the edges between zero samples): each pair
// tested first, as lanes_hypot does.
template <HypotForm F, typename L>
VELKARON_INLINE bool lanes_hypot_batch(const L* xs, const L* ys, L* out, Eigen::Index n, bool careful) {
    if (n == 0) return false;
    if (!careful) {
        // The root of pair k is taken before pair k - 1 is corrected.
        Magnitudes<L> m = ordered_magnitudes(xs[0], ys[0]);
        auto alone = kernel_alone(m.a, m.b);
        L h = kernel_root<F>(m.a, m.b);
        for (Eigen::Index k = 1; k < n; ++k) {
            const Magnitudes<L> next = ordered_magnitudes(xs[k], ys[k]);
            const auto next_alone = kernel_alone(next.a, next.b);
            alone = alone & next_alone;
            const L root = kernel_root<F>(next.a, next.b);
            out[k - 1] = kernel_correction<F>(m.a, m.b, h);
            m = next;
            h = root;
        }
        out[n - 1] = kernel_correction<F>(m.a, m.b, h);
        if (all_lanes(alone)) return false;
    }
    bool more = false;
    for (Eigen::Index k = 0; k < n; ++k) {
        const Magnitudes<L> m = ordered_magnitudes(xs[k], ys[k]);
        if (all_lanes(kernel_alone(m.a, m.b))) {
            if (careful) out[k] = hypot_kernel<F>(m.a, m.b);
        } else {
            out[k] = scaled_hypot<F>(xs[k], ys[k], m);
            more = true;
        }
    }
    return more;
}

// The same with the library's hypot, lane by lane.
template <typename L>
VELKARON_INLINE L library_hypot(L x, L y) {
    if constexpr (std::is_same_v<L, double>) {
        return std::hypot(x, y);
    } else {
        L r;
        for (Eigen::Index k = 0; k < LANES<L>; ++k) r[k] = std::hypot(x[k], y[k]);
        return r;
    }
}

template <HypotForm F, typename L>
VELKARON_INLINE L distance(L x, L y) {
    if constexpr (F == HypotForm::math_library)
        return library_hypot(x, y);
    else
        return lanes_hypot<F>(x, y);
}

// distance of n pairs, out[k] = distance(xs[k], ys[k]); returns whether a
// lane needed more than the lanes' kernel (lanes_hypot_batch).
template <HypotForm F, typename L>
VELKARON_INLINE bool distances(const L* xs, const L* ys, L* out, Eigen::Index n, bool careful) {
    if constexpr (F == HypotForm::math_library) {
        for (Eigen::Index k = 0; k < n; ++k) out[k] = library_hypot(xs[k], ys[k]);
        return false;
    } else if constexpr (std::is_same_v<L, double> && LANES<Lanes> > 1) {
        // One row's pairs: consecutive ones as the lanes of a vector (each
        // lane's hypot is the library's, as in a block of rows), the few
        // left over one by one. The caller sums them in its own order.
        constexpr Eigen::Index W = LANES<Lanes>, VECTORS = 8;
        bool more = false;
        Eigen::Index k = 0;
        while (n - k >= W) {
            const Eigen::Index m = std::min(VECTORS, (n - k) / W);
            Lanes vx[VECTORS], vy[VECTORS], vd[VECTORS] = {};
            for (Eigen::Index v = 0; v < m; ++v) {
                vx[v] = load_lanes<Lanes>(xs + k + v * W);
                vy[v] = load_lanes<Lanes>(ys + k + v * W);
            }
            more |= lanes_hypot_batch<F>(vx, vy, vd, m, careful);
            for (Eigen::Index v = 0; v < m; ++v) store_lanes(out + k + v * W, vd[v]);
            k += m * W;
        }
        if (k < n) more |= lanes_hypot_batch<F>(xs + k, ys + k, out + k, n - k, careful);
        return more;
    } else {
        return lanes_hypot_batch<F>(xs, ys, out, n, careful);
    }
}

// Whether form's lanes (Lanes, every pair in every lane, and a plain
// double; one pair at a time and in batches) give the library's bits on
// every pair (xs[i], ys[i]).
bool check_hypot(HypotForm form, const std::vector<double>& xs, const std::vector<double>& ys);

VELKARON_LEVEL_END
