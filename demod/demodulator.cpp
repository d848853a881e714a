// The public Demodulator: a handle on one Engine.
#include <fskdemod/demodulator.h>

#include "demod/engine.h"

namespace fsk {

Demodulator::Demodulator() : engine_(std::make_unique<Engine>()) {}
Demodulator::~Demodulator() = default;
Demodulator::Demodulator(Demodulator&&) noexcept = default;
Demodulator& Demodulator::operator=(Demodulator&&) noexcept = default;

std::optional<char> Demodulator::pass(std::span<const int16_t> block) {
    return engine_->pass(block);
}

const FrameReport& Demodulator::report() const {
    return engine_->report;
}

std::string Demodulator::decode(std::span<const int16_t> samples) {
    std::string out;
    for (std::size_t i = 0; i < samples.size(); i += FRAME_SAMPLES) {
        const std::size_t n = std::min<std::size_t>(FRAME_SAMPLES, samples.size() - i);
        if (const auto c = pass(samples.subspan(i, n))) {
            out += *c;
        }
    }
    return out;
}

const char* version() {
    return FSKDEMOD_VERSION;
}

}  // namespace fsk
