// The faster forms of the ring, frame assembly, transform and tracker against their
// straightforward forms (tests/model.cpp): identical characters, identical state after every
// frame, and for the transform identical bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string_view>

#include "demod/engine.h"
#include "dsp/fft.h"
#include "dsp/frame.h"
#include "tests/model.h"
#include "tests/test_support.h"

using namespace fsk;

namespace {

// What a frame leaves behind that later frames or the output depend on.
struct Snapshot {
    char c;
    int32_t bin_pre, bin_idx, bin_dif, lst_adj, gradient_step, adj;
    double bin_val, lst_metric;
    uint8_t mrkn, spcn, bit;
    std::size_t ring_size;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    return os << "'" << s.c << "' bin_pre " << s.bin_pre << " bin_idx " << s.bin_idx << " bin_val "
              << s.bin_val << " adj " << s.adj << " lst_metric " << s.lst_metric << " ring "
              << s.ring_size;
}

Snapshot snap(char c, const Engine& e) {
    const CarrierTracker& t = e.tracker;
    const WindowSynchroniser& w = e.sync;
    const ToneRecords& r = e.extractor.records;
    return {c,         t.bin_pre,    t.bin_idx, t.bin_dif, w.lst_adj,       w.gradient_step, w.adj,
            t.bin_val, w.lst_metric, r.mrkn,    r.spcn,    e.extractor.bit, e.ring.size()};
}

template <typename Pass>
std::vector<Snapshot> run(const std::vector<int16_t>& samples, Pass pass) {
    Engine e;
    std::vector<Snapshot> out;
    for (std::size_t i = 0; i < samples.size(); i += FRAME_SAMPLES) {
        const std::size_t end = std::min(samples.size(), i + FRAME_SAMPLES);
        if (const auto c = pass(e, std::span<const int16_t>(samples.data() + i, end - i))) {
            out.push_back(snap(*c, e));
        }
    }
    return out;
}

void expectSameDecoding(const std::vector<int16_t>& samples) {
    const auto fast = run(samples, [](Engine& e, std::span<const int16_t> b) { return e.pass(b); });
    const auto slow = run(samples, model::pass);
    ASSERT_EQ(fast.size(), slow.size());
    for (std::size_t f = 0; f < fast.size(); ++f) {
        ASSERT_EQ(fast[f], slow[f]) << "frame " << f;
    }
}

std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

namespace {

// The transform inputs: windowed real frames with zero padding as the program makes them,
// windowed noise, complex values of every size from 2 to 1024, and exact extremes.
std::vector<std::vector<Complex>> transformInputs() {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::normal_distribution<double> gauss(0.0, 3000.0);
    std::vector<std::vector<Complex>> inputs;
    for (int i = 0; i < 50; ++i) {
        std::vector<Complex> frame(512, Complex{0, 0}), noise(512, Complex{0, 0});
        for (int n = 0; n < 480; ++n) {
            const float w = analysisWindow()[n];
            frame[n] = {static_cast<double>(static_cast<float>(sample(rng)) * w), 0.0};
            const auto v =
                static_cast<int16_t>(std::clamp(std::lround(gauss(rng)), -32768L, 32767L));
            noise[n] = {static_cast<double>(static_cast<float>(v) * w), 0.0};
        }
        inputs.push_back(frame);
        inputs.push_back(noise);
    }
    for (std::size_t n = 2; n <= 1024; n *= 2) {
        for (int i = 0; i < 3; ++i) {
            std::vector<Complex> x(n);
            for (auto& v : x)
                v = {static_cast<double>(sample(rng)), static_cast<double>(sample(rng))};
            inputs.push_back(x);
            for (auto& v : x)
                v = {gauss(rng), gauss(rng)};
            inputs.push_back(x);
        }
    }
    inputs.push_back(std::vector<Complex>(512, Complex{0, 0}));
    inputs.push_back(std::vector<Complex>(512, Complex{-32768, 0}));
    std::vector<Complex> impulse(512, Complex{0, 0});
    impulse[3] = {-0.0, 1.0};
    inputs.push_back(impulse);
    // Windowed frames whose spectra are flat (one impulse), periodic (impulse trains of every
    // period a power of two, so that whole stages see equal values) or tied in exact arithmetic
    // (two impulses m apart: |X[j]| = |X[j']| where j·m ≡ ±j'·m mod 512).
    for (std::size_t period = 1; period <= 512; period *= 2) {
        std::vector<Complex> train(512, Complex{0, 0});
        for (std::size_t n = period / 3; n < 480; n += period)
            train[n] = {static_cast<double>(static_cast<float>(sample(rng)) * analysisWindow()[n]),
                        0.0};
        inputs.push_back(train);
    }
    for (std::size_t m = 1; m <= 64; m += 7) {
        std::vector<Complex> pair(512, Complex{0, 0});
        const std::size_t at = static_cast<std::size_t>(sample(rng) & 255);
        pair[at] = {static_cast<double>(static_cast<float>(sample(rng)) * analysisWindow()[at]),
                    0.0};
        pair[at + m] = {
            static_cast<double>(static_cast<float>(sample(rng)) * analysisWindow()[at + m]), 0.0};
        inputs.push_back(pair);
    }
    return inputs;
}

// Every kernel the transform may have, built here or not: those that this architecture does
// not build or this CPU cannot run are reported as skipped, by name.
constexpr const char* kKernelNames[] = {"scalar", "sse2", "avx", "avx512", "avx512-256", "neon"};

class TransformKernel : public testing::TestWithParam<const char*> {};

}  // namespace

namespace {

// The index of the first value where a and b differ, or -1. Values compare as numbers, so a
// zero's sign is not compared: a kernel may skip a product by the twiddle 1 + 0i exactly, which
// leaves every value but the sign of a zero part as the product would, and no magnitude and no
// later nonzero value depends on that sign.
long firstDifference(std::span<const Complex> a, std::span<const Complex> b) {
    for (std::size_t j = 0; j < a.size(); ++j) {
        if (a[j].re != b[j].re || a[j].im != b[j].im)
            return static_cast<long>(j);
    }
    return -1;
}

}  // namespace

TEST_P(TransformKernel, GivesTheBitsOfTheStraightforwardTransform) {
    const FftKernel* kernel = nullptr;
    for (const FftKernel& k : fftKernels()) {
        if (std::string_view(k.name) == GetParam())
            kernel = &k;
    }
    if (kernel == nullptr)
        GTEST_SKIP() << "kernel " << GetParam() << " is not built for this architecture";
    if (!kernel->supported())
        GTEST_SKIP() << "this CPU cannot run kernel " << GetParam();
    const auto inputs = transformInputs();
    // The transform takes a Complex wherever one may lie: every multiple of its alignment
    // (8 bytes, as in a struct after a double) from a 64-byte boundary to the next, in place
    // and from another array.
    static_assert(alignof(Complex) == 8);
    constexpr std::size_t kMaxSize = 1024;
    std::vector<unsigned char> bytes(kMaxSize * sizeof(Complex) + 128);
    std::vector<unsigned char> source_bytes(kMaxSize * sizeof(Complex) + 128);
    const auto boundaryOf = [](std::vector<unsigned char>& v) {
        const auto address = reinterpret_cast<std::uintptr_t>(v.data());
        return v.data() + (64 - address % 64) % 64;
    };
    unsigned char* boundary = boundaryOf(bytes);
    unsigned char* source_boundary = boundaryOf(source_bytes);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_LE(inputs[i].size(), kMaxSize);
        auto slow = inputs[i];
        model::fft(slow);
        for (std::size_t offset = 0; offset < 64; offset += alignof(Complex)) {
            SCOPED_TRACE(testing::Message() << "input " << i << " of size " << slow.size() << ", "
                                            << offset << " bytes past a 64-byte boundary");
            Complex* at = std::uninitialized_copy(inputs[i].begin(), inputs[i].end(),
                                                  reinterpret_cast<Complex*>(boundary + offset)) -
                          inputs[i].size();
            std::span<Complex> fast(at, inputs[i].size());
            fft(fast, *kernel);
            ASSERT_EQ(firstDifference(fast, slow), -1) << "in place";

            Complex* from = std::uninitialized_copy(
                                inputs[i].begin(), inputs[i].end(),
                                reinterpret_cast<Complex*>(source_boundary + (64 - offset) % 64)) -
                            inputs[i].size();
            std::span<Complex> in(from, inputs[i].size());
            std::fill(fast.begin(), fast.end(), Complex{7.0, 7.0});
            fft(in, fast, *kernel);
            ASSERT_EQ(firstDifference(fast, slow), -1) << "out of place";
            ASSERT_EQ(firstDifference(in, inputs[i]), -1) << "the input changed";
        }
    }
}

// A kernel's forms of the windowing and of the tracker's squares against the plain formulas:
// every count of samples a frame may window (from 416 to 480, and short ones), and spectra
// whose largest square lies in every position of a block.
TEST_P(TransformKernel, WindowsAndSquaresAsTheBaselineDoes) {
    const FftKernel* kernel = nullptr;
    for (const FftKernel& k : fftKernels()) {
        if (std::string_view(k.name) == GetParam())
            kernel = &k;
    }
    if (kernel == nullptr || !kernel->supported())
        GTEST_SKIP() << "kernel " << GetParam() << " is not built here or this CPU cannot run it";
    if (kernel->window == nullptr && kernel->squares == nullptr)
        GTEST_SKIP() << "kernel " << GetParam() << " has the baseline forms";
    std::mt19937 rng(17);
    std::vector<int16_t> samples(FFT_SIZE + 1);
    for (auto& v : samples)
        v = static_cast<int16_t>(rng());
    samples[5] = -32768;
    samples[6] = 32767;
    const auto& w = analysisWindow();
    if (kernel->window != nullptr) {
        for (std::size_t count = 0; count <= FRAME_SAMPLES; ++count) {
            const std::size_t s = FRAME_SAMPLES - count;
            std::vector<Complex> out(FFT_SIZE + 1, Complex{7.0, 7.0});
            kernel->window(samples.data() + s % 3, w.data() + s, count, &out[s].re);
            for (std::size_t n = 0; n < out.size(); ++n) {
                const bool filled = n >= s && n < FRAME_SAMPLES;
                const float x = static_cast<float>(samples[n - s + s % 3]);
                const Complex want =
                    filled ? Complex{static_cast<double>(x * w[n]), 0.0} : Complex{7.0, 7.0};
                ASSERT_TRUE(out[n].re == want.re && out[n].im == want.im &&
                            !std::signbit(out[n].im))
                    << "count " << count << ", position " << n;
            }
        }
    }
    if (kernel->squares != nullptr) {
        std::normal_distribution<double> gauss(0.0, 1000.0);
        for (int round = 0; round < 64; ++round) {
            std::vector<Complex> x(SEARCH_BINS);
            for (auto& v : x)
                v = {gauss(rng), gauss(rng)};
            // A peak in a different lane of each block, a different one each round.
            for (int b = 0; b < SEARCH_BINS / 8; ++b)
                x[8 * b + (b + round) % 8] = {4000.0 + b, -3000.0};
            alignas(64) double square[SEARCH_BINS], block_max[SEARCH_BINS / 8];
            kernel->squares(&x[0].re, SEARCH_BINS / 8, square, block_max);
            for (int j = 0; j < SEARCH_BINS; ++j)
                ASSERT_EQ(square[j], x[j].re * x[j].re + x[j].im * x[j].im) << j;
            for (int b = 0; b < SEARCH_BINS / 8; ++b)
                ASSERT_EQ(block_max[b], *std::max_element(square + 8 * b, square + 8 * b + 8))
                    << "round " << round << ", block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Identity, TransformKernel, testing::ValuesIn(kKernelNames),
                         [](const testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Identity, EveryBuiltKernelIsTested) {
    for (const FftKernel& k : fftKernels()) {
        EXPECT_NE(std::find_if(std::begin(kKernelNames), std::end(kKernelNames),
                               [&](const char* n) { return std::string_view(n) == k.name; }),
                  std::end(kKernelNames))
            << k.name;
    }
}

TEST(Identity, TheTransformUsesASupportedKernel) {
    EXPECT_TRUE(fftKernel().supported()) << fftKernel().name;
    auto x = transformInputs()[0];
    auto slow = x;
    fft(x);
    model::fft(slow);
    EXPECT_EQ(firstDifference(x, slow), -1);
}

TEST(Identity, RingSpansActLikeSingleSamples) {
    std::mt19937 rng(5);
    SampleRing fast(1000), slow(1000);
    int16_t next = 0;
    for (int step = 0; step < 3000; ++step) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 2600)(rng);
        switch (rng() % 3) {
            case 0: {
                std::vector<int16_t> s(n);
                for (auto& v : s)
                    v = next++;
                fast.put(s.data(), n);
                for (auto v : s)
                    slow.put(v);
                break;
            }
            case 1: {
                std::vector<int16_t> got(n, -1);
                const std::size_t taken = fast.take(got.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    const bool had = !slow.empty();
                    const int16_t v = slow.get();
                    ASSERT_EQ(had, i < taken);
                    if (had) {
                        ASSERT_EQ(got[i], v);
                    }
                }
                break;
            }
            default: {
                const std::size_t dropped = fast.discard(n);
                std::size_t held = slow.size();
                for (std::size_t i = 0; i < n; ++i)
                    slow.get();
                ASSERT_EQ(dropped, std::min(n, held));
            }
        }
        ASSERT_EQ(fast.head, slow.head);
        ASSERT_EQ(fast.tail, slow.tail);
        ASSERT_EQ(fast.full, slow.full);
        ASSERT_EQ(fast.size(), slow.size());
    }
}

TEST(Identity, DecodingIsIdenticalOnCleanAndNoisySignals) {
    using testsupport::generate;
    const std::string bits = testsupport::kReferenceBits;
    expectSameDecoding(generate({"--bits", bits}));
    expectSameDecoding(generate({"--random", "300", "--seed", "4"}));
    for (const char* snr : {"20", "10", "6", "3", "0", "-3", "-10"}) {
        SCOPED_TRACE(snr);
        expectSameDecoding(generate({"--random", "300", "--seed", "8", "--snr", snr}));
    }
}

TEST(Identity, DecodingIsIdenticalWhileTheSynchroniserMovesBothWays) {
    using testsupport::generate;
    for (const char* lead : {"61", "137", "240", "300", "479", "13000"}) {
        SCOPED_TRACE(lead);
        expectSameDecoding(
            generate({"--random", "200", "--seed", "6", "--lead-in", lead, "--snr", "8"}));
    }
    // A steady mark: the space records never fill, so no synchroniser pass runs and the frames
    // stay on the block grid for 3000 symbols.
    expectSameDecoding(generate({"--bits", std::string(3000, '1')}));
}

TEST(Identity, DecodingIsIdenticalWithExactTiesAndExtremes) {
    using testsupport::generate;
    // An impulse at the start of every frame: every bin has exactly the same magnitude.
    std::vector<int16_t> impulses(480 * 40, 0);
    for (std::size_t i = 0; i < impulses.size(); i += 480)
        impulses[i] = 12345;
    std::vector<int16_t> square(480 * 40), alternating(480 * 40);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 24) % 2 ? 32767 : -32768;
        alternating[i] = i % 2 ? 32767 : -32768;
    }
    std::mt19937 rng(2);
    std::vector<int16_t> random(480 * 200);
    for (auto& v : random)
        v = static_cast<int16_t>(rng());
    // Two impulses m apart in every frame: |X[j]|² = a² + b² + 2ab·cos(2π·j·m/512), so bins j
    // and j' with j·m ≡ ±j'·m (mod 512) have equal magnitudes in exact arithmetic, and which of
    // them the tracker takes first is decided by the last bits of the transform.
    std::vector<int16_t> pairs(480 * 120, 0);
    for (std::size_t f = 0; f < 120; ++f) {
        const std::size_t at = 480 * f + rng() % 200, m = 1 + rng() % 40;
        pairs[at] = static_cast<int16_t>(rng() % 20000 - 10000);
        pairs[at + m] = static_cast<int16_t>(rng() % 20000 - 10000);
    }
    expectSameDecoding(pairs);
    expectSameDecoding(impulses);
    expectSameDecoding(square);
    expectSameDecoding(alternating);
    expectSameDecoding(random);
    expectSameDecoding(std::vector<int16_t>(480 * 10, 0));
    expectSameDecoding(std::vector<int16_t>(480 * 10, -32768));
    // Impulse trains: spectra with a peak every 512/period bins, all of one height.
    std::vector<int16_t> trains;
    for (std::size_t period : {8u, 16u, 32u, 64u}) {
        for (std::size_t i = 0; i < 480 * 4; i += period)
            trains.push_back(9000), trains.insert(trains.end(), period - 1, int16_t{0});
    }
    expectSameDecoding(
        concat({generate({"--random", "60", "--seed", "1"}), trains,
                generate({"--random", "60", "--seed", "3"}), impulses,
                generate({"--random", "60", "--seed", "2", "--mark", "70", "--space", "91"}),
                std::vector<int16_t>(1000, 0), random}));
}
