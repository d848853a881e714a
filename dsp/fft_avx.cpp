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

// The 512-point transform: two stages a pass as above, the first pass from the input into a
// work buffer, and a last pass of three stages from it straight to natural order. Value r of
// group G (the eight values 8G + r) ends at 64·rev3(r) + rev6(G), and groups G and G + 32 end
// side by side, since rev6(G + 32) = rev6(G) + 1. So the last pass takes those two groups, four
// registers each, runs stage k = 4 in each group, transposes each pair of corresponding
// registers (2×2) so that a register holds value r of both groups, runs stages k = 2 and k = 1
// between registers, and stores register r whole at 64·rev3(r) + rev6(G). The butterflies
// whose twiddle is T0 = 1 + 0i exactly skip the product, which changes nothing but the sign of
// a zero part (see the AVX-512 kernel).
namespace {

constexpr uint32_t kN = 512;

FSK_AVX inline void butterflyByOne(__m256d& a, __m256d& b) {
    const __m256d d = _mm256_sub_pd(a, b);
    a = _mm256_add_pd(a, b);
    b = d;
}

// Stages s, s + 1 (half-sizes k, k/2) on the four values a + i·k/2, from `from` to `to`.
template <uint32_t k>
FSK_AVX inline void twoStages512(const double* from, double* to, const FftPlan& p, uint32_t s) {
    constexpr uint32_t h = k / 2;
    for (uint32_t g = 0; g < kN; g += 2 * k) {
        for (uint32_t l = 0; l < h; l += 2) {
            const double* in = from + 2 * (g + l);
            double* out = to + 2 * (g + l);
            __m256d v[4];
            for (uint32_t i = 0; i < 4; ++i)
                v[i] = _mm256_loadu_pd(in + 2 * i * h);
            butterfly(v[0], v[2], twiddles(p, s, l));
            butterfly(v[1], v[3], twiddles(p, s, l + h));
            const Twiddles t = twiddles(p, s + 1, l);
            butterfly(v[0], v[1], t);
            butterfly(v[2], v[3], t);
            for (uint32_t i = 0; i < 4; ++i)
                _mm256_storeu_pd(out + 2 * i * h, v[i]);
        }
    }
}

FSK_AVX inline void lastPass512(const double* work, double* out, const FftPlan& p) {
    const Twiddles t4a = twiddles(p, 6, 0), t4b = twiddles(p, 6, 2);
    const __m128d c1 = _mm_loadu_pd(p.ccOf(7) + 2);
    const __m128d n1 = _mm_loadu_pd(p.ndOf(7) + 2);
    const Twiddles t2 = {_mm256_set_m128d(c1, c1), _mm256_set_m128d(n1, n1)};
    constexpr uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint32_t G = 0; G < 32; ++G) {
        __m256d a[4], b[4];
        for (uint32_t i = 0; i < 4; ++i) {
            a[i] = _mm256_loadu_pd(work + 16 * G + 4 * i);
            b[i] = _mm256_loadu_pd(work + 16 * (G + 32) + 4 * i);
        }
        butterfly(a[0], a[2], t4a);
        butterfly(a[1], a[3], t4b);
        butterfly(b[0], b[2], t4a);
        butterfly(b[1], b[3], t4b);
        __m256d v[8];  // v[r]: value r of group G, then of group G + 32
        for (uint32_t i = 0; i < 4; ++i) {
            v[2 * i] = _mm256_permute2f128_pd(a[i], b[i], 0x20);
            v[2 * i + 1] = _mm256_permute2f128_pd(a[i], b[i], 0x31);
        }
        butterflyByOne(v[0], v[2]);
        butterfly(v[1], v[3], t2);
        butterflyByOne(v[4], v[6]);
        butterfly(v[5], v[7], t2);
        for (uint32_t r = 0; r < 8; r += 2)
            butterflyByOne(v[r], v[r + 1]);
        uint32_t g = 0;  // rev6(G)
        for (uint32_t bit = 0; bit < 6; ++bit)
            g |= ((G >> bit) & 1u) << (5 - bit);
        for (uint32_t r = 0; r < 8; ++r)
            _mm256_storeu_pd(out + 2 * (64 * rev3[r] + g), v[r]);
    }
}

}  // namespace

FSK_AVX void avxTransform512(const double* in, double* out, const FftPlan& p) {
    alignas(64) double work[2 * kN];
    twoStages512<256>(in, work, p, 0);
    twoStages512<64>(work, work, p, 2);
    twoStages512<16>(work, work, p, 4);
    lastPass512(work, out, p);
}

}  // namespace fsk::kernels
