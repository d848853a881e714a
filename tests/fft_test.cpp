// The transform: exact results where rounding cannot enter, and agreement with a direct DFT.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "tests/model.h"

using fsk::chooseKernel;
using fsk::Complex;
using fsk::CpuFeatures;
using fsk::fft;
using fsk::FftKernel;
using fsk::fftKernel;
using fsk::fftKernels;
using fsk::hostCpuFeatures;

namespace {

std::vector<Complex> directDft(const std::vector<Complex>& x) {
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        long double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const long double a =
                -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((j * t) % n) / n;
            re += x[t].re * std::cos(a) - x[t].im * std::sin(a);
            im += x[t].re * std::sin(a) + x[t].im * std::cos(a);
        }
        out[j] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

}  // namespace

TEST(Fft, ImpulseGivesExactlyOneEverywhere) {
    std::vector<Complex> x(512, Complex{0, 0});
    x[0] = {1, 0};
    fft(x);
    for (int j = 0; j < 512; ++j) {
        ASSERT_EQ(x[j].re, 1.0) << j;
        ASSERT_EQ(x[j].im, 0.0) << j;
    }
}

TEST(Fft, ConstantGivesExactDcAndExactZeros) {
    std::vector<Complex> x(512, Complex{1, 0});
    fft(x);
    EXPECT_EQ(x[0].re, 512.0);
    EXPECT_EQ(x[0].im, 0.0);
    for (int j = 1; j < 512; ++j) {
        ASSERT_EQ(x[j].re, 0.0) << j;
        ASSERT_EQ(x[j].im, 0.0) << j;
    }
}

TEST(Fft, ToneLandsInItsBinInNaturalOrder) {
    std::vector<Complex> expo(512), cosine(512);
    for (int t = 0; t < 512; ++t) {
        const double a = 2 * std::numbers::pi * t / 512;
        expo[t] = {std::cos(5 * a), std::sin(5 * a)};
        cosine[t] = {std::cos(40 * a), 0.0};
    }
    fft(expo);
    fft(cosine);
    for (int j = 0; j < 512; ++j) {
        const double me = std::hypot(expo[j].re, expo[j].im);
        const double mc = std::hypot(cosine[j].re, cosine[j].im);
        ASSERT_NEAR(me, j == 5 ? 512.0 : 0.0, 1e-9) << j;
        ASSERT_NEAR(mc, (j == 40 || j == 472) ? 256.0 : 0.0, 1e-9) << j;
    }
}

TEST(Fft, AgreesWithADirectDftForSeveralSizes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (std::size_t n : {2u, 4u, 8u, 64u, 512u}) {
        std::vector<Complex> x(n);
        for (auto& v : x)
            v = {u(rng), u(rng)};
        const auto want = directDft(x);
        fft(x);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_NEAR(x[j].re, want[j].re, 1e-11 * n) << "n=" << n << " j=" << j;
            ASSERT_NEAR(x[j].im, want[j].im, 1e-11 * n) << "n=" << n << " j=" << j;
        }
    }
}

// Without the reordering: the very bits of the ordered transform, each at its bit-reversed
// index (8 has pairs to swap and fixed points; 512 has its own kernel in order), on every
// kernel this CPU runs.
TEST(Fft, BitReversedOrderHoldsTheSameBits) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const FftKernel& kernel : fftKernels()) {
        if (!kernel.supported())
            continue;
        for (std::size_t n : {2u, 8u, 512u, 8192u}) {
            SCOPED_TRACE(testing::Message() << kernel.name << ", n=" << n);
            std::vector<Complex> x(n);
            for (auto& v : x)
                v = {u(rng), u(rng)};
            std::vector<Complex> ordered = x;
            fft(ordered, kernel);
            fsk::fftBitReversed(x, kernel);
            const int bits = std::countr_zero(n);
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t r = 0;
                for (int b = 0; b < bits; ++b) {
                    r |= ((i >> b) & 1u) << (bits - 1 - b);
                }
                ASSERT_EQ(fsk::bitReversed(static_cast<uint32_t>(i), static_cast<uint32_t>(n)), r);
                ASSERT_EQ(std::memcmp(&x[i], &ordered[r], sizeof(Complex)), 0) << "i=" << i;
            }
        }
    }
}

TEST(Fft, SizesZeroAndOneAreLeftUnchanged) {
    std::vector<Complex> empty;
    fft(empty);
    EXPECT_TRUE(empty.empty());
    std::vector<Complex> one{{3.5, -2.25}};
    fft(one);
    EXPECT_EQ(one[0].re, 3.5);
    EXPECT_EQ(one[0].im, -2.25);
}

// The tables of each size are built on first use and shared: threads that meet a size for the
// first time together, and that run other sizes meanwhile, must all get exact results.
TEST(Fft, ThreadsSharingTheTablesGetExactResults) {
    // Sizes no other test uses, so that their tables are first built here, by the threads.
    const std::vector<std::size_t> sizes{4096, 512, 2048, 8192, 512, 16384};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<std::vector<Complex>> inputs, wants;
    for (std::size_t n : sizes) {
        std::vector<Complex> x(n);
        for (auto& v : x)
            v = {u(rng), u(rng)};
        inputs.push_back(x);
        model::fft(x);
        wants.push_back(x);
    }
    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < sizes.size(); ++i) {
                    const std::size_t c = (i + t) % sizes.size();
                    auto x = inputs[c];
                    fft(x);
                    mismatches[t] +=
                        std::memcmp(x.data(), wants[c].data(), x.size() * sizeof(Complex)) != 0;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The choice of kernel is a rule of the CPU's features alone: each kind of CPU gets the kernel
// measured fastest there, and a kernel forced by name is taken only if the CPU runs it.
TEST(Fft, KernelChosenByTheCpusFeatures) {
    using V = CpuFeatures::Vendor;
    // Every kernel of every architecture, as if all were built.
    constexpr FftKernel all[] = {{"scalar", nullptr, nullptr, nullptr, nullptr},
                                 {"sse2", nullptr, nullptr, nullptr, nullptr},
                                 {"avx", nullptr, nullptr, nullptr, nullptr},
                                 {"avx512", nullptr, nullptr, nullptr, nullptr},
                                 {"avx512-256", nullptr, nullptr, nullptr, nullptr},
                                 {"neon", nullptr, nullptr, nullptr, nullptr}};
    const CpuFeatures intel512{V::intel, 6, true, true, true, true, false};
    const CpuFeatures zen4{V::amd, 0x19, true, true, true, true, false};
    const CpuFeatures zen3{V::amd, 0x19, true, true, false, false, false};
    const CpuFeatures zen5{V::amd, 0x1A, true, true, true, true, false};
    const CpuFeatures avx_only{V::intel, 6, true, true, false, false, false};
    const CpuFeatures no_vl{V::intel, 6, true, true, true, false, false};
    const CpuFeatures sse2_only{V::amd, 0x10, true, false, false, false, false};
    const CpuFeatures arm64{V::other, 0, false, false, false, false, true};
    const CpuFeatures nothing{};
    const struct {
        const char* name;
        const CpuFeatures& cpu;
        const char* forced;
        const char* kernel;
    } cases[] = {
        {"Intel with AVX-512", intel512, nullptr, "avx512"},
        {"AMD 19h with AVX-512 (Zen 4)", zen4, nullptr, "avx512-256"},
        {"AMD 19h without AVX-512 (Zen 3)", zen3, nullptr, "avx"},
        {"AMD 1Ah with AVX-512", zen5, nullptr, "avx512"},
        {"AVX only", avx_only, nullptr, "avx"},
        {"AVX-512F without VL", no_vl, nullptr, "avx"},
        {"SSE2 only", sse2_only, nullptr, "sse2"},
        {"ARM64", arm64, nullptr, "neon"},
        {"nothing known", nothing, nullptr, "scalar"},
        {"forced scalar", intel512, "scalar", "scalar"},
        {"forced 512-bit form on Zen 4", zen4, "avx512", "avx512"},
        {"forced 256-bit form on Intel", intel512, "avx512-256", "avx512-256"},
        {"forced AVX-512 on AVX only", avx_only, "avx512", "avx"},
        {"forced AVX-512 on Zen 3", zen3, "avx512-256", "avx"},
        {"forced AVX on SSE2 only", sse2_only, "avx", "sse2"},
        {"forced NEON on x86", intel512, "neon", "avx512"},
        {"forced SSE2 on ARM64", arm64, "sse2", "neon"},
        {"forced unknown name", avx_only, "no-such-kernel", "avx"},
        {"forced empty name", sse2_only, "", "sse2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(chooseKernel(c.cpu, all, c.forced).name, c.kernel);
    }

    // Among the kernels built, as in a build with only the scalar one: a CPU's fastest that is
    // not built gives way to the fastest that is.
    const std::span<const FftKernel> scalar_only(all, 1);
    EXPECT_STREQ(chooseKernel(intel512, scalar_only, nullptr).name, "scalar");
    EXPECT_STREQ(chooseKernel(intel512, scalar_only, "avx512").name, "scalar");
    const FftKernel x86[] = {all[0], all[1], all[2], all[3], all[4]};
    EXPECT_STREQ(chooseKernel(arm64, x86, nullptr).name, "scalar");
    EXPECT_STREQ(chooseKernel(zen4, std::span(x86, 4), nullptr).name, "avx512");

    // This machine's choice is one it runs, by the same rule.
    EXPECT_STREQ(
        fftKernel().name,
        chooseKernel(hostCpuFeatures(), fftKernels(), std::getenv("FSKDEMOD_KERNEL")).name);
    EXPECT_TRUE(fftKernel().supported());
}
