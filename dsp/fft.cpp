// The spectrum transform. The twiddle factors are generated once per size by exactly the
// recurrence that defines them (one sine-and-cosine evaluation, then repeated products) and
// kept; the butterflies then run two doubles (SSE2) or four (AVX, chosen at run time) at a
// time with the same operations in the same order, so every result is bit-identical to the
// scalar form.
#include "dsp/fft.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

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

// Everything about a transform that depends only on its size. For the product t × T the
// twiddle T = c + di is kept as the pairs (c, c) and (−d, d): then
//   t × T = (t.re·c + t.im·(−d), t.im·c + t.re·d),
// which is bit for bit (t.re·c − t.im·d, t.re·d + t.im·c): negation is exact and a sum does
// not depend on the order of its two terms.
struct Plan {
    uint32_t size = 0;
    std::vector<double> cc;  // per stage, per l: c, c
    std::vector<double> nd;  // per stage, per l: −d, d
    std::vector<uint32_t> stage_start;  // index of each stage's first twiddle
    std::vector<std::pair<uint32_t, uint32_t>> swaps;  // the bit-reversal permutation
};

void buildPlan(Plan& p, uint32_t N) {
    p = Plan{};
    p.size = N;
    // For a power of two, π/N in double is exactly the extended-precision quotient rounded.
    const double theta = std::numbers::pi / N;
    Complex phi{std::cos(theta), -std::sin(theta)};
    uint32_t k = N;
    while (k > 1) {
        k >>= 1;
        phi = mul(phi, phi);
        p.stage_start.push_back(static_cast<uint32_t>(p.cc.size() / 2));
        Complex T{1.0, 0.0};
        for (uint32_t l = 0; l < k; ++l) {
            p.cc.insert(p.cc.end(), {T.re, T.re});
            p.nd.insert(p.nd.end(), {-T.im, T.im});
            T = mul(T, phi);
        }
    }
    const uint32_t m = static_cast<uint32_t>(std::log2(static_cast<double>(N)));
    for (uint32_t a = 0; a < N; ++a) {
        const uint32_t b = reverseBits(a) >> (32 - m);
        if (b > a) {
            p.swaps.emplace_back(a, b);
        }
    }
}

const Plan& planFor(uint32_t N) {
    static Plan plan;
    if (plan.size != N) {
        buildPlan(plan, N);
    }
    return plan;
}

// One butterfly stage with half-size k: x[a], x[a+k] for a = g + l, every group g.
inline void stageSse2(double* x, uint32_t N, uint32_t k, const double* cc, const double* nd) {
    const uint32_t n = 2 * k;
    for (uint32_t g = 0; g < N; g += n) {
        double* xa = x + 2 * g;
        double* xb = xa + 2 * k;
        for (uint32_t l = 0; l < k; ++l) {
            const __m128d va = _mm_loadu_pd(xa + 2 * l);
            const __m128d vb = _mm_loadu_pd(xb + 2 * l);
            const __m128d t = _mm_sub_pd(va, vb);
            const __m128d p1 = _mm_mul_pd(t, _mm_loadu_pd(cc + 2 * l));
            const __m128d p2 = _mm_mul_pd(_mm_shuffle_pd(t, t, 1), _mm_loadu_pd(nd + 2 * l));
            _mm_storeu_pd(xa + 2 * l, _mm_add_pd(va, vb));
            _mm_storeu_pd(xb + 2 * l, _mm_add_pd(p1, p2));
        }
    }
}

void butterfliesSse2(double* x, const Plan& p) {
    uint32_t s = 0;
    for (uint32_t k = p.size >> 1; k >= 1; k >>= 1, ++s) {
        const uint32_t t0 = p.stage_start[s];
        stageSse2(x, p.size, k, &p.cc[2 * t0], &p.nd[2 * t0]);
    }
}

__attribute__((target("avx"))) inline __m256d cmulAvx(__m256d t, __m256d cc, __m256d nd) {
    return _mm256_add_pd(_mm256_mul_pd(t, cc), _mm256_mul_pd(_mm256_permute_pd(t, 0x5), nd));
}

// Two butterflies per instruction. Stages with k ≥ 4 take neighbouring l together; the last
// two stages (k = 2 and k = 1) are done together in registers, four values at a time. No FMA
// is enabled here, and contraction is off for the whole build.
__attribute__((target("avx"))) void butterfliesAvx(double* x, const Plan& p) {
    const uint32_t N = p.size;
    uint32_t s = 0;
    uint32_t k = N >> 1;
    for (; k >= 4; k >>= 1, ++s) {
        const uint32_t t0 = p.stage_start[s];
        const double* cc = &p.cc[2 * t0];
        const double* nd = &p.nd[2 * t0];
        const uint32_t n = 2 * k;
        for (uint32_t g = 0; g < N; g += n) {
            double* xa = x + 2 * g;
            double* xb = xa + 2 * k;
            for (uint32_t l = 0; l < k; l += 2) {
                const __m256d va = _mm256_loadu_pd(xa + 2 * l);
                const __m256d vb = _mm256_loadu_pd(xb + 2 * l);
                const __m256d t = _mm256_sub_pd(va, vb);
                _mm256_storeu_pd(xa + 2 * l, _mm256_add_pd(va, vb));
                _mm256_storeu_pd(xb + 2 * l, cmulAvx(t, _mm256_loadu_pd(cc + 2 * l),
                                                     _mm256_loadu_pd(nd + 2 * l)));
            }
        }
    }
    // k = 2: (x0, x2) with T0 and (x1, x3) with T1; then k = 1: (x0, x1) and (x2, x3) with T0
    // of the last stage. Within a register [A, B] the last butterfly is [A + B, (A − B)·T]:
    // A + B from [A, B] + [B, A], and A − B from [B, A] − [A, B] in the upper half.
    const uint32_t t2 = p.stage_start[s];
    const uint32_t t1 = p.stage_start[s + 1];
    const __m256d cc2 = _mm256_loadu_pd(&p.cc[2 * t2]);
    const __m256d nd2 = _mm256_loadu_pd(&p.nd[2 * t2]);
    const __m256d cc1 = _mm256_set_m128d(_mm_loadu_pd(&p.cc[2 * t1]), _mm_loadu_pd(&p.cc[2 * t1]));
    const __m256d nd1 = _mm256_set_m128d(_mm_loadu_pd(&p.nd[2 * t1]), _mm_loadu_pd(&p.nd[2 * t1]));
    for (uint32_t g = 0; g < N; g += 4) {
        double* xg = x + 2 * g;
        const __m256d v0 = _mm256_loadu_pd(xg);
        const __m256d v1 = _mm256_loadu_pd(xg + 4);
        const __m256d s0 = _mm256_add_pd(v0, v1);
        const __m256d s1 = cmulAvx(_mm256_sub_pd(v0, v1), cc2, nd2);
        const __m256d w0 = _mm256_permute2f128_pd(s0, s0, 1);
        const __m256d w1 = _mm256_permute2f128_pd(s1, s1, 1);
        const __m256d o0 = _mm256_blend_pd(_mm256_add_pd(s0, w0),
                                           cmulAvx(_mm256_sub_pd(w0, s0), cc1, nd1), 0xC);
        const __m256d o1 = _mm256_blend_pd(_mm256_add_pd(s1, w1),
                                           cmulAvx(_mm256_sub_pd(w1, s1), cc1, nd1), 0xC);
        _mm256_storeu_pd(xg, o0);
        _mm256_storeu_pd(xg + 4, o1);
    }
}

const bool kHaveAvx = __builtin_cpu_supports("avx");

}  // namespace

void fft(std::span<Complex> x) {
    const uint32_t N = static_cast<uint32_t>(x.size());
    if (N < 2) {
        return;
    }
    static_assert(sizeof(Complex) == 2 * sizeof(double), "Complex is two packed doubles");
    const Plan& p = planFor(N);
    double* d = &x[0].re;
    if (kHaveAvx && N >= 8) {
        butterfliesAvx(d, p);
    } else {
        butterfliesSse2(d, p);
    }
    for (const auto& [a, b] : p.swaps) {
        std::swap(x[a], x[b]);
    }
}

}  // namespace fsk
