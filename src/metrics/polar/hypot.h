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
void choose_hypot(const char* setting);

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
// that no step overflows or loses bits to underflow.
template <HypotForm F, typename L>
VELKARON_INLINE L hypot_kernel(L a, L b) {
    if constexpr (F == HypotForm::fused) {
        const L twice_b = b + b, diff = a - b;
        const auto near = twice_b >= a;  // a^2 + b^2 = 2ab + (a - b)^2
        return lanes_sqrt(near ? lanes_fma(twice_b, a, diff * diff) : lanes_fma(a, a, b * b));
    } else {
        // h^2 - a^2 - b^2, the error of the rounded h, is computed exactly
        // (to first order) from delta = h - b or h - a, both exact.
        L h = lanes_sqrt(a * a + b * b);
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

// hypot(x, y) of every lane, bit for bit the library's when its arithmetic
// is form F: +inf when either is infinite, else the first NaN (the kernels
// only pass results of arithmetic, quiet NaNs, which the library returns as
// they are), else the scaled kernel.
template <HypotForm F, typename L>
VELKARON_INLINE L lanes_hypot(L x, L y) {
    const L ax = lanes_abs(x), ay = lanes_abs(y);
    const auto swap = ax < ay;
    const L a = swap ? ay : ax, b = swap ? ax : ay;
    // Where no lane needs scaling, the ratio's shortcut or a special value,
    // the kernel alone gives every lane: what the rest would do with a
    // scale of 1.
    if (all_lanes(kernel_alone(a, b))) return hypot_kernel<F>(a, b);
    const auto large = a > HYPOT_LARGE, tiny = b < HYPOT_TINY;
    const L scale = large ? splat<L>(HYPOT_SCALE_DOWN) : tiny ? splat<L>(HYPOT_SCALE_UP) : splat<L>(1.0);
    const L unscale = large ? splat<L>(HYPOT_SCALE_UP) : tiny ? splat<L>(HYPOT_SCALE_DOWN) : splat<L>(1.0);
    L h = hypot_kernel<F>(a * scale, b * scale) * unscale;
    h = b <= a * HYPOT_RATIO ? a + b : h;
    h = y != y ? y : h;
    h = x != x ? x : h;
    constexpr double inf = std::numeric_limits<double>::infinity();
    return ((ax == inf) | (ay == inf)) ? splat<L>(inf) : h;
}

// lanes_hypot of n pairs at once, out[k] = hypot(xs[k], ys[k]): the kernel
// alone over all of them, with one test of all their lanes, and the full
// path over all of them again when any lane needs it. One branch per batch,
// not per pair, and independent pairs in a row keep the divider busy.
template <HypotForm F, typename L>
VELKARON_INLINE void lanes_hypot_batch(const L* xs, const L* ys, L* out, Eigen::Index n) {
    auto alone = splat<L>(0.0) == splat<L>(0.0);
    for (Eigen::Index k = 0; k < n; ++k) {
        const L ax = lanes_abs(xs[k]), ay = lanes_abs(ys[k]);
        const auto swap = ax < ay;
        const L a = swap ? ay : ax, b = swap ? ax : ay;
        alone = alone & kernel_alone(a, b);
        out[k] = hypot_kernel<F>(a, b);
    }
    if (!all_lanes(alone))
        for (Eigen::Index k = 0; k < n; ++k) out[k] = lanes_hypot<F>(xs[k], ys[k]);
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

// distance of n pairs, out[k] = distance(xs[k], ys[k]).
template <HypotForm F, typename L>
VELKARON_INLINE void distances(const L* xs, const L* ys, L* out, Eigen::Index n) {
    if constexpr (F == HypotForm::math_library) {
        for (Eigen::Index k = 0; k < n; ++k) out[k] = library_hypot(xs[k], ys[k]);
    } else {
        lanes_hypot_batch<F>(xs, ys, out, n);
    }
}

// Whether form's lanes (Lanes, every pair in every lane, and a plain
// double) give the library's bits on every pair (xs[i], ys[i]).
bool check_hypot(HypotForm form, const std::vector<double>& xs, const std::vector<double>& ys);

VELKARON_LEVEL_END
