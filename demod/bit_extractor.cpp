// Bit extractor and tone records.
#include "demod/demod.h"
#include "driver/state.h"

namespace fsk {

namespace {

void recordMark() {
    if (mrkn < TONE_RECORDS) {
        mrke[mrkn] = bin_val;
        mrkep[mrkn] = binMagnitude(bin_idx + FSK_SHIFT);
        ++mrkn;
    }
}

void recordSpace() {
    if (spcn < TONE_RECORDS) {
        spce[spcn] = bin_val;
        // Below bin FSK_SHIFT the opposite bin wraps into the upper half of the (periodic)
        // spectrum instead of reading before the array.
        int opposite = bin_idx - FSK_SHIFT;
        if (opposite < 0) {
            opposite += FFT_SIZE;
        }
        spcep[spcn] = binMagnitude(opposite);
        ++spcn;
    }
}

}  // namespace

void extractBit() {
    if (bin_dif < -FSK_ERR) {
        bit = 1;
    } else if (bin_dif > FSK_ERR) {
        bit = 0;
    }
    if (bit == 1) {
        recordMark();
    } else {
        recordSpace();
    }
}

}  // namespace fsk
