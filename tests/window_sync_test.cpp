// The window synchroniser: its step sequences, the single-precision fall test, freezing, and
// re-arming after a carrier loss.
#include <gtest/gtest.h>

#include <vector>

#include "demod/stages.h"

using namespace fsk;

class WindowSyncTest : public ::testing::Test {
  protected:
    // Fills both tones' records so that the contrast metric is exactly `metric`, then runs a
    // pass and returns the adjustment it chose.
    int passWithMetric(double metric) {
        for (int i = 0; i < 4; ++i) {
            r.mrke[i] = metric / 4;
            r.mrkep[i] = 0.0;
            r.spce[i] = 0.0;
            r.spcep[i] = 0.0;
        }
        return runPass();
    }
    int runPass() {
        r.mrkn = 4;
        r.spcn = 4;
        sync.windowSync(r);
        EXPECT_EQ(r.mrkn, 0);
        EXPECT_EQ(r.spcn, 0);
        return sync.adj;
    }

    WindowSynchroniser sync;
    ToneRecords r;
    int32_t& lst_adj = sync.lst_adj;
    int32_t& gradient_step = sync.gradient_step;
    int32_t& sign_changes = sync.sign_changes;
    double& lst_metric = sync.lst_metric;
    int32_t& adj = sync.adj;
};

// The contrast sums every record: each tone's accepted magnitude above its opposite one.
TEST_F(WindowSyncTest, ContrastCountsAllFourRecordArrays) {
    const double mrke[] = {10, 20, 30, 40}, mrkep[] = {1, 2, 3, 4};
    const double spce[] = {100, 200, 300, 400}, spcep[] = {7, 11, 13, 17};
    for (int i = 0; i < 4; ++i) {
        r.mrke[i] = mrke[i];
        r.mrkep[i] = mrkep[i];
        r.spce[i] = spce[i];
        r.spcep[i] = spcep[i];
    }
    EXPECT_EQ(runPass(), 64);
    EXPECT_EQ(lst_metric, (1000.0 - 48.0) + (100.0 - 10.0));

    // Only the opposite magnitudes grow: the contrast falls, so the step halves and turns.
    for (int i = 0; i < 4; ++i) {
        r.mrkep[i] += 1.0;
        r.spcep[i] += 1.0;
    }
    EXPECT_EQ(runPass(), -32);
    EXPECT_EQ(lst_metric, 1042.0 - 8.0);
    EXPECT_EQ(sign_changes, 1);
}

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
    const std::vector<Complex> silence(FFT_SIZE, Complex{0, 0});
    CarrierTracker tracker;
    tracker.bin_pre = 40;
    EXPECT_FALSE(tracker.carrierTracking(silence, sync, r));
    EXPECT_EQ(passWithMetric(-500), 64);
    EXPECT_EQ(lst_metric, -500);
}
