// Analysis window and frame assembly: the 512-point frame `signal` built from the ring.
#pragma once

namespace fsk {

// Coefficient n (0 ≤ n < FFT_SIZE) of the analysis window: the middle half of a 1024-point Hann
// window, so a frame is weighted 0.5 at its first sample and 1.0 at sample 256.
float windowCoefficient(int n);

// Appends the FFT_SIZE window coefficients to `window`.
void buildWindow();

// Builds `signal` from the ring: applies and clears the pending adjustment `adj` (positive
// skips samples, negative repeats the previous frame's last positions), windows the next
// samples into positions up to FRAME_SAMPLES-1 and zeroes the padding. A ring that runs dry
// supplies zeros.
void applyWindow();

}  // namespace fsk
