// In-place radix-2 decimation-in-frequency transform with recurrence-generated twiddles, and
// the table of kernels that can run its butterflies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// The same transform's butterflies without the final reordering: x[i] receives
// X[bitReversed(i, N)]; the values are fft(x)'s bits. For a caller that can take the spectrum
// in that order, as fast convolution can.
void fftBitReversed(std::span<Complex> x);

// i (below n, a power of two) with the order of its log2 n bits reversed: where
// fftBitReversed() leaves X[i], and, since reversing twice gives i again, which X it leaves at i.
uint32_t bitReversed(uint32_t i, uint32_t n);

// What the choice of kernel looks at: who made the CPU, its family, and the instruction sets
// that it and its operating system can run.
struct CpuFeatures {
    enum class Vendor { other, intel, amd };
    Vendor vendor = Vendor::other;
    unsigned family = 0;  // x86: the family, with the extended family added (0x19 for Zen 3 and 4)
    bool sse2 = false;
    bool avx = false;
    bool avx512f = false;
    bool avx512vl = false;
    bool neon = false;
};

// This CPU's features, probed once.
const CpuFeatures& hostCpuFeatures();

// Whether the CPU executes each 512-bit operation as two 256-bit halves (AMD's Zen 4), where
// the 256-bit form of the AVX-512 kernel is the faster.
bool splitsWideOperations(const CpuFeatures& cpu);

// Whether the CPU has every instruction set that the kernel of this name uses; false for a name
// that is no kernel.
bool kernelRunsOn(std::string_view kernel, const CpuFeatures& cpu);

// One way of running the butterflies, for one instruction set; `supported()` says whether this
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
    void (*butterflies)(double* x, const FftPlan& plan);
    void (*transform512)(const double* in, double* out, const FftPlan& plan);
    void (*window)(const int16_t* x, const float* w, std::size_t count, double* out);
    void (*squares)(const double* x, std::size_t blocks, double* square, double* block_max);

    // Whether this CPU can run it.
    bool supported() const { return kernelRunsOn(name, hostCpuFeatures()); }
};

// Every kernel built into this library, "scalar" first. The scalar kernel is plain C++ for any
// CPU and defines the bits; the others are faster forms for one instruction set each.
std::span<const FftKernel> fftKernels();

// The rule that picks a kernel among `kernels` (which hold "scalar") for `cpu`: the one named
// `forced` (may be null) if the CPU runs it, otherwise the fastest the CPU runs. Depends on
// nothing else, so that any CPU can be tried on any machine.
const FftKernel& chooseKernel(const CpuFeatures& cpu, std::span<const FftKernel> kernels,
                              const char* forced);

// The kernel fft() uses, chosen once per process by chooseKernel for this CPU among the built
// kernels, forced by the environment variable FSKDEMOD_KERNEL.
const FftKernel& fftKernel();

// The transforms with the given kernel, which the CPU must support. For tests and benchmarks.
// Like fft(), they take arrays at any address a Complex may have.
void fft(std::span<Complex> x, const FftKernel& kernel);
void fft(std::span<const Complex> in, std::span<Complex> out, const FftKernel& kernel);
void fftBitReversed(std::span<Complex> x, const FftKernel& kernel);

}  // namespace fsk
