// The window synchroniser: its step sequences, the single-precision fall test, freezing, and
// re-arming after a carrier loss.
#include <gtest/gtest.h>

#include <vector>

#include "demod/demod.h"
#include "driver/state.h"
#include "tests/test_support.h"

using namespace fsk;

class WindowSyncTest : public testsupport::DemodTest {
  protected:
    // Fills both tones' records so that the contrast metric is exactly `metric`, then runs a
    // pass and returns the adjustment it chose.
    int passWithMetric(double metric) {
        for (int i = 0; i < 4; ++i) {
            mrke[i] = metric / 4;
            mrkep[i] = 0.0;
            spce[i] = 0.0;
            spcep[i] = 0.0;
        }
        mrkn = 4;
        spcn = 4;
        windowSync();
        EXPECT_EQ(mrkn, 0);
        EXPECT_EQ(spcn, 0);
        return adj;
    }
};

TEST_F(WindowSyncTest, FallingMetricShrinksTheStepThenFreezes) {
    std::vector<int> moves;
    for (int pass = 0; pass < 10; ++pass) {
        moves.push_back(passWithMetric(-100.0 * pass));
    }
    EXPECT_EQ(moves, (std::vector<int>{64, -32, 22, -12, 10, -10, 10, 0, 0, 0}));
    EXPECT_EQ(lst_adj, 0);
    EXPECT_EQ(gradient_step, 0);
    EXPECT_EQ(sign_changes, 7);
}

TEST_F(WindowSyncTest, ConstantMetricMovesEarlierForEver) {
    std::vector<int> moves;
    for (int pass = 0; pass < 12; ++pass) {
        moves.push_back(passWithMetric(50.0));
    }
    std::vector<int> want(12, -64);
    want[0] = 64;
    EXPECT_EQ(moves, want);
    EXPECT_EQ(gradient_step, 64);
    EXPECT_EQ(sign_changes, 0);
}

TEST_F(WindowSyncTest, RisingMetricKeepsTheDirection) {
    EXPECT_EQ(passWithMetric(10), 64);
    EXPECT_EQ(passWithMetric(20), 64);
    EXPECT_EQ(passWithMetric(30), 64);
    EXPECT_EQ(passWithMetric(20), -32);  // fell: halve and turn
    EXPECT_EQ(passWithMetric(25), -32);  // rose while moving earlier: keep going earlier
}

TEST_F(WindowSyncTest, AFallTooSmallForSinglePrecisionIsNoFall) {
    EXPECT_EQ(passWithMetric(1e-300), 64);
    // 64 × g = -1e-300 is -0 in single precision: no fall, yet g < 0 still turns the move.
    EXPECT_EQ(passWithMetric(0.0), -64);
    EXPECT_EQ(gradient_step, 64);
    EXPECT_EQ(sign_changes, 0);
    // A fall of 1 while moving earlier is a real fall: half the step, the other way.
    EXPECT_EQ(passWithMetric(-1.0), 32);
    EXPECT_EQ(sign_changes, 1);
}

TEST_F(WindowSyncTest, CarrierLossReArmsForAFirstPass) {
    passWithMetric(10);
    passWithMetric(0);
    EXPECT_EQ(adj, -32);
    fft_result.assign(FFT_SIZE, Complex{0, 0});
    EXPECT_FALSE(carrierTracking());
    EXPECT_EQ(passWithMetric(-500), 64);
    EXPECT_EQ(lst_metric, -500);
}
