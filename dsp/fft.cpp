// The spectrum transform. The twiddle factors are generated once per size by exactly the
// recurrence that defines them (one sine-and-cosine evaluation, then repeated products) and
// kept; the butterflies then run two doubles (SSE2) or four (AVX, chosen at run time) at a
// time with the same operations in the same order, so every result is bit-identical to the
// scalar form.
#include "dsp/fft.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <mutex>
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
    std::vector<double> cc;                            // per stage, per l: c, c
    std::vector<double> nd;                            // per stage, per l: −d, d
    std::vector<uint32_t> stage_start;                 // index of each stage's first twiddle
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

// Built once per size on first use, thread-safely, then only read.
const Plan& planFor(uint32_t N) {
    static std::once_flag once[32];
    static Plan plans[32];
    const int log2N = std::countr_zero(N);
    std::call_once(once[log2N], [N, log2N] { buildPlan(plans[log2N], N); });
    return plans[log2N];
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

#define FSK_AVX __attribute__((target("avx")))

FSK_AVX inline __m256d cmulAvx(__m256d t, __m256d cc, __m256d nd) {
    return _mm256_add_pd(_mm256_mul_pd(t, cc), _mm256_mul_pd(_mm256_permute_pd(t, 0x5), nd));
}

// The twiddles of index i and i + 1 of one stage.
struct Twiddles {
    __m256d cc, nd;
};

FSK_AVX inline Twiddles twiddles(const Plan& p, uint32_t stage, uint32_t i) {
    const uint32_t t = 2 * (p.stage_start[stage] + i);
    return {_mm256_loadu_pd(&p.cc[t]), _mm256_loadu_pd(&p.nd[t])};
}

// Two butterflies: a ← a + b, b ← (a − b)·T.
FSK_AVX inline void butterfly(__m256d& a, __m256d& b, Twiddles t) {
    const __m256d d = _mm256_sub_pd(a, b);
    a = _mm256_add_pd(a, b);
    b = cmulAvx(d, t.cc, t.nd);
}

// The stages k = 2 and k = 1 on four values [x0, x1], [x2, x3]: k = 2 pairs x0 with x2 and x1
// with x3; k = 1 pairs the two halves of each register. Within a register [A, B] that last
// butterfly is [A + B, (A − B)·T]: A + B from [A, B] + [B, A], and A − B from [B, A] − [A, B]
// in the upper half.
FSK_AVX inline void lastTwoStages(__m256d& v0, __m256d& v1, Twiddles t2, Twiddles t1) {
    butterfly(v0, v1, t2);
    const __m256d w0 = _mm256_permute2f128_pd(v0, v0, 1);
    const __m256d w1 = _mm256_permute2f128_pd(v1, v1, 1);
    v0 = _mm256_blend_pd(_mm256_add_pd(v0, w0), cmulAvx(_mm256_sub_pd(w0, v0), t1.cc, t1.nd), 0xC);
    v1 = _mm256_blend_pd(_mm256_add_pd(v1, w1), cmulAvx(_mm256_sub_pd(w1, v1), t1.cc, t1.nd), 0xC);
}

// Two butterflies per instruction, neighbouring l together, with two or three stages done
// in registers per pass over the data to save loads and stores (holding three stages' eight
// values measured no faster: they no longer fit the sixteen registers). Each butterfly is still the
// same operations on the same values. No FMA is enabled here, and contraction is off for the
// whole build.
FSK_AVX void butterfliesAvx(double* x, const Plan& p) {
    const uint32_t N = p.size;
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
    const uint32_t last = static_cast<uint32_t>(p.stage_start.size()) - 1;
    const Twiddles t2 = twiddles(p, last - 1, 0);
    const __m128d c1 = _mm_loadu_pd(&p.cc[2 * p.stage_start[last]]);
    const __m128d n1 = _mm_loadu_pd(&p.nd[2 * p.stage_start[last]]);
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

bool haveAvx() {
    // The CPU probe may not be initialised yet if this first runs during static initialisation.
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

void transform(std::span<Complex> x, bool avx) {
    const uint32_t N = static_cast<uint32_t>(x.size());
    if (N < 2) {
        return;
    }
    const Plan& p = planFor(N);
    double* d = &x[0].re;
    if (avx && N >= 8) {
        butterfliesAvx(d, p);
    } else {
        butterfliesSse2(d, p);
    }
    for (const auto& [a, b] : p.swaps) {
        std::swap(x[a], x[b]);
    }
}

}  // namespace

void fft(std::span<Complex> x) {
    transform(x, haveAvx());
}

void fftWithoutAvx(std::span<Complex> x) {
    transform(x, false);
}

}  // namespace fsk
