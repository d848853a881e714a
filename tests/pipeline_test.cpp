// Every stage together, in process: reference signals decoded exactly, steady tones, noise,
// and a ring that fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "demod/engine.h"
#include "tests/test_support.h"

using testsupport::decode;
using testsupport::generate;
using testsupport::kReferenceBits;

class PipelineTest : public ::testing::Test {};

TEST_F(PipelineTest, ReferenceSignalDecodesExactly) {
    const std::string want = testsupport::referenceOutput();
    EXPECT_EQ(decode(generate({"--bits", kReferenceBits})), want);
}

TEST_F(PipelineTest, ReferenceSignalDecodesExactlyWithSymbolsOffsetFromBlocks) {
    const std::string want = testsupport::referenceOutput();
    EXPECT_EQ(decode(generate({"--bits", kReferenceBits, "--lead-in", "150"})), want);
}

TEST_F(PipelineTest, SteadyTones) {
    const struct {
        const char* bins;
        const char* want;
    } cases[] = {
        {"40", ".1111"},   // far from the initial reference: one frame to find it
        {"22", "00000"},   // 23 bins above the initial reference: a shift up from the start
        {"2.9", "11111"},  // within the drift window of the initial reference
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bins);
        EXPECT_EQ(decode(generate({"--bits", "11111", "--mark", c.bins})), c.want);
    }
}

TEST_F(PipelineTest, SilenceNeverLocks) {
    fsk::Demodulator demod;
    EXPECT_EQ(demod.decode(std::vector<int16_t>(480 * 6, 0)), "......");
    EXPECT_EQ(fsk::engineOf(demod).tracker.bin_pre, 0);
}

TEST_F(PipelineTest, ModerateNoiseCostsFewBits) {
    const std::string clean = decode(generate({"--random", "400", "--seed", "3"}));
    const std::string noisy = decode(generate({"--random", "400", "--seed", "3", "--snr", "3"}));
    ASSERT_EQ(noisy.size(), clean.size());
    const auto errors = std::inner_product(clean.begin(), clean.end(), noisy.begin(), 0,
                                           std::plus<>(), std::not_equal_to<>());
    EXPECT_LT(errors, 20) << clean << "\n" << noisy;
}

// A synchroniser that finds the contrast exactly unchanged moves the frame boundary 64 samples
// earlier at every pass, and every such move leaves 64 more samples in the ring. Here every
// frame is moved so: the ring fills, then drops its oldest samples, while each block of 480
// samples still gives exactly one character and the ring holds exactly the newest samples.
TEST_F(PipelineTest, FramesKeepMovingEarlierUntilTheRingOverwrites) {
    const auto signal = generate({"--random", "1200", "--seed", "12"});
    fsk::Engine e;
    std::string out;
    // Once full, each frame leaves the ring 416 short of full: it drops its oldest samples.
    const std::size_t full_after_frame = fsk::RING_CAPACITY - (fsk::FRAME_SAMPLES - 64);
    bool was_full = false;
    for (std::size_t i = 0; i < signal.size(); i += fsk::FRAME_SAMPLES) {
        e.sync.adj = -64;
        const auto c = e.pass({signal.data() + i, fsk::FRAME_SAMPLES});
        ASSERT_TRUE(c.has_value());
        ASSERT_LE(e.ring.size(), static_cast<std::size_t>(fsk::RING_CAPACITY));
        ASSERT_LE(e.ring.size(), full_after_frame);
        was_full = was_full || e.ring.size() == full_after_frame;
        out += *c;
    }
    EXPECT_TRUE(was_full);
    EXPECT_EQ(out.size(), signal.size() / fsk::FRAME_SAMPLES);
    EXPECT_EQ(out.find_first_not_of(".01"), std::string::npos);
    // What the ring holds now are the newest samples, in order.
    const std::size_t held = e.ring.size();
    std::vector<int16_t> rest(held);
    ASSERT_EQ(e.ring.take(rest.data(), held), held);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), signal.end() - static_cast<long>(held)));
}
