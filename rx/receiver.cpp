// The receiver: for an input read twice, its transmissions found and each measured and
// conditioned on its own, silence between them; for a stream, measurement of its start and
// conditioning as it comes; then the demodulator in blocks of FRAME_SAMPLES as the program
// reads them, and the text decoder (see receiver.h).
#include "rx/receiver.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include "rx/hum.h"
#include "rx/modes.h"
#include "rx/transplant.h"

namespace fsk::rx {

namespace {

// A transmission is measured on up to this much of its start.
constexpr double kSpanSeconds = 20;
// An input without keying is measured on this much of its start, for what it holds instead.
constexpr double kRefusalSeconds = 10;
// A transmission's conditioning starts this many symbols before its first, where it must.
constexpr double kLeadSymbols = 2;
// A mode is recognised over an earlier one of the table only where its keying's statistic is
// this many times as high.
constexpr double kRecogniseMargin = 1.25;
// ...and only where both its tones are keyed, the weaker at least this far (-20 dB) in level
// behind the stronger: one tone of another mode near one of its own is keyed on and off.
constexpr double kRecogniseBalance = 0.1;
// ...and whose tones' level is within this of the loudest any mode heard.
constexpr double kRecogniseLevelDb = 6;
// Modes are recognised on this much of the input at a time (windows overlapping by a quarter).
constexpr double kRecogniseSeconds = 20;
// A transmission measured at a mode's tones is taken for the mode where the tone changes'
// statistic at the mode's rate is this many times the one at the measured rate.
constexpr double kRecogniseAgainstMeasured = 4;
// Samples read at a time in the second reading.
constexpr std::size_t kReadBlock = 16 * FRAME_SAMPLES;
// Below this in-band SNR the clock is not followed (see planFor()).
constexpr double kFollowSnrDb = 10;
// A transmission at FRAME_SAMPLES a symbol whose every frame on its first seconds shows the
// tracker nothing outside the band-pass's bands within this of its tones goes to the
// demodulator as it is (see bandMarginDb()). White noise leaves about 12 dB at an in-band SNR
// of 8 dB; with 4 dB the bare demodulator still read a noisy signal without error, and near
// 0 dB it began to err.
constexpr double kAsIsMarginDb = 8;
// ...and whose measured rate would move its last symbol by at most this many samples from
// where 480 samples a symbol put it: the demodulator's synchroniser takes that up.
constexpr double kAsIsDriftSamples = 24;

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
    std::shared_ptr<Conditioner> conditioner;
    double gain = 1;
    std::vector<int16_t> pending;  // a stream's start, held until measured
    uint64_t skipped = 0;          // input samples before the held ones, found without signal
    std::size_t next_measure = 0;  // held samples at which to measure (again)
    // Listens to a stream's start for keying, which the measurement then looks at.
    std::optional<TransmissionFinder> listener;
    std::vector<TransmissionSpan> heard_spans;
    // Keying heard since the stream's start was last measured, at these tones (0: none).
    double heard_low_hz = 0, heard_high_hz = 0;
    std::vector<int16_t> conditioned;
    std::size_t block_start = 0;  // conditioned samples not yet passed start here
    uint64_t input_samples = 0;   // as-is: input samples so far

    Impl(double r, const ReceiverOptions& o, Sinks s)
        : rate(r),
          options(o),
          sinks(std::move(s)),
          decoder([this](const Event& e) { onEvent(e); }, decoderFormat(o)) {
        next_measure = static_cast<std::size_t>(std::max(1.0, o.measure_seconds * r));
    }

    void onEvent(const Event& e) {
        if (whole && !read_as_is &&
            (e.kind == Event::Kind::Byte || e.kind == Event::Kind::FramingError)) {
            if (Transmission* t = transmissionAt(e.index)) {
                ++(e.kind == Event::Kind::Byte ? t->bytes : t->framing_errors);
            }
        }
        if (sinks.event) {
            sinks.event(e);
        }
    }

    // No signal found that the demodulator can follow as it is, and nothing told: each common
    // mode's tones are tried through the transplant (only measured), and the one whose keying
    // stands out most decodes the whole input. False (nothing read) where none is keyed.
    bool recogniseMode(const Receiver::Read& read, const std::function<void()>& rewind,
                       std::vector<int16_t>& block) {
        const MeasureOptions& k = options.known;
        if (!options.recognise_modes || options.as_is || k.baud > 0 || k.mark_hz > 0 ||
            k.space_hz > 0) {
            return false;
        }
        rewind();
        std::vector<int16_t> all;
        for (std::size_t n; (n = read(block)) > 0;) {
            all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        }
        struct Heard {
            const Mode* mode;
            double keying, level_dbfs;
        };
        // On kRecogniseSeconds at a time, from the start until a mode is heard: a file's
        // keying is most often in its first seconds, and the modes' correlators cost as much
        // a second of input.
        const auto scan = [&](std::span<const int16_t> piece) -> const Mode* {
            std::vector<Heard> heard_modes;
            const auto& table = modes();
            for (std::size_t i = 0; i < table.size(); ++i) {
                const Mode& m = table[i];
                // (A mode with an earlier one's tones and rate: the same signal.)
                const bool repeated =
                    std::any_of(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(i),
                                [&](const Mode& o) {
                                    return o.baud == m.baud && o.mark_hz == m.mark_hz &&
                                           o.space_hz == m.space_hz;
                                });
                // Where the finder heard keying, only at the tones it heard (a mode's correlators
                // hear a slower signal's tones far from theirs, and its tone changes keep time with
                // theirs at a multiple of its rate).
                const double lo = std::min(m.mark_hz, m.space_hz),
                             hi = std::max(m.mark_hz, m.space_hz);
                const double near = std::max(m.baud, 60.0);
                const bool heard = transmissions.empty() ||
                                   std::any_of(transmissions.begin(), transmissions.end(),
                                               [&](const Transmission& t) {
                                                   return std::fabs(t.low_hz - lo) <= near &&
                                                          std::fabs(t.high_hz - hi) <= near;
                                               });
                if (repeated || !heard || m.hdlc) {
                    continue;
                }
                const Transplanted t = transplant(piece, modeTrial(m));
                if (t.found && t.balance >= kRecogniseBalance) {
                    heard_modes.push_back({&m, t.keying, t.level_dbfs});
                }
            }
            // Of the modes whose tones hold the signal's level (a mode's correlators hear another
            // signal's tones through their side lobes, and ring in time with their own rate), the
            // one whose keying stands out most; an earlier mode of the table stands against a
            // later one at nearby tones that hears the same keying about as well (1200 baud
            // against V.23).
            double loudest = -std::numeric_limits<double>::infinity();
            for (const Heard& h : heard_modes) {
                loudest = std::max(loudest, h.level_dbfs);
            }
            const Mode* best = nullptr;
            double best_keying = 0;
            for (const Heard& h : heard_modes) {
                if (h.level_dbfs >= loudest - kRecogniseLevelDb &&
                    h.keying > kRecogniseMargin * best_keying) {
                    best = h.mode;
                    best_keying = h.keying;
                }
            }
            return best;
        };
        const auto window = static_cast<std::size_t>(kRecogniseSeconds * rate);
        const Mode* best = nullptr;
        for (std::size_t from = 0; from < all.size() && !best; from += window) {
            best = scan(std::span<const int16_t>(all).subspan(
                from, std::min(window + window / 4, all.size() - from)));
        }
        if (!best || best->synchronous) {
            // Synchronous bytes are no text: only named, for the refusal.
            suggested = best ? std::string(best->name) : std::string();
            rewind();
            return false;
        }
        decodeAs(*best, all);
        return true;
    }
    std::string recognised;
    std::string suggested;
    Hum hum;  // run(): the mains hum removed from the input, if any

    // The whole input `all`, decoded as mode m through the transplant.
    void decodeAs(const Mode& m, std::vector<int16_t>& all) {
        options.known.baud = m.baud;
        options.known.mark_hz = m.mark_hz;
        options.known.space_hz = m.space_hz;
        options.format = m.format;
        decoder = Decoder([this](const Event& e) { onEvent(e); }, decoderFormat(options));
        transmissions.clear();
        frame_starts.clear();
        first_conditioning = Conditioning{};
        recognised = std::string(m.name);
        in_samples = all.size();
        runTransplant(all);
    }

    // A transmission measured at a common mode's tones but at another rate, nothing told: the
    // mode, where the tone changes keep time at its rate (both tones keyed) and hardly at the
    // measured one. The measurement follows only tones about 19.7 symbol rates apart, and
    // finds such a mode's signal at a fraction of its rate (TDD, 400 Hz at 45.45 baud, at
    // 22.73 baud), whose symbols then split its own in two.
    const Mode* modeInstead(std::span<const int16_t> head, const Measurement& m) const {
        const MeasureOptions& k = options.known;
        if (!options.recognise_modes || k.baud > 0 || k.mark_hz > 0 || k.space_hz > 0) {
            return nullptr;
        }
        for (const Mode& mode : modes()) {
            const double lo = std::min(mode.mark_hz, mode.space_hz);
            const double hi = std::max(mode.mark_hz, mode.space_hz);
            const double near = std::max(0.5 * mode.baud, 60.0);
            if (mode.synchronous || mode.hdlc || std::fabs(m.mark.hz - lo) > near ||
                std::fabs(m.space.hz - hi) > near ||
                std::fabs(m.baud / mode.baud - 1) <= TransplantPlan::kRateRange) {
                continue;
            }
            TransplantPlan plan = modeTrial(mode);
            const Transplanted at_mode = transplant(head, plan);
            if (!at_mode.found || at_mode.balance < kRecogniseBalance) {
                continue;
            }
            plan.baud = m.baud;
            plan.measure_rate = false;
            plan.character_halves = 0;
            const Transplanted at_measured = transplant(head, plan);
            if (at_measured.keying * kRecogniseAgainstMeasured < at_mode.keying) {
                return &mode;
            }
        }
        return nullptr;
    }

    // The baud and both tones given at a geometry the demodulator cannot follow as it is: the
    // whole input goes through the tone transplant (rx/transplant.h).
    static bool transplants(const ReceiverOptions& o) {
        return !o.as_is && needsTransplant(o.known.baud, o.known.mark_hz, o.known.space_hz);
    }
    // The transplant stretches 1.5 stop bits to two.
    static SerialFormat decoderFormat(const ReceiverOptions& o) {
        SerialFormat f = o.format;
        if (transplants(o) && f.stop_halves == 3) {
            f.stop_halves = 4;
        }
        return f;
    }
    static int characterHalves(const SerialFormat& f) {
        return f.stop_halves == 3 ? 2 * (f.start_bits + f.data_bits) + 3 : 0;
    }
    // A mode's tones and rate, only measured: how well its keying stands out.
    TransplantPlan modeTrial(const Mode& mode) const {
        TransplantPlan plan;
        plan.input_rate = rate;
        plan.baud = mode.baud;
        plan.mark_hz = mode.mark_hz;
        plan.space_hz = mode.space_hz;
        plan.character_halves = characterHalves(mode.format);
        plan.measure_only = true;
        return plan;
    }

    // The whole input transplanted and decoded as one transmission.
    void runTransplant(std::vector<int16_t>& input) {
        whole = true;
        measured = true;
        TransplantPlan plan;
        plan.input_rate = rate;
        plan.baud = options.known.baud;
        plan.mark_hz = options.known.mark_hz;
        plan.space_hz = options.known.space_hz;
        plan.character_halves = characterHalves(options.format);
        const auto adoptTransplant = [&](const Transplanted& t) {
            Measurement& m = measurement;
            m.found = t.found;
            m.rate = rate;
            m.mark = {plan.mark_hz,
                      t.found ? t.level_dbfs : -std::numeric_limits<double>::infinity()};
            m.space = m.mark;
            m.space.hz = plan.space_hz;
            m.nominal_baud = plan.baud;
            m.baud = t.found ? t.baud : plan.baud;
            m.clock_error_ppm = (m.baud / plan.baud - 1) * 1e6;
            m.symbol_start = t.symbol_start;
            m.snr_db = t.snr_db;
            if (transmissions.empty()) {
                Transmission tr;
                tr.end_seconds = static_cast<double>(in_samples) / rate;
                transmissions.push_back(tr);
                frame_starts.push_back(0);
            }
            transmissions.back().measurement = m;
            if (!t.found || !segments.empty()) {
                return;
            }
            out_rate = t.rate;
            first_conditioning.active = true;
            first_conditioning.rate = t.rate;
            first_conditioning.ratio = t.ratio;
            first_conditioning.transplanted = true;
            first_conditioning.mode = recognised;
            first_conditioning.stretched = t.stretched;
            first_conditioning.gain = 0;
            Segment seg;
            seg.in_start = t.input_start / rate;
            seg.seconds_per_sample = 1 / (t.ratio * rate);
            segments.push_back(seg);
        };
        const Transplanted t = transplant(
            input, plan,
            [this](std::span<const int16_t> block) {
                conditioned.insert(conditioned.end(), block.begin(), block.end());
                out_pos += block.size();
                pass(false);
            },
            adoptTransplant);
        std::vector<int16_t>().swap(input);
        adoptTransplant(t);
        first_conditioning.stretched = t.stretched;
        totals.input_samples = in_samples;
        totals.output_samples = t.output_samples;
        totals.muted = t.muted;
        totals.clipped = t.clipped;
        if (t.found) {
            totals.padding = static_cast<uint64_t>(std::max(0.0, -t.input_start * t.ratio));
        }
        pass(true);
        decoder.finish();
        reportDone(true);
    }
    uint64_t in_samples = 0;

    // The baud and both tones given: nothing to measure, a stream is conditioned from its
    // first sample on (its clock followed, its symbols placed by their first changes).
    bool allKnown() const {
        const MeasureOptions& k = options.known;
        return k.baud > 0 && k.mark_hz > 0 && k.space_hz > k.mark_hz && std::isfinite(k.baud) &&
               std::isfinite(k.space_hz);
    }

    Measurement knownMeasurement() const {
        Measurement m;
        m.rate = rate;
        m.mark = {options.known.mark_hz, std::numeric_limits<double>::quiet_NaN()};
        m.space = {options.known.space_hz, std::numeric_limits<double>::quiet_NaN()};
        m.baud = options.known.baud;
        m.nominal_baud = options.known.baud;
        m.snr_db = std::numeric_limits<double>::quiet_NaN();
        const double ratio = (m.space.hz - m.mark.hz) / m.baud;
        m.found =
            ratio >= 17.0 * FRAME_SAMPLES / FFT_SIZE && ratio <= 25.0 * FRAME_SAMPLES / FFT_SIZE;
        return m;
    }

    ConditionPlan planFor(const Measurement& m) {
        ConditionPlan plan;
        plan.input_rate = rate;
        plan.baud = m.baud;
        plan.mark_hz = m.mark.hz;
        plan.space_hz = m.space.hz;
        gain = gainFor(m);
        plan.gain = gain;
        plan.squelch_rms = squelchFor(m, gain);
        plan.tone_power = tonePowerFor(m, gain);
        // Below this the tone changes found scatter so widely that a loop would follow the
        // noise, not the clock; the measured clock stands alone.
        // (Not measured: followed.)
        plan.follow_clock = options.follow_clock && !(m.snr_db < kFollowSnrDb);
        plan.live = !whole;
        return plan;
    }

    void adopt(const Measurement& m) {
        measured = true;
        measurement = m;
        if (!measurement.found) {
            return;
        }
        conditioner = std::make_shared<Conditioner>(planFor(measurement));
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
            if (whole) {
                f.input_time = segmentTime(position);
            } else {
                f.input_time = conditioner ? conditioner->inputTime(position) +
                                                 static_cast<double>(skipped) / rate
                                           : static_cast<double>(position) / rate;
            }
            // A frame that begins in the zeros put before the input's first sample (to start
            // a transmission on the frame grid) begins, in the input, at that first sample.
            f.input_time = std::max(0.0, f.input_time);
            sinks.frame(f);
        }
    }

    // ----- An input read whole ----------------------------------------------------------

    // A stretch of the conditioned stream: zeros between transmissions, or one transmission's
    // conditioned samples, from conditioned sample `out_start` on.
    struct Segment {
        uint64_t out_start = 0;
        double in_start = 0;                       // seconds into the input at out_start
        std::shared_ptr<Conditioner> conditioner;  // null: zeros
        double seconds_per_sample = 0;             // zeros: input seconds each stands for
    };
    bool whole = false;
    double out_rate = 0;   // the conditioned stream's rate, from the first transmission
    uint64_t out_pos = 0;  // conditioned samples given to the demodulator so far
    uint64_t in_pos = 0;   // input samples read in the second reading
    std::deque<Segment> segments;
    double gap_from = 0;  // seconds into the input where the next stretch of zeros begins
    std::vector<Transmission> transmissions;
    std::size_t reported = 0;  // transmissions handed to the sink
    Conditioning first_conditioning;
    ConditionStats totals;

    double segmentTime(uint64_t position) {
        while (segments.size() > 1 && segments[1].out_start <= position) {
            segments.pop_front();
        }
        if (segments.empty() || position < segments.front().out_start) {
            return out_rate > 0 ? static_cast<double>(position) / out_rate : 0.0;
        }
        Segment& s = segments.front();
        if (s.conditioner) {
            return s.in_start + s.conditioner->inputTime(position - s.out_start);
        }
        return s.in_start + static_cast<double>(position - s.out_start) * s.seconds_per_sample;
    }

    // The transmission whose frames hold frame `index`, for its counts.
    Transmission* transmissionAt(uint64_t index) {
        const uint64_t position = index * FRAME_SAMPLES;
        for (std::size_t i = transmissions.size(); i-- > 0;) {
            if (frame_starts[i] <= position) {
                return &transmissions[i];
            }
        }
        return nullptr;
    }
    std::vector<uint64_t> frame_starts;  // per transmission: its first conditioned sample

    // Zeros up to where input sample `in` falls on the conditioned stream's clock, then to the
    // next frame boundary, so that a transmission conditioned from there starts on the grid.
    void gapTo(uint64_t in) {
        const double in_seconds = static_cast<double>(in) / rate;
        uint64_t target = static_cast<uint64_t>(std::max(0.0, std::ceil(in_seconds * out_rate)));
        target = std::max(target, out_pos);
        target = (target + FRAME_SAMPLES - 1) / FRAME_SAMPLES * FRAME_SAMPLES;
        if (target > out_pos) {
            // The zeros end where the input sample `in` begins, the next transmission's first
            // frame: they stand for the time before it, back to where the input was left (its
            // start, or the last transmission's end).
            Segment s;
            s.out_start = out_pos;
            s.in_start = gap_from;
            s.seconds_per_sample = in_seconds > gap_from ? (in_seconds - gap_from) /
                                                               static_cast<double>(target - out_pos)
                                                         : 1.0 / out_rate;
            segments.push_back(s);
            totals.muted += target - out_pos;
            while (out_pos < target) {
                const std::size_t n = static_cast<std::size_t>(
                    std::min<uint64_t>(target - out_pos, 16 * FRAME_SAMPLES));
                conditioned.insert(conditioned.end(), n, 0);
                out_pos += n;
                pass(false);
            }
        }
    }

    void reportDone(bool all) {
        // A transmission's bytes are all out once the demodulator is a few frames past it.
        const std::size_t done =
            all ? transmissions.size() : (transmissions.empty() ? 0 : transmissions.size() - 1);
        while (reported < done) {
            if (sinks.transmission) {
                sinks.transmission(transmissions[reported]);
            }
            ++reported;
        }
    }

    void run(const Receiver::Read& read, const std::function<void()>& rewind) {
        whole = true;
        measured = true;
        std::vector<int16_t> block(kReadBlock);
        if (transplants(options)) {
            std::vector<int16_t> all;
            for (std::size_t n; (n = read(block)) > 0;) {
                all.insert(all.end(), block.begin(),
                           block.begin() + static_cast<std::ptrdiff_t>(n));
            }
            in_samples = all.size();
            runTransplant(all);
            return;
        }
        // First reading: where the transmissions are.
        TransmissionFinder finder(rate);
        std::vector<TransmissionSpan> spans;
        uint64_t length = 0;
        for (std::size_t n; (n = read(block)) > 0;) {
            finder.feed({block.data(), n}, spans);
            length += n;
        }
        finder.finish(spans);
        rewind();
        if (length == 0) {
            decoder.finish();
            return;
        }
        std::vector<int16_t> head;
        if (spans.empty()) {
            // Nothing keyed: measured on the start all the same, for what was found instead.
            head.resize(static_cast<std::size_t>(
                std::min<double>(static_cast<double>(length), kRefusalSeconds * rate)));
            head.resize(readAll(read, head));
            if (recogniseMode(read, rewind, block)) {
                return;
            }
            measurement = measure(head, rate, options.known);
            measurement.found = false;
            decoder.finish();
            return;
        }
        for (const TransmissionSpan& span : spans) {
            const uint64_t end = std::min(span.end, length);
            // (A transmission right after another may begin where that one's margin ended.)
            const uint64_t start = std::max(span.start, in_pos);
            if (start >= end) {
                continue;
            }
            skip(read, start, block);
            const auto span_len = static_cast<std::size_t>(
                std::min<double>(static_cast<double>(end - start), kSpanSeconds * rate));
            head.resize(span_len);
            head.resize(readAll(read, head));
            silence(head, start, span.quiet);
            in_pos += head.size();
            Transmission t;
            t.start_seconds = static_cast<double>(start) / rate;
            t.end_seconds = static_cast<double>(end) / rate;
            t.low_hz = span.low_hz;
            t.high_hz = span.high_hz;
            MeasureOptions known = options.known;
            known.hint_low_hz = span.low_hz;
            known.hint_high_hz = span.high_hz;
            known.strongest_when_found = false;
            t.measurement = measure(head, rate, known);
            if (!t.measurement.found) {
                transmissions.push_back(t);
                frame_starts.push_back(out_pos);
                skip(read, end, block);
                continue;
            }
            const Measurement& m = t.measurement;
            if (transmissions.empty() && out_pos == 0) {
                if (const Mode* mode = modeInstead(head, m)) {
                    rewind();
                    std::vector<int16_t> all;
                    for (std::size_t n; (n = read(block)) > 0;) {
                        all.insert(all.end(), block.begin(),
                                   block.begin() + static_cast<std::ptrdiff_t>(n));
                    }
                    decodeAs(*mode, all);
                    return;
                }
            }
            // From the symbol boundary nearest the transmission's start: what lies before it is
            // the noise before the signal, on which the tracker would lock and the text decoder
            // take a false framing. After the silence the idle line's first frame is no lock and
            // its second a drift, the bit still 1, unless the mark lies 17 to 25 bins above
            // bin 0, which the silence leaves as the reference: then the idle line would be a
            // jump up. There, two symbols before it go in silenced: the band-pass's rise before
            // the first tone shows the tracker that tone in the frame before the first symbol.
            const double mark_bin = m.mark.hz * FFT_SIZE / (FRAME_SAMPLES * m.baud);
            const double lead = mark_bin > 16 && mark_bin < 26 ? kLeadSymbols * rate / m.baud : 0.0;
            const auto from = static_cast<std::size_t>(std::clamp(
                std::floor(m.symbol_start - lead), 0.0, static_cast<double>(head.size())));
            const auto onset = static_cast<std::size_t>(
                std::clamp(std::floor(m.symbol_start), 0.0, static_cast<double>(head.size())));
            std::fill(head.begin() + static_cast<std::ptrdiff_t>(from),
                      head.begin() + static_cast<std::ptrdiff_t>(onset), int16_t{0});
            // A transmission that begins at the input's start (or right after the last one's
            // margin) has no samples for the lead: zeros go in for the ones missing, else the
            // idle line's first tone is that jump up and every bit after it is misread.
            const auto missing = static_cast<std::size_t>(
                std::clamp(std::ceil(static_cast<double>(from) - (m.symbol_start - lead)), 0.0,
                           std::ceil(lead)));
            ConditionPlan plan = planFor(m);
            plan.squelch_rms = 0;  // the transmission's span is the squelch
            plan.symbol_start =
                m.symbol_start - static_cast<double>(from) + static_cast<double>(missing);
            // (Not where the lead is needed: only the band-pass's rise shows the first tone.)
            if (!options.condition_always && lead == 0 &&
                std::fabs(FRAME_SAMPLES * m.baud / rate - 1) * static_cast<double>(end - start) <=
                    kAsIsDriftSamples &&
                bandMarginDb(std::span<const int16_t>(head).subspan(from), rate, plan.symbol_start,
                             m.mark.hz, m.space.hz) >= kAsIsMarginDb) {
                plan.as_is = true;
                plan.baud = rate / FRAME_SAMPLES;
                plan.gain = gain = 1;
            }
            auto c = std::make_shared<Conditioner>(plan);
            if (out_rate == 0) {
                out_rate = c->rate();
                measurement = m;
            }
            if (first_conditioning.rate == 0) {
                first_conditioning.active = true;
                first_conditioning.rate = c->rate();
                first_conditioning.ratio = c->ratio();
                first_conditioning.low_hz = c->lowHz();
                first_conditioning.high_hz = c->highHz();
                first_conditioning.taps = c->taps();
                first_conditioning.gain = gain;
            }
            gapTo(start + from - std::min<uint64_t>(start + from, missing));
            reportDone(false);
            Segment seg;
            seg.out_start = out_pos;
            seg.in_start =
                (static_cast<double>(start + from) - static_cast<double>(missing)) / rate;
            seg.conditioner = c;
            transmissions.push_back(t);
            frame_starts.push_back(out_pos);
            segments.push_back(seg);
            conditioner = c;
            auto give = [&](std::span<const int16_t> x) {
                for (std::size_t at = 0; at < x.size(); at += kReadBlock) {
                    const std::size_t before = conditioned.size();
                    c->feed(x.subspan(at, std::min<std::size_t>(kReadBlock, x.size() - at)),
                            conditioned);
                    out_pos += conditioned.size() - before;
                    pass(false);
                }
            };
            give(std::vector<int16_t>(missing, 0));
            give(std::span<const int16_t>(head).subspan(from));
            // Not kept while the rest is conditioned: the measurement and the conditioning
            // then never hold their memory at the same time.
            std::vector<int16_t>().swap(head);
            while (in_pos < end) {
                const auto want =
                    static_cast<std::size_t>(std::min<uint64_t>(end - in_pos, block.size()));
                const std::size_t n = read(std::span<int16_t>(block).first(want));
                if (n == 0) {
                    break;
                }
                silence(std::span<int16_t>(block).first(n), in_pos, span.quiet);
                in_pos += n;
                give({block.data(), n});
            }
            const std::size_t before = conditioned.size();
            c->finish(conditioned);
            out_pos += conditioned.size() - before;
            pass(false);
            gap_from = static_cast<double>(in_pos) / rate;
            const ConditionStats& st = c->stats();
            if (transmissions.size() == 1 || totals.input_samples == 0) {
                totals.padding = st.padding;
                totals.follow_min_ppm = st.follow_min_ppm;
                totals.follow_max_ppm = st.follow_max_ppm;
            }
            totals.input_samples += st.input_samples;
            totals.output_samples += st.output_samples;
            totals.clipped += st.clipped;
            // Every transmission after the first is put on the grid anew, by its own phase.
            totals.realignments += st.realignments + (transmissions.size() > 1 ? 1 : 0);
            totals.moved += st.moved;
            totals.follow_ppm = st.follow_ppm;
            totals.follow_min_ppm = std::min(totals.follow_min_ppm, st.follow_min_ppm);
            totals.follow_max_ppm = std::max(totals.follow_max_ppm, st.follow_max_ppm);
        }
        const bool none_measured = out_rate == 0;
        const bool as_is = none_measured && readsWellAsIs(read, rewind, block);
        if (none_measured && !as_is && recogniseMode(read, rewind, block)) {
            return;
        }
        if (as_is) {
            // Keying heard, but no symbol rate that its tones allow measured (echoes smear
            // the tones' changes, a sender may key in a way the measurement does not know):
            // the samples go to the demodulator as they are, as they do with as_is, since it
            // reads them well.
            read_as_is = true;
            rewind();
            out_rate = rate;
            for (std::size_t n; (n = read(block)) > 0;) {
                conditioned.insert(conditioned.end(), block.begin(),
                                   block.begin() + static_cast<std::ptrdiff_t>(n));
                out_pos += n;
                pass(false);
            }
        }
        // (Read as it is, the input ends where it ends, as with as_is: no zeros to a frame's end.)
        if (out_rate > 0 && !read_as_is) {
            gapTo(length);
        }
        pass(true);
        decoder.finish();
        reportDone(true);
        if (none_measured) {
            // Keying heard, nothing measured: the first transmission's measurement tells why.
            measurement = transmissions.front().measurement;
        }
    }

    // Whether the demodulator reads the whole input, as it is, well: a few bytes at least, and
    // framing errors for at most one in kAsIsErrorShare of them (noise gives framing errors by
    // the dozen, and so does a signal at another baud).
    static constexpr uint64_t kAsIsMinBytes = 8;
    static constexpr uint64_t kAsIsErrorShare = 50;
    bool read_as_is = false;

    bool readsWellAsIs(const Receiver::Read& read, const std::function<void()>& rewind,
                       std::vector<int16_t>& block) {
        rewind();
        Demodulator trial;
        Decoder text([](const Event&) {}, options.format);
        auto take = [&](const std::string& characters) {
            for (const char c : characters) {
                text.feed(c);
            }
        };
        for (std::size_t n; (n = read(block)) > 0;) {
            take(trial.feed({block.data(), n}));
        }
        take(trial.finish());
        text.finish();
        const Counts& c = text.counts();
        return c.bytes >= kAsIsMinBytes && c.framing_errors * kAsIsErrorShare <= c.bytes;
    }

    // Zeros where a transmission's tones were not heard: the tracker would lock on the noise
    // there, and the text decoder read bytes into it.
    static void silence(std::span<int16_t> x, uint64_t at,
                        const std::vector<std::pair<uint64_t, uint64_t>>& quiet) {
        const uint64_t end = at + x.size();
        for (const auto& [from, to] : quiet) {
            if (to <= at || from >= end) {
                continue;
            }
            const uint64_t a = std::max(from, at), b = std::min(to, end);
            std::fill(x.begin() + static_cast<std::ptrdiff_t>(a - at),
                      x.begin() + static_cast<std::ptrdiff_t>(b - at), int16_t{0});
        }
    }

    // In reads of kReadBlock: a reader may hold a buffer of its own as large as a read.
    static std::size_t readAll(const Receiver::Read& read, std::span<int16_t> out) {
        std::size_t got = 0;
        while (got < out.size()) {
            const std::size_t n = read(out.subspan(got, std::min(kReadBlock, out.size() - got)));
            if (n == 0) {
                break;
            }
            got += n;
        }
        return got;
    }

    void skip(const Receiver::Read& read, uint64_t to, std::vector<int16_t>& block) {
        while (in_pos < to) {
            const auto want =
                static_cast<std::size_t>(std::min<uint64_t>(to - in_pos, block.size()));
            const std::size_t n = read(std::span<int16_t>(block).first(want));
            if (n == 0) {
                in_pos = to;
                break;
            }
            in_pos += n;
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
        if (transplants(options)) {
            pending.insert(pending.end(), samples.begin(), samples.end());
            in_samples += samples.size();
            return;
        }
        if (!measured && allKnown()) {
            adopt(knownMeasurement());
        }
        if (measured) {
            condition(samples);
            return;
        }
        pending.insert(pending.end(), samples.begin(), samples.end());
        if (!listener) {
            listener.emplace(rate);
        }
        listener->feed(samples, heard_spans);
        if (!heard_spans.empty()) {
            heard_low_hz = heard_spans.back().low_hz;
            heard_high_hz = heard_spans.back().high_hz;
        }
        heard_spans.clear();
        if (pending.size() >= next_measure) {
            tryMeasure(false);
        }
    }

    // A stream's start: measured on what is held every measure_seconds once keying has been
    // heard since the last try, on the tones it was heard at. Where none is, nothing is
    // measured but for what was found instead at the end (no signal: a file without keying is
    // refused too), and the held samples are kept up to twice kUnheardSeconds, the older ones
    // given up: a measurement of noise alone finds a signal now and then, tried again and again.
    void tryMeasure(bool end) {
        const auto span = static_cast<std::size_t>(std::max(1.0, options.measure_seconds * rate));
        const auto unheard = static_cast<std::size_t>(std::max(
            1.0, std::max(options.measure_seconds, ReceiverOptions::kUnheardSeconds) * rate));
        MeasureOptions known = options.known;
        known.strongest_when_found = false;
        if (listener && listener->hearing()) {
            heard_low_hz = listener->hearingLowHz();
            heard_high_hz = listener->hearingHighHz();
        }
        const bool heard = heard_high_hz > heard_low_hz;
        known.hint_low_hz = heard_low_hz;
        known.hint_high_hz = heard_high_hz;
        heard_low_hz = heard_high_hz = 0;
        const auto wait = [&] {
            if (pending.size() > 2 * unheard) {
                const std::size_t drop = pending.size() - 2 * unheard;
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
                skipped += drop;
            }
            next_measure = pending.size() + span;
        };
        if (!heard && !end) {
            wait();
            return;
        }
        Measurement m = measure(pending, rate, known);
        if (!heard) {
            m.found = false;
        }
        if (!m.found && !end) {
            measurement = m;
            wait();
            return;
        }
        listener.reset();
        adopt(m);
        std::vector<int16_t> held;
        held.swap(pending);
        condition(held);
    }

    void finish() {
        if (transplants(options)) {
            runTransplant(pending);
            return;
        }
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
bool Receiver::readAsIs() const {
    return impl_->read_as_is;
}
bool Receiver::measured() const {
    return impl_->measured;
}
const Measurement& Receiver::measurement() const {
    return impl_->measurement;
}

void Receiver::run(const Read& read, const std::function<void()>& rewind) {
    if (impl_->options.remove_hum) {
        // Both readings, and every other the receiver makes, see the input without its hum.
        HumReader clean(impl_->rate, read, rewind);
        impl_->run([&clean](std::span<int16_t> out) { return clean.read(out); },
                   [&clean] { clean.rewind(); });
        impl_->hum = clean.hum();
        return;
    }
    impl_->run(read, rewind);
}
const Hum& Receiver::hum() const {
    return impl_->hum;
}
const std::string& Receiver::suggestedMode() const {
    return impl_->suggested;
}

const std::vector<Transmission>& Receiver::transmissions() const {
    return impl_->transmissions;
}

Conditioning Receiver::conditioning() const {
    Conditioning c;
    const Impl& m = *impl_;
    if (m.whole) {
        c = m.first_conditioning;
        if (!c.active) {
            c.rate = m.rate;
        }
        c.stats = m.totals;
        return c;
    }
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
    if (impl_->whole && impl_->out_rate > 0) {
        return impl_->out_rate;
    }
    return impl_->conditioner ? impl_->conditioner->rate() : impl_->rate;
}

double Receiver::latencySeconds() const {
    const Impl& m = *impl_;
    if (m.options.as_is) {
        return FRAME_SAMPLES / m.rate;
    }
    // The measuring span (none with the baud and tones given), then at a transmission's start
    // the conditioning holds its symbols while it finds their phase.
    const double baud =
        m.measured && m.measurement.found ? m.measurement.baud : m.rate / FRAME_SAMPLES;
    return (m.allKnown() ? 0.0 : m.options.measure_seconds) +
           Conditioner::liveDelaySeconds(baud, m.options.format.frameSymbols());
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
    // Read twice from memory, as a file is: every transmission found and measured on its own.
    Receiver receiver(rate, options, sinks);
    std::size_t at = 0;
    receiver.run(
        [&](std::span<int16_t> out) {
            const std::size_t n = std::min(out.size(), samples.size() - at);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
            at += n;
            return n;
        },
        [&] { at = 0; });
    r.measurement = receiver.measurement();
    r.conditioning = receiver.conditioning();
    r.transmissions = receiver.transmissions();
    r.read_as_is = receiver.readAsIs();
    r.hum = receiver.hum();
    return r;
}

}  // namespace fsk::rx
