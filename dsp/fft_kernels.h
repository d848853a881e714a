// What a transform kernel sees: the read-only tables of one size, and the butterfly kernels
// that are built into this library. Each kernel lives in its own unit, compiled for its own
// instruction set, and is called only on a CPU that has that instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fsk {

// The tables of a transform of N = 2^stages points, shared read-only by every caller. Stage s
// (s = 0 first) has half-size k = N >> (s + 1) and the twiddles T_l = c + di, l < k, that the
// recurrence gives. They are kept as pairs so that a register of two doubles multiplies one
// complex value:
//   cc = (c, c), nd = (−d, d),  t × T = t·cc + swap(t)·nd = (t.re·c − t.im·d, t.im·c + t.re·d),
// which is bit for bit the textbook product: negation is exact, x + (−y) is x − y, and a sum
// does not depend on the order of its two terms. Both arrays start on a 64-byte boundary.
struct FftPlan {
    uint32_t size = 0;
    uint32_t stages = 0;
    const double* cc = nullptr;
    const double* nd = nullptr;
    const uint32_t* stage_start = nullptr;  // index of stage s's first twiddle

    const double* ccOf(uint32_t s) const { return cc + 2 * stage_start[s]; }
    const double* ndOf(uint32_t s) const { return nd + 2 * stage_start[s]; }
};

// Every kernel runs all the butterfly stages of the plan in place on x, N complex values stored
// as (re, im) pairs, leaving them in bit-reversed order. Each butterfly is
//   a ← a + b,  b ← (a − b) × T
// with the same operations on the same values as the scalar kernel, so the results are the same
// bits; kernels differ only in how many butterflies one instruction does and in how many stages
// one pass over memory covers. Any size N ≥ 2 is accepted.
//
// A kernel may also have a whole transform of the program's size, 512 points, from `in` to `out`
// in natural order (`in` may equal `out`), with the sizes and offsets known when compiling; the
// plan it receives is that of N = 512.
namespace kernels {

void scalar(double* x, const FftPlan& p);
#if defined(FSKDEMOD_FFT_X86)
void sse2(double* x, const FftPlan& p);
void avx(double* x, const FftPlan& p);
void avx512(double* x, const FftPlan& p);
void avx512In256(double* x, const FftPlan& p);
#endif
#if defined(FSKDEMOD_FFT_X86)
void sse2Transform512(const double* in, double* out, const FftPlan& p);
void avxTransform512(const double* in, double* out, const FftPlan& p);
void avx512Transform512(const double* in, double* out, const FftPlan& p);
void avx512Window(const int16_t* x, const float* w, std::size_t count, double* out);
void avx512Squares(const double* x, std::size_t blocks, double* square, double* block_max);
#endif
#if defined(FSKDEMOD_FFT_NEON)
void neon(double* x, const FftPlan& p);
void neonTransform512(const double* in, double* out, const FftPlan& p);
#endif

}  // namespace kernels

}  // namespace fsk
