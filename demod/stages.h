// FSK demodulation stages: carrier tracker, bit extractor and window synchroniser. Each stage
// is a struct holding its own state under the names the algorithms use, with one function that
// takes what it reads from the other stages and writes what it publishes to them.
#pragma once

#include <fskdemod/constants.h>

#include <cstdint>
#include <optional>
#include <span>

#include "dsp/complex.h"

namespace fsk {

// Magnitude of bin j of a spectrum: hypot(re, im) in double precision.
double binMagnitude(std::span<const Complex> spectrum, int j);

// Tone records, kept by the bit extractor for the synchroniser: the magnitude at the accepted
// bin (…e) and at the other tone's bin (…ep), up to TONE_RECORDS of each tone.
struct ToneRecords {
    uint8_t mrkn = 0;
    double mrke[TONE_RECORDS] = {};
    double mrkep[TONE_RECORDS] = {};
    uint8_t spcn = 0;
    double spce[TONE_RECORDS] = {};
    double spcep[TONE_RECORDS] = {};

    bool full() const { return mrkn == TONE_RECORDS && spcn == TONE_RECORDS; }
};

// Moves the frame boundaries by hill-climbing the mark/space contrast of the tone records.
struct WindowSynchroniser {
    int32_t lst_adj = 1;  // last adjustment in samples; 1 armed, 0 frozen
    int32_t gradient_step = INITIAL_STEP;
    int32_t gradient_iter = 0;  // 0 until the first pass after start or a carrier loss
    int32_t sign_changes = 0;   // passes that found the contrast fallen
    double lst_metric = 0.0;
    int32_t adj = 0;  // pending adjustment in samples, consumed by the next frame assembly

    // One pass over full records: clears their counts and chooses the next `adj`, shrinking
    // the step on each fall and freezing at the seventh.
    void windowSync(ToneRecords& records);

    // What a carrier loss does: the synchroniser is armed for a first pass again and the
    // records are dropped (their counts cleared); lst_metric, adj and the record values stay.
    void rearm(ToneRecords& records);
};

// Follows the strongest tone from frame to frame.
struct CarrierTracker {
    int32_t bin_pre = -1;   // reference bin for the next frame
    int32_t bin_idx = -1;   // last accepted bin
    int32_t bin_dif = -1;   // accepted bin minus the reference it was compared with
    double bin_val = -1.0;  // magnitude of the accepted bin
    uint8_t carrier_lock = 0;

    // Looks among the strongest of bins 0..SEARCH_BINS-1 of `fft_result` for one within
    // FSK_ERR bins of `bin_pre` (drift) or FSK_SHIFT±FSK_ERR bins away (tone shift). Returns
    // true on lock, publishing bin_idx, bin_dif and bin_val. On loss it re-arms `sync`, drops
    // the tone `records` and makes the frame's strongest bin the new reference.
    bool carrierTracking(std::span<const Complex> fft_result, WindowSynchroniser& sync,
                         ToneRecords& records);
};

// Turns the tracker's accepted move into the current bit and keeps the tone records.
struct BitExtractor {
    uint8_t bit = 1;  // 1 mark, 0 space
    ToneRecords records;

    // Down by more than FSK_ERR bins: 1 (mark); up: 0 (space); a drift keeps the bit. Adds a
    // record of that tone unless it holds TONE_RECORDS already; returns the record's opposite
    // magnitude when one was added.
    std::optional<double> extractBit(const CarrierTracker& tracker,
                                     std::span<const Complex> fft_result);
};

}  // namespace fsk
