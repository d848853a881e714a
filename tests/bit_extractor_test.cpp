// The bit extractor: which bit each accepted move gives, and the tone records it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "demod/stages.h"

using namespace fsk;

class BitExtractorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every bin j has magnitude j + 1 (a 3-4-5 triangle keeps hypot exact).
        fft_result.resize(FFT_SIZE);
        for (int j = 0; j < FFT_SIZE; ++j) {
            fft_result[j] = {0.6 * (j + 1), 0.8 * (j + 1)};
        }
    }
    std::optional<double> extractBit() { return extractor.extractBit(tracker, fft_result); }

    std::vector<Complex> fft_result;
    CarrierTracker tracker;
    BitExtractor extractor;
    int32_t& bin_idx = tracker.bin_idx;
    int32_t& bin_dif = tracker.bin_dif;
    double& bin_val = tracker.bin_val;
    uint8_t& bit = extractor.bit;
    ToneRecords& r = extractor.records;
};

TEST_F(BitExtractorTest, MovesGiveBitsAndRecords) {
    const struct {
        int bit_before, dif, idx;
        int bit_after;
        bool mark_record;
    } cases[] = {
        {0, -21, 40, 1, true},
        {1, 21, 61, 0, false},
        {1, -4, 40, 1, true},
        {1, 0, 40, 1, true},
        {0, 4, 61, 0, false},
        {0, -25, 40, 1, true},
        {1, 17, 61, 0, false},
        {0, 0, 61, 0, false},
        // The drift limit from both sides, with both previous bits.
        {0, -4, 61, 0, false},
        {1, 4, 40, 1, true},
        {0, -5, 40, 1, true},
        {1, 5, 61, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.bit_before << " dif " << c.dif);
        r.mrkn = 1;
        r.spcn = 2;
        bit = static_cast<uint8_t>(c.bit_before);
        bin_dif = c.dif;
        bin_idx = c.idx;
        bin_val = 1000.0 + c.idx;
        const auto opposite = extractBit();
        EXPECT_EQ(bit, c.bit_after);
        ASSERT_TRUE(opposite.has_value());
        if (c.mark_record) {
            EXPECT_EQ(r.mrkn, 2);
            EXPECT_EQ(r.spcn, 2);
            EXPECT_EQ(r.mrke[1], bin_val);
            EXPECT_NEAR(r.mrkep[1], c.idx + 21 + 1, 1e-9);
            EXPECT_EQ(*opposite, r.mrkep[1]);
        } else {
            EXPECT_EQ(r.mrkn, 1);
            EXPECT_EQ(r.spcn, 3);
            EXPECT_EQ(r.spce[2], bin_val);
            EXPECT_NEAR(r.spcep[2], c.idx - 21 + 1, 1e-9);
            EXPECT_EQ(*opposite, r.spcep[2]);
        }
    }
}

// A fifth record of either tone is not kept: its count, its values and the other tone's
// records stay, while the bit still follows the move.
TEST_F(BitExtractorTest, FullRecordsStayUntouchedButTheBitMoves) {
    const struct {
        const char* name;
        int bit_before, dif, idx;
    } cases[] = {
        {"fifth mark", 0, -21, 40},
        {"fifth space", 1, 21, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mark = c.dif < 0;
        r = ToneRecords{};
        (mark ? r.mrkn : r.spcn) = 4;
        for (int i = 0; i < TONE_RECORDS; ++i) {
            r.mrke[i] = r.mrkep[i] = 10.0 + i;
            r.spce[i] = r.spcep[i] = 20.0 + i;
        }
        const ToneRecords before = r;
        bit = static_cast<uint8_t>(c.bit_before);
        bin_dif = c.dif;
        bin_idx = c.idx;
        bin_val = 99.0;
        EXPECT_FALSE(extractBit().has_value());
        EXPECT_EQ(bit, mark ? 1 : 0);
        EXPECT_EQ(r.mrkn, before.mrkn);
        EXPECT_EQ(r.spcn, before.spcn);
        for (int i = 0; i < TONE_RECORDS; ++i) {
            EXPECT_EQ(r.mrke[i], before.mrke[i]);
            EXPECT_EQ(r.mrkep[i], before.mrkep[i]);
            EXPECT_EQ(r.spce[i], before.spce[i]);
            EXPECT_EQ(r.spcep[i], before.spcep[i]);
        }
    }
}

TEST_F(BitExtractorTest, OppositeBinsAtTheEdgesOfTheSearch) {
    // A mark on bin 250 reads bin 271, in the upper half.
    bit = 1;
    bin_dif = 0;
    bin_idx = 250;
    bin_val = 1.0;
    extractBit();
    EXPECT_NEAR(r.mrkep[0], 272.0, 1e-9);

    // A space below bin 21 wraps to the periodic image instead of reading before the array.
    bit = 0;
    bin_idx = 5;
    extractBit();
    EXPECT_NEAR(r.spcep[0], 5 - 21 + 512 + 1, 1e-9);
}
