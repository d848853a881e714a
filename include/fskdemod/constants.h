// The demodulator's fixed parameters. Lengths are in samples, frequencies in bins of the
// FFT_SIZE-point transform (at a sample rate fs, a bin is fs / FFT_SIZE Hz wide).
#pragma once

namespace fsk {

inline constexpr int FRAME_SAMPLES = 480;    // samples per read block and per frame
inline constexpr int FFT_SIZE = 512;         // transform length; frames are zero-padded to it
inline constexpr int RING_CAPACITY = 24000;  // samples held between reads and frames
inline constexpr int SEARCH_BINS = 256;      // the tracker searches bins 0 .. SEARCH_BINS-1
inline constexpr int MAX_CANDIDATES = 5;     // peaks tried per frame
inline constexpr int FSK_SHIFT = 21;         // bins between the mark and the space tone
inline constexpr int FSK_ERR = 4;            // tolerance in bins for drift and for the shift
inline constexpr int TONE_RECORDS = 4;       // records per tone before a synchroniser pass
inline constexpr int INITIAL_STEP = 64;      // synchroniser step after start or carrier loss

static_assert((FFT_SIZE & (FFT_SIZE - 1)) == 0, "the transform size must be a power of two");
static_assert(FRAME_SAMPLES <= FFT_SIZE, "a frame must fit in the transform");
static_assert(FRAME_SAMPLES <= RING_CAPACITY, "a frame must fit in the ring");
static_assert(SEARCH_BINS <= FFT_SIZE / 2, "the tracker searches the lower half only");
static_assert(SEARCH_BINS - 1 + FSK_SHIFT < FFT_SIZE, "a mark's opposite bin lies in the spectrum");
// Frame assembly copies at most INITIAL_STEP positions of the previous frame's tail.
static_assert(INITIAL_STEP < FRAME_SAMPLES, "an adjustment never exceeds one frame");

}  // namespace fsk
