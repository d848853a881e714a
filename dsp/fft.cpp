// The spectrum transform: the twiddle tables of each size, built once by exactly the
// recurrence that defines them (one sine-and-cosine evaluation, then repeated products) and
// shared read-only; the choice of butterfly kernel; and the bit-reversal that puts the result
// in natural order.
#include "dsp/fft.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/fft_kernels.h"

#if defined(FSKDEMOD_FFT_X86)
#include <cpuid.h>
#endif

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

// The tables behind one FftPlan, which points into them.
struct Tables {
    std::vector<double> storage;  // cc, then nd, each from a 64-byte boundary
    std::vector<uint32_t> stage_start;
    std::vector<std::pair<uint32_t, uint32_t>> swaps;  // the bit-reversal permutation
    FftPlan plan;
};

// 64 bytes: one cache line, and one 512-bit register.
constexpr std::size_t kAlignDoubles = 8;

double* alignedIn(std::vector<double>& v, std::size_t offset) {
    const auto address = reinterpret_cast<std::uintptr_t>(v.data() + offset);
    const std::size_t skip = (64 - address % 64) % 64 / sizeof(double);
    return v.data() + offset + skip;
}

void build(Tables& t, uint32_t N) {
    const uint32_t m = static_cast<uint32_t>(std::countr_zero(N));
    // Twiddles: stages with k = N/2, N/4, …, 1 hold N − 1 of them; two doubles each.
    const std::size_t n = 2 * (static_cast<std::size_t>(N) - 1);
    const std::size_t span = (n + kAlignDoubles - 1) / kAlignDoubles * kAlignDoubles;
    t.storage.assign(2 * span + kAlignDoubles, 0.0);
    double* cc = alignedIn(t.storage, 0);
    double* nd = cc + span;

    // For a power of two, π/N in double is exactly the extended-precision quotient rounded.
    const double theta = std::numbers::pi / N;
    Complex phi{std::cos(theta), -std::sin(theta)};
    uint32_t index = 0;
    for (uint32_t k = N >> 1; k >= 1; k >>= 1) {
        phi = mul(phi, phi);
        t.stage_start.push_back(index);
        Complex T{1.0, 0.0};
        for (uint32_t l = 0; l < k; ++l, ++index) {
            cc[2 * index] = T.re;
            cc[2 * index + 1] = T.re;
            nd[2 * index] = -T.im;
            nd[2 * index + 1] = T.im;
            T = mul(T, phi);
        }
    }
    for (uint32_t a = 0; a < N; ++a) {
        const uint32_t b = bitReversed(a, N);
        if (b > a) {
            t.swaps.emplace_back(a, b);
        }
    }
    t.plan = FftPlan{N, m, cc, nd, t.stage_start.data()};
}

// Tables are built once per size, by whichever caller needs them first; every later caller,
// on any thread, only reads them.
const Tables& tablesFor(uint32_t N) {
    static std::array<std::once_flag, 32> once;
    static std::array<Tables, 32> tables;
    const int m = std::countr_zero(N);
    std::call_once(once[m], [&] { build(tables[m], N); });
    return tables[m];
}

#if defined(FSKDEMOD_FFT_X86)
CpuFeatures probe() {
    CpuFeatures cpu;
    // The probe may not be initialised yet if this first runs during static initialisation.
    // Its answers for AVX and AVX-512 include the operating system's saving of the registers.
    __builtin_cpu_init();
    cpu.sse2 = __builtin_cpu_supports("sse2") != 0;
    cpu.avx = __builtin_cpu_supports("avx") != 0;
    cpu.avx512f = __builtin_cpu_supports("avx512f") != 0;
    cpu.avx512vl = __builtin_cpu_supports("avx512vl") != 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return cpu;
    }
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
        cpu.vendor = CpuFeatures::Vendor::amd;
    } else if (std::memcmp(vendor, "GenuineIntel", 12) == 0) {
        cpu.vendor = CpuFeatures::Vendor::intel;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        cpu.family = (eax >> 8) & 0xF;
        if (cpu.family == 0xF) {
            cpu.family += (eax >> 20) & 0xFF;
        }
    }
    return cpu;
}
#elif defined(__aarch64__)
CpuFeatures probe() {
    CpuFeatures cpu;
    cpu.neon = true;  // part of every AArch64 CPU
    return cpu;
}
#else
CpuFeatures probe() {
    return {};
}
#endif

constexpr FftKernel kKernels[] = {
    {"scalar", kernels::scalar, nullptr, nullptr, nullptr},
#if defined(FSKDEMOD_FFT_X86)
    {"sse2", kernels::sse2, kernels::sse2Transform512, nullptr,
     nullptr},  // part of every x86-64 CPU
    {"avx", kernels::avx, kernels::avxTransform512, nullptr, nullptr},
    {"avx512", kernels::avx512, kernels::avx512Transform512, kernels::avx512Window,
     kernels::avx512Squares},
    {"avx512-256", kernels::avx512In256, nullptr, kernels::avx512Window, kernels::avx512Squares},
#endif
#if defined(FSKDEMOD_FFT_NEON)
    {"neon", kernels::neon, kernels::neonTransform512, nullptr,
     nullptr},  // part of every AArch64 CPU
#endif
};

const FftKernel* byName(std::span<const FftKernel> kernels, std::string_view name) {
    for (const FftKernel& k : kernels) {
        if (name == k.name) {
            return &k;
        }
    }
    return nullptr;
}

const FftKernel& choose() {
    return chooseKernel(hostCpuFeatures(), kKernels, std::getenv("FSKDEMOD_KERNEL"));
}

// out receives the spectrum of in; the two may be the same array.
void transform(const Complex* in, Complex* out, uint32_t N, const FftKernel& kernel) {
    if (N < 2) {
        if (N == 1 && in != out) {
            out[0] = in[0];
        }
        return;
    }
    static_assert(sizeof(Complex) == 2 * sizeof(double), "Complex is two packed doubles");
    const Tables& t = tablesFor(N);
    if (N == 512 && kernel.transform512 != nullptr) {
        kernel.transform512(&in[0].re, &out[0].re, t.plan);
        return;
    }
    if (in != out) {
        std::copy(in, in + N, out);
    }
    kernel.butterflies(&out[0].re, t.plan);
    for (const auto& [a, b] : t.swaps) {
        std::swap(out[a], out[b]);
    }
}

uint32_t sizeOf(std::span<const Complex> in, std::span<Complex> out) {
    if (in.size() != out.size()) {
        std::abort();  // a caller's bug, not a condition of the data
    }
    return static_cast<uint32_t>(in.size());
}

}  // namespace

const CpuFeatures& hostCpuFeatures() {
    static const CpuFeatures cpu = probe();
    return cpu;
}

// AMD's Zen 4 (family 19h; Zen 3 in the same family has no AVX-512) executes each 512-bit
// operation as two 256-bit halves: there the 256-bit form with AVX-512VL's 32 registers was
// measured about 10 % faster on the transform. On Intel's AVX-512 CPUs the 512-bit form is the
// faster (a Xeon: about 20 % on the transform, 13 % on a whole clean decode); later AMD
// families are treated like Intel's until measured otherwise (fskbench_micro's
// BM_TransformKernel cases compare the kernels on any machine).
bool splitsWideOperations(const CpuFeatures& cpu) {
    return cpu.vendor == CpuFeatures::Vendor::amd && cpu.family == 0x19;
}

bool kernelRunsOn(std::string_view kernel, const CpuFeatures& cpu) {
    if (kernel == "scalar") {
        return true;
    }
    if (kernel == "sse2") {
        return cpu.sse2;
    }
    if (kernel == "avx") {
        return cpu.avx;
    }
    if (kernel == "avx512" || kernel == "avx512-256") {
        return cpu.avx512f && cpu.avx512vl;
    }
    if (kernel == "neon") {
        return cpu.neon;
    }
    return false;
}

// The fastest kernel by instruction set and, where it matters, by CPU. A fixed rule rather
// than a timing at start-up: the choice is the same on every run, so a benchmark can say which
// kernel ran, and starting costs nothing. (The bits never depend on it.) A forced kernel that
// is unknown, not built or that this CPU lacks is ignored rather than reported: the program's
// output streams stay exactly as they are.
const FftKernel& chooseKernel(const CpuFeatures& cpu, std::span<const FftKernel> kernels,
                              const char* forced) {
    if (forced != nullptr) {
        const FftKernel* k = byName(kernels, forced);
        if (k != nullptr && kernelRunsOn(k->name, cpu)) {
            return *k;
        }
    }
    const bool split = splitsWideOperations(cpu);
    for (const char* name : {split ? "avx512-256" : "avx512", split ? "avx512" : "avx512-256",
                             "avx", "sse2", "neon"}) {
        const FftKernel* k = byName(kernels, name);
        if (k != nullptr && kernelRunsOn(name, cpu)) {
            return *k;
        }
    }
    const FftKernel* scalar = byName(kernels, "scalar");
    return scalar != nullptr ? *scalar : kernels.front();
}

std::span<const FftKernel> fftKernels() {
    return kKernels;
}

const FftKernel& fftKernel() {
    static const FftKernel& chosen = choose();
    return chosen;
}

void fft(std::span<Complex> x) {
    transform(x.data(), x.data(), static_cast<uint32_t>(x.size()), fftKernel());
}

void fftBitReversed(std::span<Complex> x) {
    fftBitReversed(x, fftKernel());
}

void fftBitReversed(std::span<Complex> x, const FftKernel& kernel) {
    const auto n = static_cast<uint32_t>(x.size());
    if (n < 2) {
        return;
    }
    kernel.butterflies(&x[0].re, tablesFor(n).plan);
}

uint32_t bitReversed(uint32_t i, uint32_t n) {
    return n < 2 ? 0 : reverseBits(i) >> (32 - std::countr_zero(n));
}

void fft(std::span<Complex> x, const FftKernel& kernel) {
    transform(x.data(), x.data(), static_cast<uint32_t>(x.size()), kernel);
}

void fft(std::span<const Complex> in, std::span<Complex> out) {
    transform(in.data(), out.data(), sizeOf(in, out), fftKernel());
}

void fft(std::span<const Complex> in, std::span<Complex> out, const FftKernel& kernel) {
    transform(in.data(), out.data(), sizeOf(in, out), kernel);
}

}  // namespace fsk
