// The process-wide demodulator state: one instance of every variable, shared by the stages,
// and the build-time constants. Lengths are in samples, frequencies in bins of the transform.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/sample_ring.h"

namespace fsk {

struct Complex {
    double re;
    double im;
};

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

// Buffers.
extern std::vector<Complex> signal;      // the assembled frame, FFT_SIZE values after reset()
extern std::vector<float> window;        // analysis window, FFT_SIZE coefficients after reset()
extern std::vector<Complex> fft_result;  // spectrum of the current frame
extern SampleRing* ring;                 // created once by reset(), never released

// Carrier tracker and bit results.
extern int32_t bin_pre;  // reference bin for the next frame
extern int32_t bin_idx;  // last accepted bin
extern int32_t bin_dif;  // accepted bin minus the reference it was compared with
extern double bin_val;   // magnitude of the accepted bin
extern uint8_t carrier_lock;
extern uint8_t bit;  // 1 mark, 0 space

// Tone records: magnitude at the accepted bin (…e) and at the opposite tone's bin (…ep).
extern uint8_t mrkn;
extern double mrke[TONE_RECORDS];
extern double mrkep[TONE_RECORDS];
extern uint8_t spcn;
extern double spce[TONE_RECORDS];
extern double spcep[TONE_RECORDS];

// Window synchroniser.
extern int32_t lst_adj;  // last adjustment in samples; 1 armed, 0 frozen
extern int32_t gradient_step;
extern int32_t gradient_iter;
extern int32_t sign_changes;
extern double lst_metric;
extern int32_t adj;  // pending adjustment in samples, consumed by the next frame assembly

// What a carrier loss does to the state: the synchroniser is re-armed (lst_adj,
// gradient_step, gradient_iter, sign_changes) and the tone counts are cleared, all to their
// initial values; lst_metric, adj, bit and the record arrays are left as they are.
void rearmSynchroniser();

// Restores every variable above to the value it has before main() runs: buffers empty and the
// ring released. Lets tests (and fuzzers) start each case from a fresh process's state.
void resetState();

}  // namespace fsk
