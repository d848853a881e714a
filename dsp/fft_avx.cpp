// The AVX butterfly kernel: two complex values per 256-bit register, two stages per pass over
// memory; for 512 points the real and imaginary parts apart, four values per register. Compiled for
// AVX by attribute, function by function, so that nothing else in the program can pick up AVX
// instructions; FMA stays off.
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

// The 512-point transform, in split form: a register holds the real parts of four neighbouring
// values and another their imaginary parts, so a product by a twiddle is four multiplications
// and two additions of whole registers with no exchange of lanes, four butterflies at a time.
// The values enter that form as they are read, with one unpack per register: [x0, x1], [x2, x3]
// give the real parts [r0, r2, r1, r3] and the imaginary parts [i0, i2, i1, i3], so within each
// four the lanes hold the values in the order 0, 2, 1, 3, in the work buffer as in registers,
// and the twiddles of the split tables are kept in that order too.
//
// Three passes of three stages. The first reads the input and the second works in the buffer;
// each holds eight rows of four values. The last runs stage k = 4 between the two rows of each
// group of eight neighbouring values, then unpacks and exchanges halves between four groups so
// that a register holds one value of each group (stages k = 2 and k = 1 then pair whole
// registers), and stores every value straight at its natural-order place (see the AVX-512
// kernel for the choice of groups). The butterflies of stage k = 1, whose twiddle is exactly
// T0 = 1 + 0i, skip the product, which changes nothing but the sign of a zero part (see the
// AVX-512 kernel); elsewhere T0 is multiplied out like any other twiddle.
namespace {

constexpr uint32_t kN = 512;

// Four complex values, split.
struct Split {
    __m256d re, im;
};

// a ← a + b, b ← (a − b)·T for four values: the same operations as the scalar kernel's.
FSK_AVX inline void butterfly(Split& a, Split& b, __m256d c, __m256d d) {
    const __m256d tre = _mm256_sub_pd(a.re, b.re);
    const __m256d tim = _mm256_sub_pd(a.im, b.im);
    a.re = _mm256_add_pd(a.re, b.re);
    a.im = _mm256_add_pd(a.im, b.im);
    b.re = _mm256_sub_pd(_mm256_mul_pd(tre, c), _mm256_mul_pd(tim, d));
    b.im = _mm256_add_pd(_mm256_mul_pd(tre, d), _mm256_mul_pd(tim, c));
}

FSK_AVX inline void butterflyByOne(Split& a, Split& b) {
    const __m256d tre = _mm256_sub_pd(a.re, b.re);
    const __m256d tim = _mm256_sub_pd(a.im, b.im);
    a.re = _mm256_add_pd(a.re, b.re);
    a.im = _mm256_add_pd(a.im, b.im);
    b.re = tre;
    b.im = tim;
}

// The twiddles of stages k = 256 to 4 (stages 0 to 6) as c and d apart, each stage's index l
// at 4·⌊l/4⌋ + (l mod 4 with its two bits exchanged), and the pairs of stage k = 2 as the four
// lanes [T0, T0, T1, T1] that the last pass needs. Copied from the plan's tables, so the values
// are the same.
struct SplitTwiddles {
    alignas(32) double c[kN - 4], d[kN - 4];
    uint32_t start[7];
    alignas(32) double c2[4], d2[4];
};

constexpr uint32_t laneOf(uint32_t l) {
    return (l & ~3u) | ((l & 1u) << 1) | ((l >> 1) & 1u);
}

SplitTwiddles splitTwiddles(const FftPlan& p) {
    SplitTwiddles t{};
    uint32_t at = 0;
    for (uint32_t s = 0; s < 7; ++s) {
        t.start[s] = at;
        const uint32_t k = kN >> (s + 1);
        for (uint32_t l = 0; l < k; ++l) {
            t.c[at + laneOf(l)] = p.ccOf(s)[2 * l];
            t.d[at + laneOf(l)] = p.ndOf(s)[2 * l + 1];
        }
        at += k;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        t.c2[i] = p.ccOf(7)[2 * (i / 2)];
        t.d2[i] = p.ndOf(7)[2 * (i / 2) + 1];
    }
    return t;
}

// The two stages s, s + 1 (half-sizes k, k/2) on four rows v[i] of the values at l + i·k/2 of
// a group, l a multiple of 4. (Three stages' eight rows, sixteen registers, measured slower:
// they leave no register for the twiddles and the products.)
FSK_AVX inline void twoStages(Split (&v)[4], const SplitTwiddles& t, uint32_t s, uint32_t k,
                              uint32_t l) {
    const uint32_t h = k / 2;
    const double *c0 = t.c + t.start[s], *d0 = t.d + t.start[s];
    const double *c1 = t.c + t.start[s + 1], *d1 = t.d + t.start[s + 1];
    butterfly(v[0], v[2], _mm256_load_pd(c0 + l), _mm256_load_pd(d0 + l));
    butterfly(v[1], v[3], _mm256_load_pd(c0 + l + h), _mm256_load_pd(d0 + l + h));
    const __m256d c = _mm256_load_pd(c1 + l), d = _mm256_load_pd(d1 + l);
    butterfly(v[0], v[1], c, d);
    butterfly(v[2], v[3], c, d);
}

// Stages k = 256, 128 from the interleaved input into the split work buffer.
FSK_AVX inline void firstPass(const double* in, double* re, double* im, const SplitTwiddles& t) {
    constexpr uint32_t h = 128;
    for (uint32_t l = 0; l < h; l += 4) {
        Split v[4];
        for (uint32_t i = 0; i < 4; ++i) {
            const double* at = in + 2 * (l + i * h);
            const __m256d x01 = _mm256_loadu_pd(at), x23 = _mm256_loadu_pd(at + 4);
            v[i] = {_mm256_unpacklo_pd(x01, x23), _mm256_unpackhi_pd(x01, x23)};
        }
        twoStages(v, t, 0, 256, l);
        for (uint32_t i = 0; i < 4; ++i) {
            _mm256_store_pd(re + l + i * h, v[i].re);
            _mm256_store_pd(im + l + i * h, v[i].im);
        }
    }
}

// Stages s, s + 1 (half-sizes k, k/2) in the work buffer.
template <uint32_t k>
FSK_AVX inline void nextPass(double* re, double* im, const SplitTwiddles& t, uint32_t s) {
    constexpr uint32_t h = k / 2;
    for (uint32_t g = 0; g < kN; g += 2 * k) {
        for (uint32_t l = 0; l < h; l += 4) {
            double *r = re + g + l, *i = im + g + l;
            Split v[4];
            for (uint32_t j = 0; j < 4; ++j)
                v[j] = {_mm256_load_pd(r + j * h), _mm256_load_pd(i + j * h)};
            twoStages(v, t, s, k, l);
            for (uint32_t j = 0; j < 4; ++j) {
                _mm256_store_pd(r + j * h, v[j].re);
                _mm256_store_pd(i + j * h, v[j].im);
            }
        }
    }
}

// Four rows [g0: r0 r2 r1 r3] (of groups g0, g1, g2, g3) become two rows per value pair:
// lo = [g0: r0, g2: r0, g0: r1, g2: r1] and the like, then four rows R[r] = [g0 g2 g1 g3: r].
FSK_AVX inline void regroup(const Split* a, Split* r, __m256d c2, __m256d d2) {
    Split lo02 = {_mm256_unpacklo_pd(a[0].re, a[2].re), _mm256_unpacklo_pd(a[0].im, a[2].im)};
    Split hi02 = {_mm256_unpackhi_pd(a[0].re, a[2].re), _mm256_unpackhi_pd(a[0].im, a[2].im)};
    Split lo13 = {_mm256_unpacklo_pd(a[1].re, a[3].re), _mm256_unpacklo_pd(a[1].im, a[3].im)};
    Split hi13 = {_mm256_unpackhi_pd(a[1].re, a[3].re), _mm256_unpackhi_pd(a[1].im, a[3].im)};
    // Stage k = 2: value r with r + 2, twiddles T0 for r = 0 and T1 for r = 1.
    butterfly(lo02, hi02, c2, d2);
    butterfly(lo13, hi13, c2, d2);
    r[0] = {_mm256_permute2f128_pd(lo02.re, lo13.re, 0x20),
            _mm256_permute2f128_pd(lo02.im, lo13.im, 0x20)};
    r[1] = {_mm256_permute2f128_pd(lo02.re, lo13.re, 0x31),
            _mm256_permute2f128_pd(lo02.im, lo13.im, 0x31)};
    r[2] = {_mm256_permute2f128_pd(hi02.re, hi13.re, 0x20),
            _mm256_permute2f128_pd(hi02.im, hi13.im, 0x20)};
    r[3] = {_mm256_permute2f128_pd(hi02.re, hi13.re, 0x31),
            _mm256_permute2f128_pd(hi02.im, hi13.im, 0x31)};
    // Stage k = 1: value r with r + 1, twiddle T0.
    butterflyByOne(r[0], r[1]);
    butterflyByOne(r[2], r[3]);
}

// Stages k = 4, 2, 1 from the work buffer into natural order in `out`.
FSK_AVX inline void lastPass(const double* re, const double* im, double* out,
                             const SplitTwiddles& t) {
    const __m256d c4 = _mm256_load_pd(t.c + t.start[6]), d4 = _mm256_load_pd(t.d + t.start[6]);
    const __m256d c2 = _mm256_load_pd(t.c2), d2 = _mm256_load_pd(t.d2);
    constexpr uint32_t rev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    constexpr uint32_t lane_group[4] = {0, 32, 16, 48};  // 16·rev2(t) for group t
    constexpr uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint32_t J = 0; J < 16; ++J) {
        Split a[4], b[4];  // values 0–3 and 4–7 of group t
        for (uint32_t g = 0; g < 4; ++g) {
            const uint32_t at = 8 * (rev4[J] + lane_group[g]);
            a[g] = {_mm256_load_pd(re + at), _mm256_load_pd(im + at)};
            b[g] = {_mm256_load_pd(re + at + 4), _mm256_load_pd(im + at + 4)};
            butterfly(a[g], b[g], c4, d4);
        }
        Split r[8];  // r[v]: value v of groups 0, 2, 1, 3
        regroup(a, r, c2, d2);
        regroup(b, r + 4, c2, d2);
        for (uint32_t v = 0; v < 8; ++v) {
            double* o = out + 2 * (64 * rev3[v] + 4 * J);
            _mm256_storeu_pd(o, _mm256_unpacklo_pd(r[v].re, r[v].im));
            _mm256_storeu_pd(o + 4, _mm256_unpackhi_pd(r[v].re, r[v].im));
        }
    }
}

}  // namespace

FSK_AVX void avxTransform512(const double* in, double* out, const FftPlan& p) {
    static const SplitTwiddles t = splitTwiddles(p);
    alignas(64) double re[kN], im[kN];
    firstPass(in, re, im, t);
    nextPass<64>(re, im, t, 2);
    nextPass<16>(re, im, t, 4);
    lastPass(re, im, out, t);
}

}  // namespace fsk::kernels
