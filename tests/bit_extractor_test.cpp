// The bit extractor: which bit each accepted move gives, and the tone records it keeps.
#include <gtest/gtest.h>

#include <cmath>

#include "demod/demod.h"
#include "driver/state.h"
#include "tests/test_support.h"

using namespace fsk;

class BitExtractorTest : public testsupport::DemodTest {
  protected:
    void SetUp() override {
        DemodTest::SetUp();
        // Every bin j has magnitude j + 1 (a 3-4-5 triangle keeps hypot exact).
        fft_result.resize(FFT_SIZE);
        for (int j = 0; j < FFT_SIZE; ++j) {
            fft_result[j] = {0.6 * (j + 1), 0.8 * (j + 1)};
        }
    }
};

TEST_F(BitExtractorTest, MovesGiveBitsAndRecords) {
    const struct {
        int bit_before, dif, idx;
        int bit_after;
        bool mark_record;
    } cases[] = {
        {0, -21, 40, 1, true}, {1, 21, 61, 0, false}, {1, -4, 40, 1, true},  {1, 0, 40, 1, true},
        {0, 4, 61, 0, false},  {0, -25, 40, 1, true}, {1, 17, 61, 0, false}, {0, 0, 61, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.bit_before << " dif " << c.dif);
        mrkn = 1;
        spcn = 2;
        bit = static_cast<uint8_t>(c.bit_before);
        bin_dif = c.dif;
        bin_idx = c.idx;
        bin_val = 1000.0 + c.idx;
        extractBit();
        EXPECT_EQ(bit, c.bit_after);
        if (c.mark_record) {
            EXPECT_EQ(mrkn, 2);
            EXPECT_EQ(spcn, 2);
            EXPECT_EQ(mrke[1], bin_val);
            EXPECT_NEAR(mrkep[1], c.idx + 21 + 1, 1e-9);
        } else {
            EXPECT_EQ(mrkn, 1);
            EXPECT_EQ(spcn, 3);
            EXPECT_EQ(spce[2], bin_val);
            EXPECT_NEAR(spcep[2], c.idx - 21 + 1, 1e-9);
        }
    }
}

TEST_F(BitExtractorTest, FullRecordsStayUntouchedButTheBitMoves) {
    mrkn = 4;
    mrke[3] = 7.0;
    bit = 0;
    bin_dif = -21;
    bin_idx = 40;
    bin_val = 99.0;
    extractBit();
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(mrkn, 4);
    EXPECT_EQ(mrke[3], 7.0);
}

TEST_F(BitExtractorTest, OppositeBinsAtTheEdgesOfTheSearch) {
    // A mark on bin 250 reads bin 271, in the upper half.
    bit = 1;
    bin_dif = 0;
    bin_idx = 250;
    bin_val = 1.0;
    extractBit();
    EXPECT_NEAR(mrkep[0], 272.0, 1e-9);

    // A space below bin 21 wraps to the periodic image instead of reading before the array.
    bit = 0;
    bin_idx = 5;
    extractBit();
    EXPECT_NEAR(spcep[0], 5 - 21 + 512 + 1, 1e-9);
}
