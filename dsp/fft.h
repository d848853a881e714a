// In-place radix-2 decimation-in-frequency transform with recurrence-generated twiddles, and
// the table of kernels that can run its butterflies.
#pragma once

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

// One way of running the butterflies.
struct FftKernel {
    const char* name;
    void (*butterflies)(double* x, const FftPlan& plan);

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

// The transform with the given kernel, which the CPU must support. For tests and benchmarks.
// Like fft(), it takes x at any address a Complex may have.
void fft(std::span<Complex> x, const FftKernel& kernel);

}  // namespace fsk
