// The AVX butterfly kernel: two complex values per 256-bit register, two stages per pass over
// memory. Compiled for AVX by attribute, function by function, so that nothing else in the
// program can pick up AVX instructions; FMA stays off.
#include <immintrin.h>

#include "dsp/fft_kernels.h"

#define FSK_AVX __attribute__((target("avx")))

namespace fsk::kernels {

namespace {

FSK_AVX inline __m256d cmul(__m256d t, __m256d cc, __m256d nd) {
    return _mm256_add_pd(_mm256_mul_pd(t, cc), _mm256_mul_pd(_mm256_permute_pd(t, 0x5), nd));
}

// The twiddles of index i and i + 1 of one stage.
struct Twiddles {
    __m256d cc, nd;
};

FSK_AVX inline Twiddles twiddles(const FftPlan& p, uint32_t stage, uint32_t i) {
    return {_mm256_loadu_pd(p.ccOf(stage) + 2 * i), _mm256_loadu_pd(p.ndOf(stage) + 2 * i)};
}

// Two butterflies: a ← a + b, b ← (a − b)·T.
FSK_AVX inline void butterfly(__m256d& a, __m256d& b, Twiddles t) {
    const __m256d d = _mm256_sub_pd(a, b);
    a = _mm256_add_pd(a, b);
    b = cmul(d, t.cc, t.nd);
}

// The stages k = 2 and k = 1 on four values [x0, x1], [x2, x3]: k = 2 pairs x0 with x2 and x1
// with x3; k = 1 pairs the two halves of each register. Within a register [A, B] that last
// butterfly is [A + B, (A − B)·T]: A + B from [A, B] + [B, A], and A − B from [B, A] − [A, B]
// in the upper half.
FSK_AVX inline void lastTwoStages(__m256d& v0, __m256d& v1, Twiddles t2, Twiddles t1) {
    butterfly(v0, v1, t2);
    const __m256d w0 = _mm256_permute2f128_pd(v0, v0, 1);
    const __m256d w1 = _mm256_permute2f128_pd(v1, v1, 1);
    v0 = _mm256_blend_pd(_mm256_add_pd(v0, w0), cmul(_mm256_sub_pd(w0, v0), t1.cc, t1.nd), 0xC);
    v1 = _mm256_blend_pd(_mm256_add_pd(v1, w1), cmul(_mm256_sub_pd(w1, v1), t1.cc, t1.nd), 0xC);
}

}  // namespace

// Two butterflies per instruction, neighbouring l together, with two stages done in
// registers per pass over the data to save loads and stores (holding three stages' eight
// values measured no faster: they no longer fit the sixteen registers).
FSK_AVX void avx(double* x, const FftPlan& p) {
    const uint32_t N = p.size;
    if (N < 8) {
        sse2(x, p);
        return;
    }
    uint32_t s = 0;
    uint32_t k = N >> 1;
    auto at = [x](uint32_t i) { return x + 2 * i; };
    // Stages k, k/2 on the four values a + i·k/2.
    for (; k >= 8; k >>= 2, s += 2) {
        const uint32_t h = k / 2;
        for (uint32_t g = 0; g < N; g += 2 * k) {
            for (uint32_t l = 0; l < h; l += 2) {
                __m256d v[4];
                for (uint32_t i = 0; i < 4; ++i)
                    v[i] = _mm256_loadu_pd(at(g + l + i * h));
                butterfly(v[0], v[2], twiddles(p, s, l));
                butterfly(v[1], v[3], twiddles(p, s, l + h));
                const Twiddles t = twiddles(p, s + 1, l);
                butterfly(v[0], v[1], t);
                butterfly(v[2], v[3], t);
                for (uint32_t i = 0; i < 4; ++i)
                    _mm256_storeu_pd(at(g + l + i * h), v[i]);
            }
        }
    }
    // The last two stages' twiddles: k = 2 uses T0, T1; k = 1 uses T0 in both halves.
    const uint32_t last = p.stages - 1;
    const Twiddles t2 = twiddles(p, last - 1, 0);
    const __m128d c1 = _mm_loadu_pd(p.ccOf(last));
    const __m128d n1 = _mm_loadu_pd(p.ndOf(last));
    const Twiddles t1 = {_mm256_set_m128d(c1, c1), _mm256_set_m128d(n1, n1)};
    if (k == 4) {
        // k = 4 pairs [x0, x1] with [x4, x5] and [x2, x3] with [x6, x7], then the last two.
        const Twiddles t4a = twiddles(p, s, 0), t4b = twiddles(p, s, 2);
        for (uint32_t g = 0; g < N; g += 8) {
            __m256d v[4];
            for (uint32_t i = 0; i < 4; ++i)
                v[i] = _mm256_loadu_pd(at(g + 2 * i));
            butterfly(v[0], v[2], t4a);
            butterfly(v[1], v[3], t4b);
            lastTwoStages(v[0], v[1], t2, t1);
            lastTwoStages(v[2], v[3], t2, t1);
            for (uint32_t i = 0; i < 4; ++i)
                _mm256_storeu_pd(at(g + 2 * i), v[i]);
        }
    } else {
        for (uint32_t g = 0; g < N; g += 4) {
            __m256d v0 = _mm256_loadu_pd(at(g)), v1 = _mm256_loadu_pd(at(g + 2));
            lastTwoStages(v0, v1, t2, t1);
            _mm256_storeu_pd(at(g), v0);
            _mm256_storeu_pd(at(g + 2), v1);
        }
    }
}

}  // namespace fsk::kernels
