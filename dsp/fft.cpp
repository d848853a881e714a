// The spectrum transform.
#include "dsp/fft.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace fsk {

namespace {

// Written out so that every product and sum is rounded on its own, and no library routine
// (which may treat infinities specially) takes part.
inline Complex mul(Complex a, Complex b) {
    return Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

inline uint32_t reverseBits(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

}  // namespace

void fft(std::span<Complex> x) {
    const uint32_t N = static_cast<uint32_t>(x.size());
    if (N < 2) {
        return;
    }
    // For a power of two, π/N in double is exactly the extended-precision quotient rounded.
    const double theta = std::numbers::pi / N;
    Complex phi{std::cos(theta), -std::sin(theta)};

    uint32_t k = N;
    while (k > 1) {
        const uint32_t n = k;
        k >>= 1;
        phi = mul(phi, phi);
        Complex T{1.0, 0.0};
        for (uint32_t l = 0; l < k; ++l) {
            for (uint32_t a = l; a < N; a += n) {
                const uint32_t b = a + k;
                const Complex t{x[a].re - x[b].re, x[a].im - x[b].im};
                x[a] = Complex{x[a].re + x[b].re, x[a].im + x[b].im};
                x[b] = mul(t, T);
            }
            T = mul(T, phi);
        }
    }

    const uint32_t m = static_cast<uint32_t>(std::log2(static_cast<double>(N)));
    for (uint32_t a = 0; a < N; ++a) {
        const uint32_t b = reverseBits(a) >> (32 - m);
        if (b > a) {
            std::swap(x[a], x[b]);
        }
    }
}

}  // namespace fsk
