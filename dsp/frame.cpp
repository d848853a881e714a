// Analysis window and frame assembly.
#include "dsp/frame.h"

#include <cmath>

#include "driver/state.h"

namespace fsk {

float windowCoefficient(int n) {
    // u is exact in single precision; the cosine and the blend are double and the coefficient
    // is rounded to float, each step on its own.
    const int i = 256 + n;
    const float u = static_cast<float>(i) * 0.0009765625f - 1.0f;
    const double c = std::cos(static_cast<double>(u) * 6.283185307179586);
    return static_cast<float>(0.5 * (1.0 - c));
}

void buildWindow() {
    for (int n = 0; n < FFT_SIZE; ++n) {
        window.push_back(windowCoefficient(n));
    }
}

void applyWindow() {
    const int a = adj;
    int s = 0;
    if (a > 0) {
        for (int i = 0; i < a; ++i) {
            ring->get();
        }
    } else if (a < 0) {
        const int k = -a;
        // Moving the boundary earlier reuses the last k positions of the previous frame; the
        // copy must finish before the fill overwrites its sources.
        for (int i = 0; i < k; ++i) {
            signal[i] = signal[FFT_SIZE - k + i];
        }
        s = k;
    }
    if (a > -FRAME_SAMPLES) {
        for (int n = s; n < FRAME_SAMPLES; ++n) {
            // The windowing product is a float product, widened afterwards.
            const float x = static_cast<float>(ring->get());
            signal[n] = Complex{static_cast<double>(x * window[n]), 0.0};
        }
    }
    for (int n = FRAME_SAMPLES; n < FFT_SIZE; ++n) {
        signal[n] = Complex{0.0, 0.0};
    }
    adj = 0;
}

}  // namespace fsk
