// Analysis window and frame assembly: the FFT_SIZE-point frame built from the sample ring.
#pragma once

#include <fskdemod/constants.h>

#include <array>
#include <cstdint>
#include <span>

#include "dsp/complex.h"
#include "dsp/sample_ring.h"

namespace fsk {

// Coefficient n (0 ≤ n < FFT_SIZE) of the analysis window: the middle half of a 1024-point Hann
// window, so a frame is weighted 0.5 at its first sample and 1.0 at sample 256.
float windowCoefficient(int n);

// The FFT_SIZE coefficients, computed once on first use (thread-safely) and shared read-only.
const std::array<float, FFT_SIZE>& analysisWindow();

// Builds `signal` (FFT_SIZE values) from `ring`: applies and clears the pending adjustment
// `adj` in samples (positive skips samples, negative repeats the previous frame's last
// positions, which `signal` still holds), windows the next samples into positions up to
// FRAME_SAMPLES-1 and zeroes the padding. A ring that runs dry supplies zeros.
void applyWindow(SampleRing& ring, std::span<const float> window, int32_t& adj,
                 std::span<Complex> signal);

}  // namespace fsk
