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

// The 512-point transform: three passes of three stages as above, the first from the input into
// a work buffer, the last from it straight to natural order. Value r of the eight neighbouring
// values 8G + r that the last pass holds ends at the bit reversal of 8G + r, 64·rev3(r) +
// rev6(G); with one value per register each is stored there whole. The butterflies of the last
// pass whose twiddle is T0 = 1 + 0i exactly skip the product, which changes nothing but the sign
// of a zero part (a zero's sign reaches no magnitude and no later nonzero value).
namespace {

constexpr uint32_t kN = 512;

inline void butterflyByOne(float64x2_t& a, float64x2_t& b) {
    const float64x2_t t = vsubq_f64(a, b);
    a = vaddq_f64(a, b);
    b = t;
}

template <uint32_t k>
inline void threeStages512(const double* from, double* to, const FftPlan& p, uint32_t s) {
    constexpr uint32_t q = k / 4;
    const double *c0 = p.ccOf(s), *n0 = p.ndOf(s);
    const double *c1 = p.ccOf(s + 1), *n1 = p.ndOf(s + 1);
    const double *c2 = p.ccOf(s + 2), *n2 = p.ndOf(s + 2);
    for (uint32_t g = 0; g < kN; g += 2 * k) {
        for (uint32_t l = 0; l < q; ++l) {
            const double* in = from + 2 * (g + l);
            double* out = to + 2 * (g + l);
            float64x2_t v[8];
            for (uint32_t i = 0; i < 8; ++i)
                v[i] = vld1q_f64(in + 2 * i * q);
            for (uint32_t i = 0; i < 4; ++i)
                butterfly(v[i], v[i + 4], c0 + 2 * (l + i * q), n0 + 2 * (l + i * q));
            for (uint32_t i = 0; i < 8; i += 4) {
                butterfly(v[i], v[i + 2], c1 + 2 * l, n1 + 2 * l);
                butterfly(v[i + 1], v[i + 3], c1 + 2 * (l + q), n1 + 2 * (l + q));
            }
            for (uint32_t i = 0; i < 8; i += 2)
                butterfly(v[i], v[i + 1], c2 + 2 * l, n2 + 2 * l);
            for (uint32_t i = 0; i < 8; ++i)
                vst1q_f64(out + 2 * i * q, v[i]);
        }
    }
}

inline void lastPass512(const double* work, double* out, const FftPlan& p) {
    const double *c4 = p.ccOf(6), *n4 = p.ndOf(6), *c2 = p.ccOf(7), *n2 = p.ndOf(7);
    constexpr uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint32_t G = 0; G < 64; ++G) {
        const double* in = work + 16 * G;
        float64x2_t v[8];
        for (uint32_t r = 0; r < 8; ++r)
            v[r] = vld1q_f64(in + 2 * r);
        butterflyByOne(v[0], v[4]);
        for (uint32_t r = 1; r < 4; ++r)
            butterfly(v[r], v[r + 4], c4 + 2 * r, n4 + 2 * r);
        for (uint32_t r = 0; r < 8; r += 4) {
            butterflyByOne(v[r], v[r + 2]);
            butterfly(v[r + 1], v[r + 3], c2 + 2, n2 + 2);
        }
        for (uint32_t r = 0; r < 8; r += 2)
            butterflyByOne(v[r], v[r + 1]);
        uint32_t g = 0;  // rev6(G)
        for (uint32_t b = 0; b < 6; ++b)
            g |= ((G >> b) & 1u) << (5 - b);
        for (uint32_t r = 0; r < 8; ++r)
            vst1q_f64(out + 2 * (64 * rev3[r] + g), v[r]);
    }
}

}  // namespace

void neonTransform512(const double* in, double* out, const FftPlan& p) {
    alignas(64) double work[2 * kN];
    threeStages512<256>(in, work, p, 0);
    threeStages512<32>(work, work, p, 3);
    lastPass512(work, out, p);
}

}  // namespace fsk::kernels
