// The streaming receiver: measurement of a stream's start, conditioning, the demodulator in
// blocks of FRAME_SAMPLES as the program reads them, and the text decoder (see receiver.h).
#include "rx/receiver.h"

#include <algorithm>
#include <cmath>

namespace fsk::rx {

namespace {

// The band-passed signal and noise are scaled to about this RMS: room for the peaks of noise
// at a low signal-to-noise ratio, far above the rounding to 16 bits.
constexpr double kTargetRms = 3000;

// The louder tone's amplitude as measured; 0 when the measurement gives no level to trust.
double toneAmplitude(const Measurement& m) {
    const double level = std::max(m.mark.dbfs, m.space.dbfs);
    if (!std::isfinite(level) || level > 10 || level < -140) {
        return 0;
    }
    return 32767 * std::pow(10, level / 20);
}

double gainFor(const Measurement& m) {
    const double amplitude = toneAmplitude(m);
    if (amplitude == 0) {
        return 1;
    }
    const double snr = std::pow(10, std::clamp(m.snr_db, -20.0, 60.0) / 10);
    const double rms = amplitude / std::sqrt(2.0) * std::sqrt(1 + 1 / snr);
    return std::clamp(kTargetRms / rms, 1.0 / 16, 1024.0);
}

// The squelch's level: halfway in dB between the signal's and the noise's RMS after the
// band-pass and the gain, at most 15 dB below the signal; none where the two are too close
// to tell apart.
double squelchFor(const Measurement& m, double gain) {
    const double level = std::max(m.mark.dbfs, m.space.dbfs);
    if (!std::isfinite(level) || !std::isfinite(m.snr_db) || m.snr_db < 8 || level > 10) {
        return 0;
    }
    const double rms = 32767 * std::pow(10, level / 20) / std::sqrt(2.0) * gain;
    return rms * std::pow(10, -std::min(m.snr_db / 2, 15.0) / 20);
}

// The louder tone's power (amplitude² / 2) after the band-pass and the gain; 0 when the
// measurement gives no level to trust.
double tonePowerFor(const Measurement& m, double gain) {
    const double amplitude = toneAmplitude(m) * gain;
    return amplitude * amplitude / 2;
}

}  // namespace

struct Receiver::Impl {
    double rate;
    ReceiverOptions options;
    Sinks sinks;
    Demodulator demod;
    Decoder decoder;

    bool measured = false;
    Measurement measurement;
    std::unique_ptr<Conditioner> conditioner;
    double gain = 1;
    std::vector<int16_t> pending;  // a stream's start, held until measured
    uint64_t skipped = 0;          // input samples before the held ones, found without signal
    std::size_t next_measure = 0;  // held samples at which to measure (again)
    std::vector<int16_t> conditioned;
    std::size_t block_start = 0;  // conditioned samples not yet passed start here
    uint64_t input_samples = 0;   // as-is: input samples so far

    Impl(double r, const ReceiverOptions& o, Sinks s)
        : rate(r),
          options(o),
          sinks(std::move(s)),
          decoder(
              [this](const Event& e) {
                  if (sinks.event) {
                      sinks.event(e);
                  }
              },
              o.format) {
        next_measure = static_cast<std::size_t>(std::max(1.0, o.measure_seconds * r));
    }

    void adopt(const Measurement& m) {
        measured = true;
        measurement = m;
        if (!measurement.found) {
            return;
        }
        ConditionPlan plan;
        plan.input_rate = rate;
        plan.baud = measurement.baud;
        plan.mark_hz = measurement.mark.hz;
        plan.space_hz = measurement.space.hz;
        gain = gainFor(measurement);
        plan.gain = gain;
        plan.squelch_rms = squelchFor(measurement, gain);
        plan.tone_power = tonePowerFor(measurement, gain);
        plan.follow_clock = options.follow_clock;
        conditioner = std::make_unique<Conditioner>(plan);
    }

    // The demodulator takes blocks of FRAME_SAMPLES, as fskdemod reads a file, so that its
    // characters for the conditioned samples are fskdemod's.
    void pass(bool end) {
        if (sinks.conditioned && conditioned.size() > block_start) {
            sinks.conditioned(std::span<const int16_t>(conditioned).subspan(block_start));
        }
        std::size_t at = 0;
        while (conditioned.size() - at >= FRAME_SAMPLES || (end && at < conditioned.size())) {
            const std::size_t n = std::min<std::size_t>(FRAME_SAMPLES, conditioned.size() - at);
            frame(demod.pass({conditioned.data() + at, n}));
            at += n;
        }
        conditioned.erase(conditioned.begin(),
                          conditioned.begin() + static_cast<std::ptrdiff_t>(at));
        block_start = conditioned.size();
    }

    void frame(std::optional<char> c) {
        if (!c) {
            return;
        }
        decoder.feed(*c);
        if (sinks.frame) {
            Frame f;
            f.report = demod.report();
            const auto position = static_cast<uint64_t>(std::max<int64_t>(0, f.report.position));
            f.input_time =
                conditioner ? conditioner->inputTime(position) + static_cast<double>(skipped) / rate
                            : static_cast<double>(position) / rate;
            sinks.frame(f);
        }
    }

    void condition(std::span<const int16_t> samples) {
        if (conditioner) {
            conditioner->feed(samples, conditioned);
            pass(false);
        }
    }

    void feed(std::span<const int16_t> samples) {
        if (options.as_is) {
            conditioned.insert(conditioned.end(), samples.begin(), samples.end());
            input_samples += samples.size();
            pass(false);
            return;
        }
        if (measured) {
            condition(samples);
            return;
        }
        pending.insert(pending.end(), samples.begin(), samples.end());
        if (pending.size() >= next_measure) {
            tryMeasure(false);
        }
    }

    // A stream's start: measured on what is held. Without a signal in it, the held samples
    // are kept up to three measuring spans, the older ones given up, and measured again when
    // another span has come.
    void tryMeasure(bool end) {
        Measurement m = measure(pending, rate, options.known);
        if (!m.found && !end) {
            const auto span =
                static_cast<std::size_t>(std::max(1.0, options.measure_seconds * rate));
            if (pending.size() > 2 * span) {
                const std::size_t drop = pending.size() - 2 * span;
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
                skipped += drop;
            }
            measurement = m;
            next_measure = pending.size() + span;
            return;
        }
        adopt(m);
        std::vector<int16_t> held;
        held.swap(pending);
        condition(held);
    }

    void finish() {
        if (!options.as_is && !measured) {
            tryMeasure(true);
        }
        if (conditioner) {
            conditioner->finish(conditioned);
        }
        pass(true);
        decoder.finish();
    }
};

Receiver::Receiver(double rate, const ReceiverOptions& options, Sinks sinks)
    : impl_(std::make_unique<Impl>(rate, options, std::move(sinks))) {}

Receiver::Receiver(double rate, const ReceiverOptions& options, Sinks sinks,
                   const Measurement& measured)
    : Receiver(rate, options, std::move(sinks)) {
    if (!options.as_is) {
        impl_->adopt(measured);
    }
}

Receiver::~Receiver() = default;

void Receiver::feed(std::span<const int16_t> samples) {
    impl_->feed(samples);
}
void Receiver::finish() {
    impl_->finish();
}
bool Receiver::measured() const {
    return impl_->measured;
}
const Measurement& Receiver::measurement() const {
    return impl_->measurement;
}

Conditioning Receiver::conditioning() const {
    Conditioning c;
    const Impl& m = *impl_;
    if (!m.conditioner) {
        c.rate = m.rate;
        return c;
    }
    c.active = true;
    c.rate = m.conditioner->rate();
    c.ratio = m.conditioner->ratio();
    c.low_hz = m.conditioner->lowHz();
    c.high_hz = m.conditioner->highHz();
    c.taps = m.conditioner->taps();
    c.gain = m.gain;
    c.input_offset_seconds = static_cast<double>(m.skipped) / m.rate;
    c.stats = m.conditioner->stats();
    return c;
}

double Receiver::conditionedRate() const {
    return impl_->conditioner ? impl_->conditioner->rate() : impl_->rate;
}

double Receiver::latencySeconds() const {
    const Impl& m = *impl_;
    if (m.options.as_is) {
        return FRAME_SAMPLES / m.rate;
    }
    // The measuring span, then at a transmission's start the conditioning holds
    // Conditioner's phase-finding span (40 symbols) and its filter's blocks.
    const double baud =
        m.measured && m.measurement.found ? m.measurement.baud : m.rate / FRAME_SAMPLES;
    return m.options.measure_seconds + 42 / baud;
}

const Demodulator& Receiver::demodulator() const {
    return impl_->demod;
}
const Counts& Receiver::counts() const {
    return impl_->decoder.counts();
}

Received receive(std::span<const int16_t> samples, double rate, const ReceiverOptions& options) {
    Received r;
    Receiver::Sinks sinks;
    sinks.conditioned = [&r](std::span<const int16_t> s) {
        r.conditioned.insert(r.conditioned.end(), s.begin(), s.end());
    };
    sinks.frame = [&r](const Frame& f) {
        r.frames.push_back(f);
        r.characters.push_back(f.report.character);
    };
    sinks.event = [&r](const Event& e) {
        r.events.push_back(e);
        if (e.kind == Event::Kind::Byte) {
            r.text.push_back(static_cast<char>(e.byte));
        }
    };
    if (options.as_is) {
        Receiver receiver(rate, options, sinks);
        receiver.feed(samples);
        receiver.finish();
        r.conditioning = receiver.conditioning();
        return r;
    }
    r.measurement = measure(samples, rate, options.known);
    Receiver receiver(rate, options, sinks, r.measurement);
    r.measurement = receiver.measurement();
    receiver.feed(samples);
    receiver.finish();
    r.conditioning = receiver.conditioning();
    return r;
}

}  // namespace fsk::rx
