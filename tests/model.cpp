// Reference forms of the optimised stages, written as directly as the algorithms read.
#include "tests/model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

using namespace fsk;

namespace model {

// Decodes samples to characters one frame at a time, with the state between frames held in Engine.
// decode() cuts the input into blocks; pass() queues each one and, once the ring holds a frame,
// windows it, transforms it and looks for a tone. Order matters: windowing uses up the shift left
// in sync.adj, and tracking compares against the reference bin of the frame before.
void applyWindow(Engine& e) {
    const int a = e.sync.adj;
    int s = 0;
    if (a > 0) {
        for (int i = 0; i < a; ++i)
            e.ring.get();
    } else if (a < 0) {
        // A negative shift reuses the last k entries that the previous pass left in e.signal,
        // already windowed, so a shift of -64 takes 416 new samples instead of 480.
        const int k = -a;
        for (int i = 0; i < k; ++i)
            e.signal[i] = e.signal[FFT_SIZE - k + i];
        s = k;
    }
    if (a > -FRAME_SAMPLES) {
        for (int n = s; n < FRAME_SAMPLES; ++n) {
            const float x = static_cast<float>(e.ring.get());
            e.signal[n] = Complex{static_cast<double>(x * e.window[n]), 0.0};
        }
    }
    for (int n = FRAME_SAMPLES; n < FFT_SIZE; ++n)
        e.signal[n] = Complex{0.0, 0.0};
    e.sync.adj = 0;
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

// Radix-2 decimation in frequency, in place, for power-of-two lengths; the results stay in
// bit-reversed order until the final swaps.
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
        // Squaring before use turns the starting angle pi/N into 2*pi/N for the first stage, then
        // doubles it for each later one.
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
        // For N = 8, m is 3 and index 1 maps to 4; testing b > a swaps each pair only once.
        const uint32_t b = reverseBits(a) >> (32 - m);
        if (b > a)
            std::swap(x[a], x[b]);
    }
}

bool carrierTracking(Engine& e) {
    CarrierTracker& t = e.tracker;
    t.carrier_lock = 0;
    const int32_t prev = t.bin_pre;
    int32_t first = -1;
    bool taken[SEARCH_BINS] = {};
    for (int j = 0; j < MAX_CANDIDATES; ++j) {
        int32_t idx = 0;
        double val = 0.0;
        for (int l = 0; l < SEARCH_BINS; ++l) {
            if (taken[l])
                continue;
            const double m = std::hypot(e.fft_result[l].re, e.fft_result[l].im);
            if (m > val) {
                idx = l;
                val = m;
            }
        }
        taken[idx] = true;
        const int32_t dif = idx - prev;
        if (j == 0)
            first = idx;
        // From reference 10, bin 31 passes as a tone shift (21) and bin 13 as drift (3); bin 20
        // fails, so the next strongest is tried.
        if ((std::abs(dif) >= 17 && std::abs(dif) <= 25) || (dif >= -4 && dif <= 4)) {
            t.bin_dif = dif;
            t.bin_idx = idx;
            t.bin_pre = idx;
            t.carrier_lock = 1;
            t.bin_val = val;
            if (idx != 0)
                return true;
            t.carrier_lock = 0;
            break;
        }
    }
    e.sync.lst_adj = 1;
    e.sync.gradient_step = 64;
    e.sync.gradient_iter = 0;
    e.sync.sign_changes = 0;
    e.extractor.records.mrkn = 0;
    e.extractor.records.spcn = 0;
    // The strongest bin becomes the reference, so a steady tone far from the old one can lock on
    // the next frame.
    t.bin_pre = first;
    return false;
}

std::optional<char> pass(Engine& e, std::span<const int16_t> block) {
    for (int16_t v : block)
        e.ring.put(v);
    if (e.ring.size() < static_cast<std::size_t>(FRAME_SAMPLES))
        return std::nullopt;
    model::applyWindow(e);
    // The transform overwrites its input, so it gets a copy: a later negative shift still needs
    // e.signal.
    e.fft_result.assign(e.signal.begin(), e.signal.begin() + FFT_SIZE);
    model::fft(e.fft_result);
    e.fft_result[0] = e.fft_result[1];
    if (!model::carrierTracking(e))
        return '.';
    if (e.extractor.records.mrkn == 4 && e.extractor.records.spcn == 4)
        e.sync.windowSync(e.extractor.records);
    e.extractor.extractBit(e.tracker, e.fft_result);
    return e.extractor.bit ? '1' : '0';
}

std::string decode(const std::vector<int16_t>& samples) {
    Engine e;
    std::string out;
    for (std::size_t i = 0; i < samples.size(); i += FRAME_SAMPLES) {
        const std::size_t n = std::min<std::size_t>(FRAME_SAMPLES, samples.size() - i);
        if (const auto c = model::pass(e, {samples.data() + i, n}))
            out += *c;
    }
    return out;
}

}  // namespace model
