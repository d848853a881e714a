// The NEON butterfly kernel for AArch64: one complex value per register of two doubles, three
// stages per pass over memory (the eight values and their twiddles fit the 32 registers).
// NEON is part of every AArch64 CPU, so this needs no run-time check. Contraction is off for
// the whole build, so each product and sum is its own rounded instruction, never a fused one.
#include <arm_neon.h>

#include "dsp/fft_kernels.h"

namespace fsk::kernels {

namespace {

// a ← a + b, b ← (a − b)·T with T given as its (c, c) and (−d, d) pairs.
inline void butterfly(float64x2_t& a, float64x2_t& b, const double* cc, const double* nd) {
    const float64x2_t t = vsubq_f64(a, b);
    a = vaddq_f64(a, b);
    b = vaddq_f64(vmulq_f64(t, vld1q_f64(cc)), vmulq_f64(vextq_f64(t, t, 1), vld1q_f64(nd)));
}

}  // namespace

void neon(double* x, const FftPlan& p) {
    const uint32_t N = p.size;
    uint32_t s = 0;
    uint32_t k = N >> 1;
    // Stages s, s + 1, s + 2 on the eight values a + i·k/4: stage s pairs i with i + 4,
    // s + 1 i with i + 2, s + 2 i with i + 1; a value's twiddle index is its offset in its half.
    for (; k >= 4; k >>= 3, s += 3) {
        const uint32_t q = k / 4;
        const double* cc0 = p.ccOf(s);
        const double* nd0 = p.ndOf(s);
        const double* cc1 = p.ccOf(s + 1);
        const double* nd1 = p.ndOf(s + 1);
        const double* cc2 = p.ccOf(s + 2);
        const double* nd2 = p.ndOf(s + 2);
        for (uint32_t g = 0; g < N; g += 2 * k) {
            for (uint32_t l = 0; l < q; ++l) {
                double* at = x + 2 * (g + l);
                float64x2_t v[8];
                for (uint32_t i = 0; i < 8; ++i)
                    v[i] = vld1q_f64(at + 2 * i * q);
                for (uint32_t i = 0; i < 4; ++i)
                    butterfly(v[i], v[i + 4], cc0 + 2 * (l + i * q), nd0 + 2 * (l + i * q));
                for (uint32_t i = 0; i < 8; i += 4) {
                    butterfly(v[i], v[i + 2], cc1 + 2 * l, nd1 + 2 * l);
                    butterfly(v[i + 1], v[i + 3], cc1 + 2 * (l + q), nd1 + 2 * (l + q));
                }
                for (uint32_t i = 0; i < 8; i += 2)
                    butterfly(v[i], v[i + 1], cc2 + 2 * l, nd2 + 2 * l);
                for (uint32_t i = 0; i < 8; ++i)
                    vst1q_f64(at + 2 * i * q, v[i]);
            }
        }
    }
    for (; k >= 1; k >>= 1, ++s) {
        const double* cc = p.ccOf(s);
        const double* nd = p.ndOf(s);
        for (uint32_t g = 0; g < N; g += 2 * k) {
            for (uint32_t l = 0; l < k; ++l) {
                double* a = x + 2 * (g + l);
                float64x2_t va = vld1q_f64(a), vb = vld1q_f64(a + 2 * k);
                butterfly(va, vb, cc + 2 * l, nd + 2 * l);
                vst1q_f64(a, va);
                vst1q_f64(a + 2 * k, vb);
            }
        }
    }
}

}  // namespace fsk::kernels
