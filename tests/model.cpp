// Reference forms of the optimised stages, written as directly as the algorithms read.
#include "tests/model.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

#include "demod/demod.h"

using namespace fsk;

namespace model {

void applyWindow() {
    const int a = adj;
    int s = 0;
    if (a > 0) {
        for (int i = 0; i < a; ++i)
            ring->get();
    } else if (a < 0) {
        const int k = -a;
        for (int i = 0; i < k; ++i)
            fsk::signal[i] = fsk::signal[FFT_SIZE - k + i];
        s = k;
    }
    if (a > -FRAME_SAMPLES) {
        for (int n = s; n < FRAME_SAMPLES; ++n) {
            const float x = static_cast<float>(ring->get());
            fsk::signal[n] = Complex{static_cast<double>(x * window[n]), 0.0};
        }
    }
    for (int n = FRAME_SAMPLES; n < FFT_SIZE; ++n)
        fsk::signal[n] = Complex{0.0, 0.0};
    adj = 0;
}

namespace {

Complex mul(Complex a, Complex b) {
    return Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

uint32_t reverseBits(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) {
        r = (r << 1) | ((v >> i) & 1u);
    }
    return r;
}

}  // namespace

void fft(std::span<Complex> x) {
    const uint32_t N = static_cast<uint32_t>(x.size());
    if (N < 2)
        return;
    const double theta = std::numbers::pi / N;
    Complex phi{std::cos(theta), -std::sin(theta)};
    uint32_t k = N;
    while (k > 1) {
        const uint32_t n = k;
        k >>= 1;
        phi = mul(phi, phi);
        Complex T{1.0, 0.0};
        for (uint32_t l = 0; l < k; ++l) {
            for (uint32_t a = l; a < N; a += n) {
                const uint32_t b = a + k;
                const Complex t{x[a].re - x[b].re, x[a].im - x[b].im};
                x[a] = Complex{x[a].re + x[b].re, x[a].im + x[b].im};
                x[b] = mul(t, T);
            }
            T = mul(T, phi);
        }
    }
    const uint32_t m = static_cast<uint32_t>(std::log2(static_cast<double>(N)));
    for (uint32_t a = 0; a < N; ++a) {
        const uint32_t b = reverseBits(a) >> (32 - m);
        if (b > a)
            std::swap(x[a], x[b]);
    }
}

bool carrierTracking() {
    carrier_lock = 0;
    const int32_t prev = bin_pre;
    int32_t first = -1;
    bool taken[SEARCH_BINS] = {};
    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        int32_t idx = 0;
        double val = 0.0;
        for (int l = 0; l < SEARCH_BINS; ++l) {
            if (taken[l])
                continue;
            const double m = std::hypot(fft_result[l].re, fft_result[l].im);
            if (m > val) {
                idx = l;
                val = m;
            }
        }
        taken[idx] = true;
        const int32_t dif = idx - prev;
        if (j == 0)
            first = idx;
        if ((std::abs(dif) >= 17 && std::abs(dif) <= 25) || (dif >= -4 && dif <= 4)) {
            bin_dif = dif;
            bin_idx = idx;
            bin_pre = idx;
            carrier_lock = 1;
            bin_val = val;
            if (idx != 0)
                return true;
            carrier_lock = 0;
            break;
        }
    }
    lst_adj = 1;
    gradient_step = 64;
    gradient_iter = 0;
    sign_changes = 0;
    mrkn = 0;
    spcn = 0;
    bin_pre = first;
    return false;
}

char processFrame() {
    model::applyWindow();
    fft_result.assign(fsk::signal.begin(), fsk::signal.begin() + FFT_SIZE);
    model::fft(fft_result);
    fft_result[0] = fft_result[1];
    if (!model::carrierTracking())
        return '.';
    if (mrkn == 4 && spcn == 4)
        windowSync();
    extractBit();
    return bit ? '1' : '0';
}

std::string decode(const std::vector<int16_t>& samples) {
    std::string out;
    for (std::size_t i = 0; i < samples.size(); i += FRAME_SAMPLES) {
        const std::size_t end = std::min(samples.size(), i + FRAME_SAMPLES);
        for (std::size_t j = i; j < end; ++j)
            ring->put(samples[j]);
        if (ring->size() >= static_cast<std::size_t>(FRAME_SAMPLES))
            out += model::processFrame();
    }
    return out;
}

}  // namespace model
