// Analysis window and frame assembly.
#include "dsp/frame.h"

#include <algorithm>
#include <cmath>

#include "dsp/fft.h"

#if defined(__SSE2__) && !defined(FSKDEMOD_SCALAR)
#include <emmintrin.h>
#define FSK_FRAME_SSE2 1
#endif

namespace fsk {

float windowCoefficient(int n) {
    // u is exact in single precision; the cosine and the blend are double and the coefficient
    // is rounded to float, each step on its own.
    const int i = 256 + n;
    const float u = static_cast<float>(i) * 0.0009765625f - 1.0f;
    const double c = std::cos(static_cast<double>(u) * 6.283185307179586);
    return static_cast<float>(0.5 * (1.0 - c));
}

const std::array<float, FFT_SIZE>& analysisWindow() {
    static const std::array<float, FFT_SIZE> window = [] {
        std::array<float, FFT_SIZE> w{};
        for (int n = 0; n < FFT_SIZE; ++n) {
            w[n] = windowCoefficient(n);
        }
        return w;
    }();
    return window;
}

namespace {

// out[n] = (float(x[n]) × w[n] widened to double) + 0i: a float product, widened afterwards.
void windowSamples(const int16_t* x, const float* w, std::size_t count, Complex* out) {
    static const auto wide = fftKernel().window;
    if (wide != nullptr) {
        wide(x, w, count, &out[0].re);
        return;
    }
    std::size_t n = 0;
#ifdef FSK_FRAME_SSE2
    // Four at a time, the same float products as the loop below.
    const __m128d zero = _mm_setzero_pd();
    for (; n + 4 <= count; n += 4) {
        const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + n));
        const __m128i s32 = _mm_srai_epi32(_mm_unpacklo_epi16(s16, s16), 16);
        const __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(s32), _mm_loadu_ps(w + n));
        const __m128d lo = _mm_cvtps_pd(p);
        const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(p, p));
        double* o = &out[n].re;
        _mm_storeu_pd(o, _mm_unpacklo_pd(lo, zero));
        _mm_storeu_pd(o + 2, _mm_unpackhi_pd(lo, zero));
        _mm_storeu_pd(o + 4, _mm_unpacklo_pd(hi, zero));
        _mm_storeu_pd(o + 6, _mm_unpackhi_pd(hi, zero));
    }
#endif
    for (; n < count; ++n) {
        const float v = static_cast<float>(x[n]);
        out[n] = Complex{static_cast<double>(v * w[n]), 0.0};
    }
}

}  // namespace

void applyWindow(SampleRing& ring, std::span<const float> window, int32_t& adj,
                 std::span<Complex> signal) {
    const int a = adj;
    int s = 0;
    if (a > 0) {
        ring.discard(static_cast<std::size_t>(a));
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
        const std::size_t wanted = static_cast<std::size_t>(FRAME_SAMPLES - s);
        if (const int16_t* held = ring.contiguous(wanted)) {
            // Nearly every frame: the samples are read where the ring holds them.
            windowSamples(held, window.data() + s, wanted, signal.data() + s);
            ring.discard(wanted);
        } else {
            int16_t samples[FRAME_SAMPLES];
            const std::size_t got = ring.take(samples, wanted);
            std::fill(samples + got, samples + wanted, int16_t{0});
            windowSamples(samples, window.data() + s, wanted, signal.data() + s);
        }
    }
    for (int n = FRAME_SAMPLES; n < FFT_SIZE; ++n) {
        signal[n] = Complex{0.0, 0.0};
    }
    adj = 0;
}

}  // namespace fsk
