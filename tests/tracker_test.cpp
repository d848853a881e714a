// The carrier tracker on hand-made spectra: acceptance windows, the tries, ties, bin 0, and
// what a loss resets.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "demod/demod.h"
#include "driver/state.h"
#include "tests/test_support.h"

using namespace fsk;

namespace {

// A spectrum with the given (bin, magnitude) peaks and bin 0 copied from bin 1, as the driver
// leaves it.
void setSpectrum(const std::vector<std::pair<int, double>>& peaks) {
    fft_result.assign(FFT_SIZE, Complex{0.0, 0.0});
    for (auto [bin, mag] : peaks) {
        fft_result[bin] = {0.6 * mag, -0.8 * mag};
    }
    fft_result[0] = fft_result[1];
}

}  // namespace

class TrackerTest : public testsupport::DemodTest {};

TEST_F(TrackerTest, AcceptanceTable) {
    const struct {
        const char* name;
        int reference;
        std::vector<std::pair<int, double>> peaks;
        bool lock;
        int accepted;  // bin_idx on lock
        int reference_after;
    } cases[] = {
        {"all zero: bin 0 accepted is a loss", -1, {}, false, 0, 0},
        {"first frame far from -1", -1, {{40, 100}}, false, 0, 40},
        {"steady tone", 40, {{40, 100}, {41, 50}}, true, 40, 40},
        {"shift up", 40, {{61, 100}}, true, 61, 61},
        {"shift down", 61, {{40, 100}}, true, 40, 40},
        {"edges of the windows", 40, {{65, 100}}, true, 65, 65},
        {"just outside both windows",
         40,
         {{45, 100}, {66, 90}, {56, 80}, {35, 70}, {14, 60}},
         false,
         0,
         45},
        {"jump of 10 re-anchors", 40, {{50, 100}}, false, 0, 50},
        {"second strongest accepted", 40, {{70, 100}, {42, 50}}, true, 42, 42},
        {"fourth try on the first frame", -1, {{5, 100}, {4, 90}, {6, 80}, {3, 70}}, true, 3, 3},
        {"fifth try accepts", 100, {{10, 9}, {11, 8}, {12, 7}, {13, 6}, {99, 5}}, true, 99, 99},
        {"no sixth try",
         100,
         {{10, 9}, {11, 8}, {12, 7}, {13, 6}, {14, 5.5}, {99, 5}},
         false,
         0,
         10},
        {"first frame on bin 22 is a shift", -1, {{22, 100}}, true, 22, 22},
        {"bin 1 from reference 5", 5, {{1, 100}}, true, 1, 1},
        {"bin 1 from reference 2 is bin 0", 2, {{1, 100}}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bin_pre = c.reference;
        setSpectrum(c.peaks);
        const bool lock = carrierTracking();
        EXPECT_EQ(lock, c.lock);
        EXPECT_EQ(carrier_lock, c.lock ? 1 : 0);
        EXPECT_EQ(bin_pre, c.reference_after);
        if (c.lock) {
            EXPECT_EQ(bin_idx, c.accepted);
            EXPECT_EQ(bin_dif, c.accepted - c.reference);
            EXPECT_DOUBLE_EQ(bin_val, fft_result[c.accepted].re / 0.6);
        }
    }
}

TEST_F(TrackerTest, EqualMagnitudesGoToTheLowerBin) {
    // Nothing is accepted from reference 100, so the reference becomes the first try's bin.
    bin_pre = 100;
    setSpectrum({{41, 50}, {40, 50}});
    EXPECT_FALSE(carrierTracking());
    EXPECT_EQ(bin_pre, 40);

    // The same in a later try: bin 60 is tried first, then the lower of 80 and 81.
    bin_pre = 100;
    setSpectrum({{60, 100}, {81, 50}, {80, 50}});
    EXPECT_TRUE(carrierTracking());
    EXPECT_EQ(bin_idx, 80);

    // A drift of -4 only to bin 41: the lower bin 40 is tried and rejected first.
    bin_pre = 45;
    setSpectrum({{41, 50}, {40, 50}});
    EXPECT_TRUE(carrierTracking());
    EXPECT_EQ(bin_idx, 41);
}

TEST_F(TrackerTest, LossReArmsTheSynchroniserAndDropsRecords) {
    lst_adj = 0;
    gradient_step = 10;
    gradient_iter = 1;
    sign_changes = 7;
    mrkn = 4;
    spcn = 3;
    lst_metric = 12.5;
    adj = -22;
    bit = 0;
    bin_pre = 40;
    setSpectrum({{90, 100}});
    EXPECT_FALSE(carrierTracking());
    EXPECT_EQ(lst_adj, 1);
    EXPECT_EQ(gradient_step, 64);
    EXPECT_EQ(gradient_iter, 0);
    EXPECT_EQ(sign_changes, 0);
    EXPECT_EQ(mrkn, 0);
    EXPECT_EQ(spcn, 0);
    // Left as they were.
    EXPECT_EQ(lst_metric, 12.5);
    EXPECT_EQ(adj, -22);
    EXPECT_EQ(bit, 0);
}

TEST_F(TrackerTest, LockLeavesTheSynchroniserAlone) {
    lst_adj = -32;
    mrkn = 2;
    bin_pre = 40;
    setSpectrum({{41, 100}});
    EXPECT_TRUE(carrierTracking());
    EXPECT_EQ(lst_adj, -32);
    EXPECT_EQ(mrkn, 2);
}
