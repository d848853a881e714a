// FSK demodulation stages: carrier tracker, bit extractor and window synchroniser. Each reads
// and writes the shared demodulator state.
#pragma once

namespace fsk {

// Magnitude of bin j of `fft_result`.
double binMagnitude(int j);

// Looks among the strongest bins 0..SEARCH_BINS-1 for one within FSK_ERR bins of `bin_pre`
// (drift) or FSK_SHIFT±FSK_ERR bins away (tone shift). Returns true on lock, publishing
// bin_idx, bin_dif, bin_val. On loss it re-arms the synchroniser, drops the tone records and
// makes the frame's strongest bin the new reference.
bool carrierTracking();

// Turns the accepted shift into `bit` (down: 1 mark, up: 0 space, drift: unchanged) and adds
// a tone record unless that tone already holds TONE_RECORDS.
void extractBit();

// One synchroniser pass over full tone records: clears the counts and chooses the next `adj`
// by hill-climbing the mark/space contrast, shrinking the step on each fall.
void windowSync();

}  // namespace fsk
