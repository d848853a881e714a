// Definitions and initial values of the process-wide demodulator state.
#include "driver/state.h"

#include <algorithm>

namespace fsk {

std::vector<Complex> signal;
std::vector<float> window;
std::vector<Complex> fft_result;
SampleRing* ring = nullptr;

int32_t bin_pre = -1;
int32_t bin_idx = -1;
// Unlike a bin index, a difference can really be -1 (bin 9 after reference 10), so this value
// alone does not mean that no bin was accepted.
int32_t bin_dif = -1;
double bin_val = -1.0;
uint8_t carrier_lock = 0;
uint8_t bit = 1;

uint8_t mrkn = 0;
double mrke[TONE_RECORDS] = {};
double mrkep[TONE_RECORDS] = {};
uint8_t spcn = 0;
double spce[TONE_RECORDS] = {};
double spcep[TONE_RECORDS] = {};

int32_t lst_adj = 1;
int32_t gradient_step = INITIAL_STEP;
int32_t gradient_iter = 0;
int32_t sign_changes = 0;
double lst_metric = 0.0;
int32_t adj = 0;

void rearmSynchroniser() {
    lst_adj = 1;
    gradient_step = INITIAL_STEP;
    gradient_iter = 0;
    sign_changes = 0;
    mrkn = 0;
    spcn = 0;
}

// The values repeat the initialisers above; change both together, or a reset differs from a fresh
// start.
void resetState() {
    signal.clear();
    window.clear();
    fft_result.clear();
    // Deleting null does nothing, so this works before a ring exists; nulling the pointer lets a
    // repeated reset avoid a double delete.
    delete ring;
    ring = nullptr;

    bin_pre = -1;
    bin_idx = -1;
    bin_dif = -1;
    bin_val = -1.0;
    carrier_lock = 0;
    bit = 1;

    std::fill(std::begin(mrke), std::end(mrke), 0.0);
    std::fill(std::begin(mrkep), std::end(mrkep), 0.0);
    std::fill(std::begin(spce), std::end(spce), 0.0);
    std::fill(std::begin(spcep), std::end(spcep), 0.0);

    // Restores the tone counts and step fields, but not lst_metric or adj, hence the two lines
    // after it.
    rearmSynchroniser();
    lst_metric = 0.0;
    adj = 0;
}

}  // namespace fsk
