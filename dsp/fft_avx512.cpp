// The AVX-512 butterfly kernels. "avx512": four complex values per 512-bit register, three
// stages per pass over memory. "avx512-256": two complex values per 256-bit register, also three
// stages per pass, which needs the 32 registers that AVX-512VL gives to 256-bit operations; it
// is the faster form on CPUs that split 512-bit operations in two. Compiled for AVX-512 by
// attribute, function by function, so that nothing else in the program can pick up these
// instructions; FMA stays off.
// GCC 12's own AVX-512 intrinsics start some results from a deliberately undefined register
// and then warn about it where they are inlined (GCC bug 105593); the warning is theirs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "dsp/fft_kernels.h"

// Both forms ask for AVX-512VL as well, which every AVX-512 CPU but the Xeon Phi has, so that
// the shared three-stage pass below can be compiled once for both.
#define FSK_AVX512 __attribute__((target("avx512f,avx512vl")))

namespace fsk::kernels {

namespace {

// ---- 512-bit registers: [x0, x1, x2, x3] ----

struct Twiddles4 {
    __m512d cc, nd;
};

// The twiddles of index i to i + 3 of a stage whose tables start at cc and nd.
FSK_AVX512 inline Twiddles4 twiddles4(const double* cc, const double* nd, uint32_t i) {
    return {_mm512_loadu_pd(cc + 2 * i), _mm512_loadu_pd(nd + 2 * i)};
}

FSK_AVX512 inline __m512d cmul(__m512d t, Twiddles4 w) {
    return _mm512_add_pd(_mm512_mul_pd(t, w.cc), _mm512_mul_pd(_mm512_permute_pd(t, 0x55), w.nd));
}

// Four butterflies: a ← a + b, b ← (a − b)·T.
FSK_AVX512 inline void butterfly(__m512d& a, __m512d& b, Twiddles4 t) {
    const __m512d d = _mm512_sub_pd(a, b);
    a = _mm512_add_pd(a, b);
    b = cmul(d, t);
}

// Within a register: the butterflies between its lanes of complex values that `swap` exchanges
// (the values `upper` marks receive (a − b)·T, the others a + b), as [a, b] + [b, a] and
// [b, a] − [a, b].
template <int swap, __mmask8 upper>
FSK_AVX512 inline __m512d inRegister(__m512d v, Twiddles4 t) {
    const __m512d w = _mm512_shuffle_f64x2(v, v, swap);
    return _mm512_mask_blend_pd(upper, _mm512_add_pd(v, w), cmul(_mm512_sub_pd(w, v), t));
}

// The twiddles T0, T1 of stage k = 2 in both halves, and T0 of stage k = 1 in all four lanes.
FSK_AVX512 inline Twiddles4 halves(const double* a, const double* b) {
    return {_mm512_broadcast_f64x4(_mm256_loadu_pd(a)), _mm512_broadcast_f64x4(_mm256_loadu_pd(b))};
}
FSK_AVX512 inline Twiddles4 everywhere(const double* a, const double* b) {
    const __m512d ca = _mm512_castpd128_pd512(_mm_loadu_pd(a));
    const __m512d cb = _mm512_castpd128_pd512(_mm_loadu_pd(b));
    return {_mm512_shuffle_f64x2(ca, ca, 0), _mm512_shuffle_f64x2(cb, cb, 0)};
}

// ---- 256-bit registers with AVX-512VL: [x0, x1] ----

struct Twiddles2 {
    __m256d cc, nd;
};

FSK_AVX512 inline Twiddles2 twiddles2(const double* cc, const double* nd, uint32_t i) {
    return {_mm256_loadu_pd(cc + 2 * i), _mm256_loadu_pd(nd + 2 * i)};
}

FSK_AVX512 inline __m256d cmul(__m256d t, Twiddles2 w) {
    return _mm256_add_pd(_mm256_mul_pd(t, w.cc), _mm256_mul_pd(_mm256_permute_pd(t, 0x5), w.nd));
}

FSK_AVX512 inline void butterfly(__m256d& a, __m256d& b, Twiddles2 t) {
    const __m256d d = _mm256_sub_pd(a, b);
    a = _mm256_add_pd(a, b);
    b = cmul(d, t);
}

// Stages k = 2 and k = 1 on [x0, x1], [x2, x3], as in the AVX kernel.
FSK_AVX512 inline void lastTwoStages(__m256d& v0, __m256d& v1, Twiddles2 t2, Twiddles2 t1) {
    butterfly(v0, v1, t2);
    const __m256d w0 = _mm256_permute2f128_pd(v0, v0, 1);
    const __m256d w1 = _mm256_permute2f128_pd(v1, v1, 1);
    v0 = _mm256_blend_pd(_mm256_add_pd(v0, w0), cmul(_mm256_sub_pd(w0, v0), t1), 0xC);
    v1 = _mm256_blend_pd(_mm256_add_pd(v1, w1), cmul(_mm256_sub_pd(w1, v1), t1), 0xC);
}

// Three stages s, s + 1, s + 2 (half-sizes k, k/2, k/4) on the eight values a + i·k/4 of each
// group, W complex values per register. Stage s pairs i with i + 4, stage s + 1 i with i + 2,
// stage s + 2 i with i + 1; a value's twiddle index is its offset in its half, so the twiddles
// sit at the same offsets from l in their tables as the values do from g + l in x.
template <typename V, typename T, int W, V (*load)(const double*), void (*store)(double*, V),
          T (*tw)(const double*, const double*, uint32_t)>
FSK_AVX512 inline void threeStages(double* x, const FftPlan& p, uint32_t s, uint32_t k) {
    const uint32_t q = k / 4;
    const double *c0 = p.ccOf(s), *n0 = p.ndOf(s);
    const double *c1 = p.ccOf(s + 1), *n1 = p.ndOf(s + 1);
    const double *c2 = p.ccOf(s + 2), *n2 = p.ndOf(s + 2);
    for (double* group = x; group < x + 2 * p.size; group += 4 * k) {
        for (uint32_t l = 0; l < q; l += W) {
            double* at = group + 2 * l;
            V v[8];
            for (uint32_t i = 0; i < 8; ++i)
                v[i] = load(at + 2 * i * q);
            for (uint32_t i = 0; i < 4; ++i)
                butterfly(v[i], v[i + 4], tw(c0, n0, l + i * q));
            const T a = tw(c1, n1, l), b = tw(c1, n1, l + q);
            butterfly(v[0], v[2], a);
            butterfly(v[1], v[3], b);
            butterfly(v[4], v[6], a);
            butterfly(v[5], v[7], b);
            const T c = tw(c2, n2, l);
            for (uint32_t i = 0; i < 8; i += 2)
                butterfly(v[i], v[i + 1], c);
            for (uint32_t i = 0; i < 8; ++i)
                store(at + 2 * i * q, v[i]);
        }
    }
}

FSK_AVX512 inline __m512d load4(const double* a) {
    return _mm512_loadu_pd(a);
}
FSK_AVX512 inline void store4(double* a, __m512d v) {
    _mm512_storeu_pd(a, v);
}
FSK_AVX512 inline __m256d load2(const double* a) {
    return _mm256_loadu_pd(a);
}
FSK_AVX512 inline void store2(double* a, __m256d v) {
    _mm256_storeu_pd(a, v);
}

}  // namespace

FSK_AVX512 void avx512(double* x, const FftPlan& p) {
    const uint32_t N = p.size;
    if (N < 8) {
        sse2(x, p);
        return;
    }
    uint32_t s = 0;
    uint32_t k = N >> 1;
    for (; k >= 32; k >>= 3, s += 3)
        threeStages<__m512d, Twiddles4, 4, load4, store4, twiddles4>(x, p, s, k);
    for (; k >= 8; k >>= 1, ++s) {
        const double *cc = p.ccOf(s), *nd = p.ndOf(s);
        for (uint32_t g = 0; g < N; g += 2 * k) {
            for (uint32_t l = 0; l < k; l += 4) {
                double* a = x + 2 * (g + l);
                __m512d va = _mm512_loadu_pd(a), vb = _mm512_loadu_pd(a + 2 * k);
                butterfly(va, vb, twiddles4(cc, nd, l));
                _mm512_storeu_pd(a, va);
                _mm512_storeu_pd(a + 2 * k, vb);
            }
        }
    }
    // k = 4 pairs the two registers of eight values; k = 2 the halves of a register; k = 1
    // neighbouring values.
    const Twiddles4 t4 = twiddles4(p.ccOf(s), p.ndOf(s), 0);
    const Twiddles4 t2 = halves(p.ccOf(s + 1), p.ndOf(s + 1));
    const Twiddles4 t1 = everywhere(p.ccOf(s + 2), p.ndOf(s + 2));
    for (double* g = x; g < x + 2 * N; g += 16) {
        __m512d v0 = _mm512_loadu_pd(g), v1 = _mm512_loadu_pd(g + 8);
        butterfly(v0, v1, t4);
        v0 = inRegister<_MM_SHUFFLE(2, 3, 0, 1), 0xCC>(
            inRegister<_MM_SHUFFLE(1, 0, 3, 2), 0xF0>(v0, t2), t1);
        v1 = inRegister<_MM_SHUFFLE(2, 3, 0, 1), 0xCC>(
            inRegister<_MM_SHUFFLE(1, 0, 3, 2), 0xF0>(v1, t2), t1);
        _mm512_storeu_pd(g, v0);
        _mm512_storeu_pd(g + 8, v1);
    }
}

// ---- The 512-point transform, from the input to natural order ----
//
// Three passes of three stages. The first reads the input and writes a work buffer, so that
// an out-of-place call needs no copy; the second works in the buffer; the last reads the buffer
// and stores each result at its natural-order address, so there is no bit-reversal pass.
//
// After six stages the last three (k = 4, 2, 1) act within groups of eight neighbouring values,
// and value r of group G ends at the bit reversal of 8G + r, which is 64·rev3(r) + rev6(G). The
// four groups G = rev4(J) + 16·rev2(t), t = 0..3, therefore end at 64·rev3(r) + 4J + t: for each
// r, four neighbouring places. The last pass takes those four groups (two registers each), runs
// stage k = 4 between each group's two registers, transposes the four groups so that lane t of
// register r holds value r of group t, runs stages k = 2 and k = 1 between registers, and stores
// register r whole at 64·rev3(r) + 4J.
//
// The twiddle of stage k = 1, and the first of stage k = 2, is T0 = 1 + 0i exactly; t × 1 is
// (t.re·1 − t.im·0, t.re·0 + t.im·1), which is t itself but for the sign of a zero part, so
// those butterflies skip the product. (A zero's sign reaches no magnitude and no later nonzero
// value.) No other twiddle is exact: the one that would be −i is 1.67e−16 − 0.99999999999999367i,
// and it is multiplied out like any other.

namespace {

constexpr uint32_t kN = 512;

// Stages s, s + 1, s + 2 of half-sizes k, k/2, k/4, reading `from` and writing `to` (which
// may be the same), four values per register; k is known when compiling.
template <uint32_t k>
FSK_AVX512 inline void threeStages512(const double* from, double* to, const FftPlan& p,
                                      uint32_t s) {
    constexpr uint32_t q = k / 4;
    const double *c0 = p.ccOf(s), *n0 = p.ndOf(s);
    const double *c1 = p.ccOf(s + 1), *n1 = p.ndOf(s + 1);
    const double *c2 = p.ccOf(s + 2), *n2 = p.ndOf(s + 2);
    for (uint32_t g = 0; g < kN; g += 2 * k) {
        for (uint32_t l = 0; l < q; l += 4) {
            const double* in = from + 2 * (g + l);
            double* out = to + 2 * (g + l);
            __m512d v[8];
            for (uint32_t i = 0; i < 8; ++i)
                v[i] = _mm512_loadu_pd(in + 2 * i * q);
            for (uint32_t i = 0; i < 4; ++i)
                butterfly(v[i], v[i + 4], twiddles4(c0, n0, l + i * q));
            const Twiddles4 a = twiddles4(c1, n1, l), b = twiddles4(c1, n1, l + q);
            butterfly(v[0], v[2], a);
            butterfly(v[1], v[3], b);
            butterfly(v[4], v[6], a);
            butterfly(v[5], v[7], b);
            const Twiddles4 c = twiddles4(c2, n2, l);
            for (uint32_t i = 0; i < 8; i += 2)
                butterfly(v[i], v[i + 1], c);
            for (uint32_t i = 0; i < 8; ++i)
                _mm512_storeu_pd(out + 2 * i * q, v[i]);
        }
    }
}

// a ← a + b, b ← a − b: a butterfly whose twiddle is exactly 1.
FSK_AVX512 inline void butterflyByOne(__m512d& a, __m512d& b) {
    const __m512d d = _mm512_sub_pd(a, b);
    a = _mm512_add_pd(a, b);
    b = d;
}

// Transposes four registers of four complex values: lane j of v[i] goes to lane i of v[j].
FSK_AVX512 inline void transpose4(__m512d& v0, __m512d& v1, __m512d& v2, __m512d& v3) {
    const __m512d t0 = _mm512_shuffle_f64x2(v0, v1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512d t1 = _mm512_shuffle_f64x2(v0, v1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512d t2 = _mm512_shuffle_f64x2(v2, v3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512d t3 = _mm512_shuffle_f64x2(v2, v3, _MM_SHUFFLE(3, 2, 3, 2));
    v0 = _mm512_shuffle_f64x2(t0, t2, _MM_SHUFFLE(2, 0, 2, 0));
    v1 = _mm512_shuffle_f64x2(t0, t2, _MM_SHUFFLE(3, 1, 3, 1));
    v2 = _mm512_shuffle_f64x2(t1, t3, _MM_SHUFFLE(2, 0, 2, 0));
    v3 = _mm512_shuffle_f64x2(t1, t3, _MM_SHUFFLE(3, 1, 3, 1));
}

// Stages k = 4, 2, 1 from the work buffer into natural order in `out`.
FSK_AVX512 inline void lastPass512(const double* work, double* out, const FftPlan& p) {
    constexpr uint32_t s = 6;
    const Twiddles4 t4 = twiddles4(p.ccOf(s), p.ndOf(s), 0);
    // T1 of stage k = 2 in every lane.
    const Twiddles4 t2 = everywhere(p.ccOf(s + 1) + 2, p.ndOf(s + 1) + 2);
    constexpr uint32_t rev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    constexpr uint32_t lane_group[4] = {0, 32, 16, 48};  // 16·rev2(t)
    for (uint32_t J = 0; J < 16; ++J) {
        __m512d v[8];  // v[t], v[t + 4]: values 0–3 and 4–7 of group t
        for (uint32_t t = 0; t < 4; ++t) {
            const double* g = work + 2 * 8 * (rev4[J] + lane_group[t]);
            v[t] = _mm512_loadu_pd(g);
            v[t + 4] = _mm512_loadu_pd(g + 8);
            butterfly(v[t], v[t + 4], t4);
        }
        // Now v[r] holds value r of each group, lane t for group t.
        transpose4(v[0], v[1], v[2], v[3]);
        transpose4(v[4], v[5], v[6], v[7]);
        butterflyByOne(v[0], v[2]);
        butterfly(v[1], v[3], t2);
        butterflyByOne(v[4], v[6]);
        butterfly(v[5], v[7], t2);
        for (uint32_t r = 0; r < 8; r += 2)
            butterflyByOne(v[r], v[r + 1]);
        constexpr uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (uint32_t r = 0; r < 8; ++r)
            _mm512_storeu_pd(out + 2 * (64 * rev3[r] + 4 * J), v[r]);
    }
}

}  // namespace

FSK_AVX512 void avx512Transform512(const double* in, double* out, const FftPlan& p) {
    alignas(64) double work[2 * kN];
    threeStages512<256>(in, work, p, 0);
    threeStages512<32>(work, work, p, 3);
    lastPass512(work, out, p);
}

FSK_AVX512 void avx512In256(double* x, const FftPlan& p) {
    const uint32_t N = p.size;
    if (N < 8) {
        sse2(x, p);
        return;
    }
    uint32_t s = 0;
    uint32_t k = N >> 1;
    for (; k >= 32; k >>= 3, s += 3)
        threeStages<__m256d, Twiddles2, 2, load2, store2, twiddles2>(x, p, s, k);
    // Stages k, k/2 on the four values a + i·k/2.
    for (; k >= 8; k >>= 2, s += 2) {
        const uint32_t h = k / 2;
        const double *c0 = p.ccOf(s), *n0 = p.ndOf(s), *c1 = p.ccOf(s + 1), *n1 = p.ndOf(s + 1);
        for (uint32_t g = 0; g < N; g += 2 * k) {
            for (uint32_t l = 0; l < h; l += 2) {
                double* at = x + 2 * (g + l);
                __m256d v[4];
                for (uint32_t i = 0; i < 4; ++i)
                    v[i] = _mm256_loadu_pd(at + 2 * i * h);
                butterfly(v[0], v[2], twiddles2(c0, n0, l));
                butterfly(v[1], v[3], twiddles2(c0, n0, l + h));
                const Twiddles2 t = twiddles2(c1, n1, l);
                butterfly(v[0], v[1], t);
                butterfly(v[2], v[3], t);
                for (uint32_t i = 0; i < 4; ++i)
                    _mm256_storeu_pd(at + 2 * i * h, v[i]);
            }
        }
    }
    const uint32_t last = p.stages - 1;
    const Twiddles2 t2 = twiddles2(p.ccOf(last - 1), p.ndOf(last - 1), 0);
    const __m128d c1 = _mm_loadu_pd(p.ccOf(last));
    const __m128d n1 = _mm_loadu_pd(p.ndOf(last));
    const Twiddles2 t1 = {_mm256_set_m128d(c1, c1), _mm256_set_m128d(n1, n1)};
    if (k == 4) {
        const Twiddles2 t4a = twiddles2(p.ccOf(s), p.ndOf(s), 0);
        const Twiddles2 t4b = twiddles2(p.ccOf(s), p.ndOf(s), 2);
        for (uint32_t g = 0; g < N; g += 8) {
            __m256d v[4];
            for (uint32_t i = 0; i < 4; ++i)
                v[i] = _mm256_loadu_pd(x + 2 * (g + 2 * i));
            butterfly(v[0], v[2], t4a);
            butterfly(v[1], v[3], t4b);
            lastTwoStages(v[0], v[1], t2, t1);
            lastTwoStages(v[2], v[3], t2, t1);
            for (uint32_t i = 0; i < 4; ++i)
                _mm256_storeu_pd(x + 2 * (g + 2 * i), v[i]);
        }
    } else {
        for (uint32_t g = 0; g < N; g += 4) {
            __m256d v0 = _mm256_loadu_pd(x + 2 * g), v1 = _mm256_loadu_pd(x + 2 * g + 4);
            lastTwoStages(v0, v1, t2, t1);
            _mm256_storeu_pd(x + 2 * g, v0);
            _mm256_storeu_pd(x + 2 * g + 4, v1);
        }
    }
}

// Sixteen samples per pass: the same float products as one at a time, widened exactly, each
// placed as a real part beside an imaginary part of +0.
FSK_AVX512 void avx512Window(const int16_t* x, const float* w, std::size_t count, double* out) {
    std::size_t n = 0;
    const __m512d zero = _mm512_setzero_pd();
    const __m512i low = _mm512_set_epi64(8, 3, 8, 2, 8, 1, 8, 0);
    const __m512i high = _mm512_set_epi64(8, 7, 8, 6, 8, 5, 8, 4);
    for (; n + 16 <= count; n += 16) {
        const __m256i s16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + n));
        const __m512 p =
            _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(s16)), _mm512_loadu_ps(w + n));
        const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(p));
        const __m512d hi =
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(p), 1)));
        double* o = out + 2 * n;
        _mm512_storeu_pd(o, _mm512_permutex2var_pd(lo, low, zero));
        _mm512_storeu_pd(o + 8, _mm512_permutex2var_pd(lo, high, zero));
        _mm512_storeu_pd(o + 16, _mm512_permutex2var_pd(hi, low, zero));
        _mm512_storeu_pd(o + 24, _mm512_permutex2var_pd(hi, high, zero));
    }
    for (; n < count; ++n) {
        out[2 * n] = static_cast<double>(static_cast<float>(x[n]) * w[n]);
        out[2 * n + 1] = 0.0;
    }
}

namespace {

// [max(a0, a1), max(b0, b1), max(a2, a3), max(b2, b3), …]: each 128-bit lane holds the
// largest of one pair of lanes of a, then of b.
FSK_AVX512 inline __m512d pairMax(__m512d a, __m512d b) {
    return _mm512_max_pd(_mm512_unpacklo_pd(a, b), _mm512_unpackhi_pd(a, b));
}

// The larger of 128-bit lanes 0 and 1 and of lanes 2 and 3 of a, then the same of b.
FSK_AVX512 inline __m512d laneMax(__m512d a, __m512d b) {
    return _mm512_max_pd(_mm512_shuffle_f64x2(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm512_shuffle_f64x2(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

// Eight bins per two registers: the squares as re·re + im·im with the same two products and one
// sum as one at a time; then the maxima of eight blocks at once, folding their eight registers
// into one (max is exact, so the order of folding does not matter).
FSK_AVX512 void avx512Squares(const double* x, std::size_t blocks, double* square,
                              double* block_max) {
    const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    for (std::size_t b0 = 0; b0 < blocks; b0 += 8) {
        __m512d sq[8];
        for (std::size_t i = 0; i < 8; ++i) {
            const double* at = x + 16 * (b0 + i);
            const __m512d v0 = _mm512_loadu_pd(at), v1 = _mm512_loadu_pd(at + 8);
            const __m512d p0 = _mm512_mul_pd(v0, v0), p1 = _mm512_mul_pd(v1, v1);
            sq[i] = _mm512_add_pd(_mm512_permutex2var_pd(p0, even, p1),
                                  _mm512_permutex2var_pd(p0, odd, p1));
            _mm512_storeu_pd(square + 8 * (b0 + i), sq[i]);
        }
        // With "i:P" the largest of block i over lane pair P (lanes 2P, 2P + 1), by 128-bit lanes:
        //   pairMax(sq0, sq1) = [0:0 1:0 | 0:1 1:1 | 0:2 1:2 | 0:3 1:3]
        //   laneMax(m01, m23) = [0:01 1:01 | 0:23 1:23 | 2:01 3:01 | 2:23 3:23]
        //   laneMax(m0123, m4567) = [0 1 | 2 3 | 4 5 | 6 7], each over all eight lanes.
        const __m512d m0123 = laneMax(pairMax(sq[0], sq[1]), pairMax(sq[2], sq[3]));
        const __m512d m4567 = laneMax(pairMax(sq[4], sq[5]), pairMax(sq[6], sq[7]));
        _mm512_storeu_pd(block_max + b0, laneMax(m0123, m4567));
    }
}

}  // namespace fsk::kernels
