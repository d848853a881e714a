// The carrier tracker on hand-made spectra: acceptance windows, the tries, ties, bin 0, and
// what a loss resets.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "demod/stages.h"

using namespace fsk;

class TrackerTest : public ::testing::Test {
  protected:
    // A spectrum with the given (bin, magnitude) peaks and bin 0 copied from bin 1, as the
    // frame sequence leaves it.
    void setSpectrum(const std::vector<std::pair<int, double>>& peaks) {
        fft_result.assign(FFT_SIZE, Complex{0.0, 0.0});
        for (auto [bin, mag] : peaks) {
            fft_result[bin] = {0.6 * mag, -0.8 * mag};
        }
        fft_result[0] = fft_result[1];
    }
    bool track() { return tracker.carrierTracking(fft_result, sync, records); }

    std::vector<Complex> fft_result;
    CarrierTracker tracker;
    WindowSynchroniser sync;
    ToneRecords records;
    int32_t& bin_pre = tracker.bin_pre;
    int32_t& bin_idx = tracker.bin_idx;
    int32_t& bin_dif = tracker.bin_dif;
    double& bin_val = tracker.bin_val;
};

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
        const bool lock = track();
        EXPECT_EQ(lock, c.lock);
        EXPECT_EQ(tracker.carrier_lock, c.lock ? 1 : 0);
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
    EXPECT_FALSE(track());
    EXPECT_EQ(bin_pre, 40);

    // The same in a later try: bin 60 is tried first, then the lower of 80 and 81.
    bin_pre = 100;
    setSpectrum({{60, 100}, {81, 50}, {80, 50}});
    EXPECT_TRUE(track());
    EXPECT_EQ(bin_idx, 80);

    // A drift of -4 only to bin 41: the lower bin 40 is tried and rejected first.
    bin_pre = 45;
    setSpectrum({{41, 50}, {40, 50}});
    EXPECT_TRUE(track());
    EXPECT_EQ(bin_idx, 41);
}

// Values whose hypot is exactly `h` on this machine, one for each rounded square re² + im²
// found, in increasing order of that square. Found by search, since the last bit of hypot
// differs between C libraries.
std::vector<Complex> equalHypotsOfDifferentSquares(double h) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> share(0.1, 0.9);
    std::map<double, Complex> by_square;
    for (int i = 0; i < 200000 && by_square.size() < 5; ++i) {
        const double re = h * share(rng);
        const double im = std::sqrt(h * h - re * re);
        if (std::hypot(re, im) == h) {
            by_square.emplace(re * re + im * im, Complex{re, im});
        }
    }
    std::vector<Complex> out;
    for (const auto& [square, v] : by_square) {
        out.push_back(v);
    }
    return out;
}

// Magnitudes that agree in hypot can differ in re² + im² by rounding: the pick follows hypot
// (ties to the lower bin) even where the squares order the bins otherwise, in a later try as in
// the first, and wherever among the bins the largest square lies.
TEST_F(TrackerTest, NearTiesFollowHypotNotSquares) {
    const std::vector<Complex> v = equalHypotsOfDifferentSquares(1000.0);
    ASSERT_GE(v.size(), 2u) << "no two values of equal hypot and different squares found";
    const struct {
        const char* name;
        int reference;
        bool decoy;
    } cases[] = {
        {"first try", 96, false},
        // A stronger bin 100 bins off takes the first try: the second picks among the nine.
        {"later try", 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fft_result.assign(FFT_SIZE, Complex{0.0, 0.0});
        if (c.decoy) {
            fft_result[200] = {3000.0, 0.0};
        }
        // Bin 96 has the smallest square; the largest stands alone in the next block of eight
        // bins (104 to 111).
        fft_result[96] = v.front();
        for (int b = 97; b <= 103; ++b) {
            fft_result[b] = v[(b - 97) % (v.size() - 1)];
        }
        fft_result[104] = v.back();
        bin_pre = c.reference;
        EXPECT_TRUE(track());
        EXPECT_EQ(bin_idx, 96);
        EXPECT_EQ(bin_val, 1000.0);
    }
}

TEST_F(TrackerTest, LossReArmsTheSynchroniserAndDropsRecords) {
    sync.lst_adj = 0;
    sync.gradient_step = 10;
    sync.gradient_iter = 1;
    sync.sign_changes = 7;
    records.mrkn = 4;
    records.spcn = 3;
    sync.lst_metric = 12.5;
    sync.adj = -22;
    records.mrke[2] = 3.5;
    bin_pre = 40;
    setSpectrum({{90, 100}});
    EXPECT_FALSE(track());
    EXPECT_EQ(sync.lst_adj, 1);
    EXPECT_EQ(sync.gradient_step, 64);
    EXPECT_EQ(sync.gradient_iter, 0);
    EXPECT_EQ(sync.sign_changes, 0);
    EXPECT_EQ(records.mrkn, 0);
    EXPECT_EQ(records.spcn, 0);
    // Left as they were.
    EXPECT_EQ(sync.lst_metric, 12.5);
    EXPECT_EQ(sync.adj, -22);
    EXPECT_EQ(records.mrke[2], 3.5);
}

TEST_F(TrackerTest, LockLeavesTheSynchroniserAlone) {
    sync.lst_adj = -32;
    records.mrkn = 2;
    bin_pre = 40;
    setSpectrum({{41, 100}});
    EXPECT_TRUE(track());
    EXPECT_EQ(sync.lst_adj, -32);
    EXPECT_EQ(records.mrkn, 2);
}

// Two bins a hair apart in magnitude on either side of a boundary of the blocks of eight that
// the search ranks (bins 16 to 23 and 24 to 31): the stronger, bin 24, must win the first try
// although the block of bin 23 is looked at first.
TEST_F(TrackerTest, NearlyEqualBinsAcrossABlockBoundary) {
    const struct {
        int reference;
        bool lock;
        int reference_after;
    } cases[] = {
        {100, false, 24},  // nothing accepted: the first try's bin becomes the reference
        {2, true, 24},     // a shift of 22
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reference " << c.reference);
        fft_result.assign(FFT_SIZE, Complex{0.0, 0.0});
        fft_result[23] = {600.0, 800.0};
        fft_result[24] = {600.0001, 800.0};
        bin_pre = c.reference;
        EXPECT_EQ(track(), c.lock);
        EXPECT_EQ(bin_pre, c.reference_after);
        if (c.lock) {
            EXPECT_EQ(bin_idx, 24);
            EXPECT_EQ(bin_dif, 22);
        }
    }
}
