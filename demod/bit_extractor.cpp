// Bit extractor and tone records.
#include "demod/stages.h"

namespace fsk {

std::optional<double> BitExtractor::extractBit(const CarrierTracker& tracker,
                                               std::span<const Complex> fft_result) {
    if (tracker.bin_dif < -FSK_ERR) {
        bit = 1;
    } else if (tracker.bin_dif > FSK_ERR) {
        bit = 0;
    }
    ToneRecords& r = records;
    if (bit == 1) {
        if (r.mrkn >= TONE_RECORDS) {
            return std::nullopt;
        }
        r.mrke[r.mrkn] = tracker.bin_val;
        r.mrkep[r.mrkn] = binMagnitude(fft_result, tracker.bin_idx + FSK_SHIFT);
        return r.mrkep[r.mrkn++];
    }
    if (r.spcn >= TONE_RECORDS) {
        return std::nullopt;
    }
    r.spce[r.spcn] = tracker.bin_val;
    // Below bin FSK_SHIFT the opposite bin wraps into the upper half of the (periodic)
    // spectrum instead of reading before the array.
    int opposite = tracker.bin_idx - FSK_SHIFT;
    if (opposite < 0) {
        opposite += FFT_SIZE;
    }
    r.spcep[r.spcn] = binMagnitude(fft_result, opposite);
    return r.spcep[r.spcn++];
}

}  // namespace fsk
