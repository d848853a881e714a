// In-place radix-2 decimation-in-frequency transform with recurrence-generated twiddles.
#pragma once

#include <span>

#include "dsp/complex.h"

namespace fsk {

// Replaces x (length a power of two) by X[j] = Σ x[t]·e^(−2πi·j·t/N), in natural order, not
// scaled. Twiddles come from one sine-and-cosine evaluation and repeated complex products, so
// the last bits differ from a transform with exact twiddles; results depend on that rounding.
void fft(std::span<Complex> x);

// The same transform on two doubles at a time only, as on a processor without AVX; the results
// are the same bits. For tests on machines that have AVX.
void fftWithoutAvx(std::span<Complex> x);

}  // namespace fsk
