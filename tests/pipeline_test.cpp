// Every stage together, in process: reference signals decoded exactly, steady tones, noise,
// and the state restore that the other tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "driver/loop.h"
#include "driver/state.h"
#include "tests/test_support.h"

using testsupport::decode;
using testsupport::generate;
using testsupport::kReferenceBits;

class PipelineTest : public testsupport::DemodTest {};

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
        testsupport::restart();
        EXPECT_EQ(decode(generate({"--bits", "11111", "--mark", c.bins})), c.want);
    }
}

TEST_F(PipelineTest, SilenceNeverLocks) {
    EXPECT_EQ(decode(std::vector<int16_t>(480 * 6, 0)), "......");
    EXPECT_EQ(fsk::bin_pre, 0);
}

TEST_F(PipelineTest, ModerateNoiseCostsFewBits) {
    const std::string clean = decode(generate({"--random", "400", "--seed", "3"}));
    testsupport::restart();
    const std::string noisy = decode(generate({"--random", "400", "--seed", "3", "--snr", "3"}));
    ASSERT_EQ(noisy.size(), clean.size());
    const auto errors = std::inner_product(clean.begin(), clean.end(), noisy.begin(), 0,
                                           std::plus<>(), std::not_equal_to<>());
    EXPECT_LT(errors, 20) << clean << "\n" << noisy;
}

TEST_F(PipelineTest, RestoreLeavesNoTraceOfAnEarlierSignal) {
    const auto a = generate({"--bits", kReferenceBits, "--lead-in", "300"});
    const std::string fresh = decode(a);

    testsupport::restart();
    decode(generate({"--random", "300", "--snr", "3", "--mark", "70", "--space", "91"}));
    testsupport::restart();
    EXPECT_EQ(decode(a), fresh);
}

// A synchroniser that finds the contrast exactly unchanged moves the frame boundary 64 samples
// earlier at every pass, and every such move leaves 64 more samples in the ring. Here every
// frame is moved so: the ring fills, then drops its oldest samples, while each block of 480
// samples still gives exactly one character and the ring holds exactly the newest samples.
TEST_F(PipelineTest, FramesKeepMovingEarlierUntilTheRingOverwrites) {
    const auto signal = generate({"--random", "1200", "--seed", "12"});
    std::string out;
    bool was_full = false;
    for (std::size_t i = 0; i < signal.size(); i += fsk::FRAME_SAMPLES) {
        fsk::ring->put(signal.data() + i, fsk::FRAME_SAMPLES);
        ASSERT_LE(fsk::ring->size(), static_cast<std::size_t>(fsk::RING_CAPACITY));
        was_full = was_full || fsk::ring->full;
        fsk::adj = -64;
        out += fsk::processFrame();
    }
    EXPECT_TRUE(was_full);
    EXPECT_EQ(out.size(), signal.size() / fsk::FRAME_SAMPLES);
    EXPECT_EQ(out.find_first_not_of(".01"), std::string::npos);
    // What the ring holds now are the newest samples, in order.
    const std::size_t held = fsk::ring->size();
    std::vector<int16_t> rest(held);
    ASSERT_EQ(fsk::ring->take(rest.data(), held), held);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), signal.end() - static_cast<long>(held)));
}
