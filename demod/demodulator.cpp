// The public Demodulator: a handle on one Engine, and the cutting of a stream into the
// blocks the program reads.
#include <fskdemod/demodulator.h>

#include <cmath>
#include <stdexcept>

#include "demod/engine.h"
#include "dsp/frame.h"

namespace fsk {

Demodulator::Demodulator() : engine_(std::make_unique<Engine>()) {
    held_.reserve(FRAME_SAMPLES);
}
Demodulator::~Demodulator() = default;
Demodulator::Demodulator(Demodulator&&) noexcept = default;
Demodulator& Demodulator::operator=(Demodulator&&) noexcept = default;

std::optional<char> Demodulator::pass(std::span<const int16_t> block) {
    // A longer block would run one frame and leave the rest in the ring: fewer characters than
    // samples call for, and the ring's oldest samples dropped once it is full.
    if (block.size() > static_cast<std::size_t>(FRAME_SAMPLES)) {
        throw std::invalid_argument("fsk::Demodulator::pass: a block of " +
                                    std::to_string(block.size()) + " samples; at most " +
                                    std::to_string(FRAME_SAMPLES) + " are allowed");
    }
    if (!held_.empty()) {
        throw std::logic_error(
            "fsk::Demodulator::pass: feed() holds samples of an incomplete block; call finish() "
            "first");
    }
    return engine_->pass(block);
}

namespace {

void take(std::optional<char> c, const Engine& engine, const Demodulator::FrameSink& on_frame,
          std::string& out) {
    if (c) {
        out += *c;
        if (on_frame) {
            on_frame(engine.report);
        }
    }
}

}  // namespace

std::string Demodulator::feed(std::span<const int16_t> samples, const FrameSink& on_frame) {
    // The program reads until a block of FRAME_SAMPLES has arrived (or the input ends), so a
    // stream split anywhere gives the blocks, frames and characters of one read per block.
    constexpr std::size_t block = FRAME_SAMPLES;
    std::string out;
    if (!held_.empty()) {
        const std::size_t n = std::min(block - held_.size(), samples.size());
        held_.insert(held_.end(), samples.begin(), samples.begin() + n);
        samples = samples.subspan(n);
        if (held_.size() < block) {
            return out;
        }
        take(engine_->pass(held_), *engine_, on_frame, out);
        held_.clear();
    }
    for (; samples.size() >= block; samples = samples.subspan(block)) {
        take(engine_->pass(samples.first(block)), *engine_, on_frame, out);
    }
    held_.assign(samples.begin(), samples.end());
    return out;
}

std::string Demodulator::finish(const FrameSink& on_frame) {
    std::string out;
    if (!held_.empty()) {
        // The short last block at the end of the input: it completes a frame when the ring
        // still held samples from a frame boundary moved earlier.
        take(engine_->pass(held_), *engine_, on_frame, out);
        held_.clear();
    }
    return out;
}

std::string Demodulator::decode(std::span<const int16_t> samples) {
    std::string out = feed(samples);
    out += finish();
    return out;
}

const FrameReport& Demodulator::report() const {
    return engine_->report;
}

std::array<double, SEARCH_BINS> Demodulator::magnitudes() const {
    std::array<double, SEARCH_BINS> m{};
    for (int b = 0; b < SEARCH_BINS; ++b) {
        m[b] = std::hypot(engine_->fft_result[b].re, engine_->fft_result[b].im);
    }
    return m;
}

double fullScaleMagnitude() {
    // Half the amplitude times the window's sum over the frame's samples.
    double sum = 0;
    for (int n = 0; n < FRAME_SAMPLES; ++n) {
        sum += analysisWindow()[n];
    }
    return 32768.0 * 0.5 * sum;
}

const char* version() {
    return FSKDEMOD_VERSION;
}

}  // namespace fsk
