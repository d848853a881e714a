// In-place radix-2 decimation-in-frequency transform with recurrence-generated twiddles, and
// the table of kernels that can run its butterflies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp/complex.h"

namespace fsk {

struct FftPlan;

// Replaces x (length a power of two) by X[j] = Σ x[t]·e^(−2πi·j·t/N), in natural order, not
// scaled. Twiddles come from one sine-and-cosine evaluation and repeated complex products, so
// the last bits differ from a transform with exact twiddles; results depend on that rounding.
// The tables of each size are built once, on first use, and shared: any number of threads may
// call this at once on different arrays. Every kernel gives the same bits.
void fft(std::span<Complex> x);

// The same transform out of place: out (of the same length as in) receives the spectrum of in,
// which is left unchanged. The bits are those of fft(x) on a copy of in.
void fft(std::span<const Complex> in, std::span<Complex> out);

// One way of running the butterflies, for one instruction set; `supported` says whether this
// CPU (and its operating system) can run its functions. The optional ones (null where the
// general or baseline form serves):
// - transform512: the whole transform of 512 points, the program's size, into natural order.
// - window: the frame assembly's windowing, out[2n] = double(float(x[n]) × w[n]) and
//   out[2n + 1] = 0 for n < count.
// - squares: the carrier tracker's squared magnitudes, square[j] = re·re + im·im of x[j] for
//   j < 8·blocks (blocks a multiple of 8), and block_max[b] the largest of square[8b..8b + 7].
// The last two sit here so that one choice of kernel governs all of a frame's vector code.
struct FftKernel {
    const char* name;
    bool (*supported)();
    void (*butterflies)(double* x, const FftPlan& plan);
    void (*transform512)(const double* in, double* out, const FftPlan& plan);
    void (*window)(const int16_t* x, const float* w, std::size_t count, double* out);
    void (*squares)(const double* x, std::size_t blocks, double* square, double* block_max);
};

// Every kernel built into this library, "scalar" first. The scalar kernel is plain C++ for any
// CPU and defines the bits; the others are faster forms for one instruction set each.
std::span<const FftKernel> fftKernels();

// The kernel fft() uses, chosen once per process: the one named by the environment variable
// FSKDEMOD_KERNEL if this library has it and the CPU supports it, otherwise the fastest one
// the CPU supports (see fft.cpp for the rule).
const FftKernel& fftKernel();

// The transforms with the given kernel, which the CPU must support. For tests and benchmarks.
void fft(std::span<Complex> x, const FftKernel& kernel);
void fft(std::span<const Complex> in, std::span<Complex> out, const FftKernel& kernel);

}  // namespace fsk
