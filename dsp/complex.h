// The element of frames and spectra: two doubles, real then imaginary, packed.
#pragma once

namespace fsk {

struct Complex {
    double re;
    double im;
};

static_assert(sizeof(Complex) == 2 * sizeof(double), "Complex is two packed doubles");

}  // namespace fsk
