// The choice of how the polar kernels compute distances (polar/hypot.h),
// made once at import, checked at every level of the list that this CPU
// runs (metrics/kernel_table.h).
#include "metrics/level_list.h"
#include "metrics/polar/hypot.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkaron {

namespace {

HypotForm chosen = HypotForm::math_library;

// Pairs whose hypot from glibc 2.36 is not the correctly rounded value: on
// x86-64 (the corrected form), then on aarch64 (the fused form). A library
// that rounds correctly, or computes otherwise, differs from both forms on
// some of them.
struct Pair {
    double x, y;
};
constexpr Pair NOT_CORRECTLY_ROUNDED[] = {
    {0x1.0a526cef4fb14p+17, 0x1.6f09fcc060e1bp+17}, {0x1.b64222899a819p+14, 0x1.c15eef70ed1ecp+12},
    {0x1.f3903aa782defp+9, 0x1.82de248f9fc88p+12}, {0x1.82540fb28a0b7p-10, 0x1.fe37b41bab668p-13},
    {0x1.c65df10689893p+7, 0x1.c69562a21a357p+7}, {0x1.52d3da4d71ff6p+0, 0x1.7129f329e63ccp+2},
    {0x1.d42fe7a33f9f2p+15, 0x1.10e90bcf27949p+15}, {0x1.cffa1619ba3ffp-14, 0x1.e3d5aa6fb1974p-12},
    {0x1.bda7cca8e4141p-9, 0x1.73a1f1e6cbe32p-9}, {0x1.dc907c9b6266fp+14, 0x1.f3d8aad28b50ap+14},
    {0x1.d0e7a208fba01p+18, 0x1.ef143451d2136p+15}, {0x1.919daf41de100p-12, 0x1.f73963a0d7793p-12},
    {0x1.072e79e6311fdp-5, 0x1.e00a4f1e737b1p-4}, {0x1.755dbcab44d80p+12, 0x1.29346af96e879p+10},
    {0x1.b1e6c72aab1fap-18, 0x1.dedfdd5e8d442p-16}, {0x1.368444fbaf02fp-14, 0x1.8220ee858f454p-15},
    {0x1.24dca973188cdp+16, 0x1.aa5e854e8007dp+15}, {0x1.85ac1a54aa91ep+9, 0x1.5a03f183cd1d6p+10},
    {0x1.3ff50d44f1786p+7, 0x1.90d8e576ba708p+5}, {0x1.1e891720f641cp+3, 0x1.847fa7cd12462p+6},
    {0x1.42a2a6b089d3dp-11, 0x1.85b4e155ea83cp-12}, {0x1.9d0c5e2f52b94p-20, 0x1.527697d936554p-20},
    {0x1.ec1a4351045fep-4, 0x1.b62cf59c1b863p+1}, {0x1.41269fda62e46p+8, 0x1.806863a21beaap+6},
    {0x1.f8152fc077893p+14, 0x1.cec81568bbfdfp+14}, {0x1.d1cf20025b835p-11, 0x1.339f4e5a3e77ap-12},
    {0x1.9a0c415a86e3ep-16, 0x1.60c33dafd1f1fp-16}, {0x1.ca05ad38a540ap+6, 0x1.d965244957898p+6},
    {0x1.e40dca751f9f1p+19, 0x1.3112f0a5bf703p+19}, {0x1.a69d40914efdcp+5, 0x1.d693fa620c1cfp+5},
    {0x1.5e47910ac3879p-6, 0x1.ba50d17366cb3p-8}, {0x1.a314d62b6deddp+6, 0x1.e389c51f88700p+6},
    {0x1.64762a4c35d99p+16, 0x1.9d73e6e5c9d2cp+16}, {0x1.af7e73cd29a1ap+7, 0x1.e7874fcff837bp-4},
    {0x1.bdad431379125p-5, 0x1.c66edb7680b11p+10}, {0x1.1d438b9334eb0p+3, 0x1.eb4527cae6b32p-16},
    {0x1.0a03f223b740bp-7, 0x1.9a6745b97ca77p+1}, {0x1.873098e12a007p-1, 0x1.1f46ff344233dp-10},
    {0x1.8253998f4bf7ap+7, 0x1.12ca3d1b67c0cp-2}, {0x1.fb61a80170429p+9, 0x1.87dfae4f0d93cp-15},
    {0x1.6b2dd85f897c5p-7, 0x1.b39beb2561a19p+19}, {0x1.abfd4b7d60f28p+2, 0x1.67efebc395365p-9},
    {0x1.94b560f2aa864p+0, 0x1.6fbf1f9b45fd7p+5}, {0x1.6ff362a12c41ep+18, 0x1.c0ad59d7d40fdp-1},
    {0x1.722af60a15593p+13, 0x1.450ab5d98a40dp-13}, {0x1.1128dfb4a1a14p+19, 0x1.0d11f019cf74dp+19},
    {0x1.b8acd611a3a8dp-13, 0x1.6416360126419p-19}, {0x1.4132ebee17f4cp-16, 0x1.b7072a202893ep-12},
    {0x1.3c0332d5d5129p-18, 0x1.3711f2c3635a8p+4}, {0x1.0fce89170bbfbp-14, 0x1.c40a942abca75p+1},
    {0x1.8f4defa91d3dep+17, 0x1.7ed161a639ac0p-1}, {0x1.7fb3ed30413eap+8, 0x1.2f465ace2f3fdp-13},
    {0x1.e8987c9d8b28bp+9, 0x1.819868b016ab4p+18}, {0x1.f54fa4b61d0d2p+0, 0x1.4ac5ee4ac5c5cp+12},
    {0x1.1b09a5c4021f4p+15, 0x1.9cde3c4b91005p-6}, {0x1.34a245b20e18dp+13, 0x1.e36522d62dfcdp-10},
    {0x1.3161f61c42dcdp+13, 0x1.9dbf8ebaaf00ep+8}, {0x1.20e2c53010ff7p+3, 0x1.acb208288f0c7p+9},
    {0x1.ccca256d90a6dp+0, 0x1.c790c7b774cb3p+14}, {0x1.bee2d50e78131p+4, 0x1.d08b54655d6a5p+0},
    {0x1.180b34db56809p+4, 0x1.ec7028ccf49b7p-14}, {0x1.a6a65db58c571p-17, 0x1.f11685431f433p-15},
    {0x1.88d18ef09d8edp+6, 0x1.bfe92d91cf72ep-15}, {0x1.42933c13656f7p+3, 0x1.d00cdcfd8660ap-11},
};

double from_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// The pairs the lanes must agree on: every pair of special magnitudes and
// signs (zeros, subnormals, DBL_MIN, the algorithm's thresholds and their
// neighbours, DBL_MAX, infinities, quiet NaNs of both signs and two
// payloads); the ratio 2^-54 and the two correction branches (a = sqrt(3) b)
// from both sides; the pairs above; and a few thousand pseudo-random pairs
// (any bits, nearby exponents, nearly equal, uniform in [0, 1)).
void checked_pairs(std::vector<double>& xs, std::vector<double>& ys) {
    const double inf = INFINITY;
    std::vector<double> special = {0.0, 0x1p-1074, 0x3p-1074, DBL_MIN - 0x1p-1074, DBL_MIN, 0x1p-511,
                                   0x1p-459, 1.0, 0x1p511, 0x1.6a09e667f3bcdp+511, DBL_MAX, inf,
                                   from_bits(0x7ff8000000000000ULL), from_bits(0x7ff8000000000123ULL)};
    for (const double t : {0x1p-459, 0x1p511, 0x1p-54}) {
        special.push_back(std::nextafter(t, 0.0));
        special.push_back(std::nextafter(t, inf));
    }
    const std::size_t n = special.size();
    for (std::size_t i = 0; i < n; ++i) special.push_back(-special[i]);
    for (const double x : special)
        for (const double y : special) {
            xs.push_back(x);
            ys.push_back(y);
        }
    for (const double a : {1.0, 1.5, 0x1.fffffffffffffp-1, 0x1p-600, 0x1p600, 0x1p-1000}) {
        double b = a * 0x1p-54;
        b = std::nextafter(std::nextafter(b, 0.0), 0.0);
        for (int k = 0; k < 5; ++k, b = std::nextafter(b, inf)) {
            xs.push_back(a);
            ys.push_back(b);
        }
        double c = a * 0x1.bb67ae8584caap+0;  // sqrt(3)
        c = std::nextafter(std::nextafter(c, 0.0), 0.0);
        for (int k = 0; k < 5; ++k, c = std::nextafter(c, inf)) {
            xs.push_back(c);
            ys.push_back(a);
        }
    }
    for (const Pair& p : NOT_CORRECTLY_ROUNDED) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    std::uint64_t s = 0x9e3779b97f4a7c15ULL;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (int i = 0; i < 4096; ++i) {
        const std::uint64_t r = next();
        double x, y;
        switch (i % 4) {
            case 0:
                x = from_bits(r);
                y = from_bits(next());
                break;
            case 1:
                x = from_bits(r);
                y = from_bits((r & 0xfff0000000000000ULL) ^ (next() >> 12) ^ ((next() % 120) << 52));
                break;
            case 2:
                x = from_bits(r & 0x7fffffffffffffffULL);
                y = from_bits((r & 0x7fffffffffffffffULL) + next() % 2000 - 1000);
                break;
            default:
                x = static_cast<double>(r >> 11) * 0x1p-53;
                y = static_cast<double>(next() >> 11) * 0x1p-53;
        }
        // Signalling NaNs never reach the kernels' hypot, and a library
        // may quiet them by its own rules.
        if (std::isnan(x) || std::isnan(y)) continue;
        xs.push_back(x);
        ys.push_back(y);
    }
}

// The form every level this CPU runs agrees on with the library.
HypotForm agreeing_form() {
    std::vector<double> xs, ys;
    checked_pairs(xs, ys);
    for (const HypotForm form : {HypotForm::corrected, HypotForm::fused}) {
        bool ok = true;
        for (const Level& level : levels())
            if (ok && level.table && level.runs_here()) ok = level.check_hypot(form, xs, ys);
        if (ok) return form;
    }
    return HypotForm::math_library;
}

}  // namespace

void use_hypot(const char* setting) {
    const std::string value = setting ? setting : "";
    if (value == "libm") {
        chosen = HypotForm::math_library;
        return;
    }
    if (!value.empty())
        throw std::invalid_argument("VELKARON_HYPOT must be unset or 'libm' (the math library's hypot), not '" +
                                    value + "'");
    chosen = agreeing_form();
}

HypotForm hypot_form() { return chosen; }

const char* hypot_choice_name() { return chosen == HypotForm::math_library ? "math library" : "lanes"; }

const char* hypot_form_name() {
    switch (chosen) {
        case HypotForm::corrected: return "sqrt of the sum of squares, one correction step";
        case HypotForm::fused: return "sqrt of one fused sum of squares";
        default: return "the math library's hypot";
    }
}

}  // namespace velkaron
