// The SSE2 butterfly kernel: one complex value per register, one stage per pass. SSE2 is part
// of every x86-64 CPU, so this needs no run-time check.
#include <immintrin.h>

#include "dsp/fft_kernels.h"

namespace fsk::kernels {

namespace {

// One butterfly stage with half-size k: x[a], x[a+k] for a = g + l, every group g.
inline void stage(double* x, uint32_t N, uint32_t k, const double* cc, const double* nd) {
    for (uint32_t g = 0; g < N; g += 2 * k) {
        double* xa = x + 2 * g;
        double* xb = xa + 2 * k;
        for (uint32_t l = 0; l < k; ++l) {
            const __m128d va = _mm_loadu_pd(xa + 2 * l);
            const __m128d vb = _mm_loadu_pd(xb + 2 * l);
            const __m128d t = _mm_sub_pd(va, vb);
            const __m128d p1 = _mm_mul_pd(t, _mm_load_pd(cc + 2 * l));
            const __m128d p2 = _mm_mul_pd(_mm_shuffle_pd(t, t, 1), _mm_load_pd(nd + 2 * l));
            _mm_storeu_pd(xa + 2 * l, _mm_add_pd(va, vb));
            _mm_storeu_pd(xb + 2 * l, _mm_add_pd(p1, p2));
        }
    }
}

}  // namespace

void sse2(double* x, const FftPlan& p) {
    for (uint32_t s = 0; s < p.stages; ++s) {
        stage(x, p.size, p.size >> (s + 1), p.ccOf(s), p.ndOf(s));
    }
}

// The 512-point transform: three passes of three stages on eight values in registers, the
// first from the input into a work buffer, the last from it straight to natural order. Value r
// of the eight neighbouring values 8G + r that the last pass holds ends at the bit reversal of
// 8G + r, 64·rev3(r) + rev6(G); with one value per register each is stored there whole. The
// butterflies of the last pass whose twiddle is T0 = 1 + 0i exactly skip the product, which
// changes nothing but the sign of a zero part (see the AVX-512 kernel).
namespace {

constexpr uint32_t kN = 512;

inline void butterfly(__m128d& a, __m128d& b, const double* cc, const double* nd) {
    const __m128d t = _mm_sub_pd(a, b);
    a = _mm_add_pd(a, b);
    b = _mm_add_pd(_mm_mul_pd(t, _mm_load_pd(cc)),
                   _mm_mul_pd(_mm_shuffle_pd(t, t, 1), _mm_load_pd(nd)));
}

inline void butterflyByOne(__m128d& a, __m128d& b) {
    const __m128d t = _mm_sub_pd(a, b);
    a = _mm_add_pd(a, b);
    b = t;
}

// Stages s, s + 1, s + 2 (half-sizes k, k/2, k/4) on the eight values a + i·k/4.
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
            __m128d v[8];
            for (uint32_t i = 0; i < 8; ++i)
                v[i] = _mm_loadu_pd(in + 2 * i * q);
            for (uint32_t i = 0; i < 4; ++i)
                butterfly(v[i], v[i + 4], c0 + 2 * (l + i * q), n0 + 2 * (l + i * q));
            for (uint32_t i = 0; i < 8; i += 4) {
                butterfly(v[i], v[i + 2], c1 + 2 * l, n1 + 2 * l);
                butterfly(v[i + 1], v[i + 3], c1 + 2 * (l + q), n1 + 2 * (l + q));
            }
            for (uint32_t i = 0; i < 8; i += 2)
                butterfly(v[i], v[i + 1], c2 + 2 * l, n2 + 2 * l);
            for (uint32_t i = 0; i < 8; ++i)
                _mm_storeu_pd(out + 2 * i * q, v[i]);
        }
    }
}

// Stages k = 4, 2, 1 on each group of eight, stored in natural order.
inline void lastPass512(const double* work, double* out, const FftPlan& p) {
    const double *c4 = p.ccOf(6), *n4 = p.ndOf(6), *c2 = p.ccOf(7), *n2 = p.ndOf(7);
    constexpr uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint32_t G = 0; G < 64; ++G) {
        const double* in = work + 16 * G;
        __m128d v[8];
        for (uint32_t r = 0; r < 8; ++r)
            v[r] = _mm_loadu_pd(in + 2 * r);
        butterflyByOne(v[0], v[4]);
        for (uint32_t r = 1; r < 4; ++r)
            butterfly(v[r], v[r + 4], c4 + 2 * r, n4 + 2 * r);
        for (uint32_t r = 0; r < 8; r += 4) {
            butterflyByOne(v[r], v[r + 2]);
            butterfly(v[r + 1], v[r + 3], c2 + 2, n2 + 2);
        }
        for (uint32_t r = 0; r < 8; r += 2)
            butterflyByOne(v[r], v[r + 1]);
        // rev6(G): G's six bits in the opposite order.
        uint32_t g = 0;
        for (uint32_t b = 0; b < 6; ++b)
            g |= ((G >> b) & 1u) << (5 - b);
        for (uint32_t r = 0; r < 8; ++r)
            _mm_storeu_pd(out + 2 * (64 * rev3[r] + g), v[r]);
    }
}

}  // namespace

void sse2Transform512(const double* in, double* out, const FftPlan& p) {
    alignas(64) double work[2 * kN];
    threeStages512<256>(in, work, p, 0);
    threeStages512<32>(work, work, p, 3);
    lastPass512(work, out, p);
}

}  // namespace fsk::kernels
