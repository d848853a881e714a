// Carrier tracker.
//
// The tries pick bins in falling order of hypot magnitude, ties to the lower bin. hypot is
// costly, so bins are first ranked by their squared magnitude re² + im², which orders them the
// same way except where two magnitudes agree to rounding: a bin whose square lies more than a
// relative 1e-6 below the largest square cannot have a hypot as large as that bin's (both
// squares are within a few units in the last place of the exact ones, and hypot within one).
// hypot is therefore taken only of the bins near the top, and the pick among them is made on
// hypot exactly as a scan of every bin would make it.
#include <cmath>
#include <cstdlib>

#include "demod/demod.h"
#include "driver/state.h"

namespace fsk {

namespace {

// Below this the relative error bounds of the squares no longer hold (subnormals); a frame
// whose strongest untaken bin is this weak is searched with hypot on every bin.
constexpr double kTinySquare = 1e-200;
constexpr double kNearTop = 1.0 - 1e-6;

}  // namespace

double binMagnitude(int j) {
    return std::hypot(fft_result[j].re, fft_result[j].im);
}

bool carrierTracking() {
    carrier_lock = 0;
    const int32_t prev = bin_pre;
    int32_t first = -1;
    bool taken[SEARCH_BINS] = {};

    double square[SEARCH_BINS];
    for (int l = 0; l < SEARCH_BINS; ++l) {
        square[l] = fft_result[l].re * fft_result[l].re + fft_result[l].im * fft_result[l].im;
    }
    double magnitude[SEARCH_BINS];
    bool have_magnitude[SEARCH_BINS] = {};
    auto magnitudeOf = [&](int l) {
        if (!have_magnitude[l]) {
            magnitude[l] = binMagnitude(l);
            have_magnitude[l] = true;
        }
        return magnitude[l];
    };

    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        double top = -1.0;
        for (int l = 0; l < SEARCH_BINS; ++l) {
            if (!taken[l] && square[l] > top) {
                top = square[l];
            }
        }
        const double threshold = top < kTinySquare ? 0.0 : top * kNearTop;
        int32_t idx = 0;
        double val = 0.0;
        for (int l = 0; l < SEARCH_BINS; ++l) {
            if (taken[l] || square[l] < threshold) {
                continue;
            }
            const double m = magnitudeOf(l);
            if (m > val) {  // strict: ties go to the lower bin
                idx = l;
                val = m;
            }
        }
        taken[idx] = true;
        const int32_t dif = idx - prev;
        if (j == 0) {
            first = idx;
        }
        const int32_t dist = std::abs(dif);
        const bool shift = dist >= FSK_SHIFT - FSK_ERR && dist <= FSK_SHIFT + FSK_ERR;
        const bool drift = dist <= FSK_ERR;
        if (shift || drift) {
            bin_dif = dif;
            bin_idx = idx;
            bin_pre = idx;
            carrier_lock = 1;
            bin_val = val;
            if (idx != 0) {
                return true;
            }
            // Bin 0 holds a copy of bin 1 (DC is not a carrier), so accepting it is a loss.
            carrier_lock = 0;
            break;
        }
    }

    lst_adj = 1;
    gradient_step = INITIAL_STEP;
    gradient_iter = 0;
    sign_changes = 0;
    mrkn = 0;
    spcn = 0;
    bin_pre = first;
    return false;
}

}  // namespace fsk
