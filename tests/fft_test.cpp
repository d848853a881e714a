// The transform: exact results where rounding cannot enter, and agreement with a direct DFT.
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "tests/model.h"

using fsk::Complex;
using fsk::fft;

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
