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

}  // namespace fsk::kernels
