// Analysis window and frame assembly: coefficients, windowing in single precision, zero
// padding, and the alignment moves in both directions.
#include "dsp/frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace fsk;

// Every coefficient, as a bit pattern, against a table computed apart from this code
// (tests/data/window_bits.txt): a coefficient rounded any other way changes its bits.
TEST(Window, EveryCoefficientHasItsExactBits) {
    std::ifstream in(std::string(TEST_DATA_DIR) + "/window_bits.txt");
    ASSERT_TRUE(in) << "cannot open window_bits.txt";
    std::vector<uint32_t> want;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' carry no data; other lines hold any number of
        // hex words separated by spaces.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string hex;
        while (words >> hex) {
            want.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
        }
    }
    // Stops here on a short table, since the loop below reads want[0] to want[511].
    ASSERT_EQ(want.size(), 512u);
    const auto& window = analysisWindow();
    for (int n = 0; n < 512; ++n) {
        ASSERT_EQ(std::bit_cast<uint32_t>(window[n]), want[n]) << "n=" << n;
    }
}

// The values fit 0.5 - 0.5 * cos(2π(n + 256) / 1024): n = 0 gives 0.5, n = 128 gives 0.8535 and n
// = 256 the peak of 1.
TEST(Window, CoefficientsAreTheMiddleHalfOfAHannWindow) {
    const struct {
        int n;
        float w;
    } cases[] = {{0, 0.5f},          {1, 0.50306797f}, {511, 0.50306797f}, {128, 0.85355341f},
                 {384, 0.85355341f}, {256, 1.0f},      {479, 0.60055232f}};
    for (const auto& c : cases) {
        EXPECT_EQ(windowCoefficient(c.n), c.w) << "n=" << c.n;
    }
    // Mirror pairs about the peak at 256. d stops at 255 because 256 + 256 is past the last index,
    // so index 0 has no partner.
    for (int d = 1; d < 256; ++d) {
        ASSERT_EQ(windowCoefficient(256 + d), windowCoefficient(256 - d)) << "d=" << d;
    }
}

// Each test gets a new fixture. Within a test, the ring's leftover samples, adj and the last frame
// in signal carry over from one assemble() to the next.
class FrameTest : public ::testing::Test {
  protected:
    void putSamples(int count, int16_t first, int16_t step = 1) {
        for (int i = 0; i < count; ++i) {
            ring.put(static_cast<int16_t>(first + i * step));
        }
    }
    void assemble() { applyWindow(ring, window, adj, signal); }
    // The product is rounded to float before it is widened. A product taken in double would differ
    // in its low bits and fail the exact comparisons.
    double windowed(int16_t x, int n) const {
        return static_cast<double>(static_cast<float>(x) * window[n]);
    }

    SampleRing ring{RING_CAPACITY};
    std::span<const float> window{analysisWindow()};
    std::vector<Complex> signal = std::vector<Complex>(FFT_SIZE, Complex{0.0, 0.0});
    int32_t adj = 0;
};

// A step of 0 makes all samples 1000, so the output shows the window itself: 1000 * 0.5 = 500 at n
// = 0.
TEST_F(FrameTest, ConstantFrameIsWindowedAndPadded) {
    putSamples(500, 1000, 0);
    assemble();
    EXPECT_EQ(ring.size(), 20u);  // exactly one frame consumed
    EXPECT_EQ(signal[0].re, 500.0);
    EXPECT_EQ(signal[256].re, 1000.0);
    EXPECT_EQ(signal[479].re, static_cast<double>(1000.0f * 0.60055232f));
    for (int n = 0; n < 512; ++n) {
        ASSERT_EQ(signal[n].im, 0.0);
    }
    for (int n = 480; n < 512; ++n) {
        ASSERT_EQ(signal[n].re, 0.0);
    }
}

// The ramp 1 to 480 makes a sample's value its position. Skipping 64 puts 65 at n = 0 and leaves
// 416 samples, so zeros fill the frame from n = 416.
TEST_F(FrameTest, PositiveAdjustmentSkipsSamplesAndRunsTheRingDry) {
    putSamples(480, 1);
    adj = 64;
    assemble();
    EXPECT_EQ(adj, 0);
    EXPECT_TRUE(ring.empty());
    for (int n = 0; n < 416; ++n) {
        ASSERT_EQ(signal[n].re, windowed(static_cast<int16_t>(65 + n), n)) << n;
    }
    for (int n = 416; n < 512; ++n) {
        ASSERT_EQ(signal[n].re, 0.0) << n;
    }
}

TEST_F(FrameTest, PositiveAdjustmentWithSamplesToSpareMovesLaterFrames) {
    putSamples(480 + 100, 1);
    adj = 64;
    assemble();
    EXPECT_EQ(ring.size(), 36u);  // 64 skipped, 480 used
    EXPECT_EQ(signal[479].re, windowed(64 + 480, 479));
}

// A move of -64 fills the first 64 places from places 448 to 511 of the previous frame, as already
// windowed: 32 samples, then 32 zeros of padding. It takes 416 new samples and leaves 64 in the
// ring.
TEST_F(FrameTest, NegativeAdjustmentsRepeatThePreviousFrameTail) {
    putSamples(480, 1);
    assemble();
    // Copied because the next assemble() overwrites signal.
    const std::vector<Complex> previous = signal;

    putSamples(480, 1000);
    adj = -64;
    assemble();
    EXPECT_EQ(adj, 0);
    EXPECT_EQ(ring.size(), 64u);
    for (int n = 0; n < 32; ++n) {
        ASSERT_EQ(signal[n].re, previous[448 + n].re) << n;
        ASSERT_NE(signal[n].re, 0.0);
    }
    for (int n = 32; n < 64; ++n) {
        ASSERT_EQ(signal[n].re, 0.0) << n;
    }
    for (int n = 64; n < 480; ++n) {
        ASSERT_EQ(signal[n].re, windowed(static_cast<int16_t>(1000 + n - 64), n)) << n;
    }

    // A small move earlier takes only zeros from the previous padding.
    adj = -16;
    putSamples(480, 5);
    // 64 left over plus 480 new make 544; the frame takes 480 - 16 = 464 of them.
    const std::size_t held = ring.size();
    assemble();
    EXPECT_EQ(held - ring.size(), 464u);
    for (int n = 0; n < 16; ++n) {
        ASSERT_EQ(signal[n].re, 0.0);
    }
    // The 64 samples left over from the previous move come first.
    EXPECT_EQ(signal[16].re, windowed(1000 + 416, 16));
}
