// Carrier tracker.
#include <cmath>
#include <cstdlib>

#include "demod/demod.h"
#include "driver/state.h"

namespace fsk {

double binMagnitude(int j) {
    return std::hypot(fft_result[j].re, fft_result[j].im);
}

bool carrierTracking() {
    carrier_lock = 0;
    const int32_t prev = bin_pre;
    int32_t first = -1;
    bool taken[SEARCH_BINS] = {};

    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        int32_t idx = 0;
        double val = 0.0;
        for (int l = 0; l < SEARCH_BINS; ++l) {
            if (taken[l]) {
                continue;
            }
            const double m = binMagnitude(l);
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
