// The web page's binding: the receiver (rx/receiver.h) and the generator (tools/fskgen_lib.h)
// for JavaScript through embind. It decides nothing itself: a file is read as fskrx reads a
// file (measured on its first minute, more without a signal, then fed in the same blocks),
// and everything shown comes from the receiver's sinks.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rx/modes.h"
#include "rx/receiver.h"
#include "tools/fskgen_lib.h"

namespace {

using emscripten::val;

// The browser decodes audio to 32-bit floats (full scale ±1.0); fskrx reads them through
// libsndfile as floats and converts them as sox does: multiplied by 2^31, truncated toward
// zero, clipped, then rounded to the nearest 2^16 step with halves upward. For 8-, 16- and
// 24-bit files both give the file's own integers back. NaN and infinities are 0, as in fskrx.
int16_t floatToInt16(float value) {
    constexpr double kFullScale = 2147483648.0;
    const double d = static_cast<double>(value) * kFullScale;
    int32_t sample = 0;
    if (!std::isfinite(d)) {
        sample = 0;
    } else if (d < -kFullScale) {
        sample = std::numeric_limits<int32_t>::min();
    } else if (d >= kFullScale) {
        sample = std::numeric_limits<int32_t>::max();
    } else {
        sample = static_cast<int32_t>(d);
    }
    if (sample > std::numeric_limits<int32_t>::max() - (1 << 15)) {
        return std::numeric_limits<int16_t>::max();
    }
    return static_cast<int16_t>(static_cast<uint32_t>(sample + (1 << 15)) >> 16);
}

double number(const val& v, const char* key, double fallback) {
    const val x = v[key];
    return x.isNumber() ? x.as<double>() : fallback;
}

// The mode the options name ("mode": a name or alias of the table); none for "" or absent.
// The worker refuses a name not in modeList() before a session is made (the module is built
// without exceptions), so an unknown one never reaches here as an automatic decode.
std::optional<fsk::rx::Mode> namedMode(const val& o) {
    const val v = o["mode"];
    return v.isString() ? fsk::rx::findMode(v.as<std::string>()) : std::nullopt;
}

fsk::rx::ReceiverOptions receiverOptions(const val& o) {
    fsk::rx::ReceiverOptions r;
    r.known.baud = number(o, "baud", 0);
    r.known.mark_hz = number(o, "mark", 0);
    r.known.space_hz = number(o, "space", 0);
    r.as_is = o["asIs"].isTrue();
    r.format.baudot = o["baudot"].isTrue();
    r.format.data_bits = static_cast<int>(number(o, "dataBits", r.format.baudot ? 5 : 8));
    r.format.start_bits = static_cast<int>(number(o, "startBits", 1));
    r.format.stop_halves = static_cast<int>(number(o, "stopHalves", 2));
    // A mode named, as Python's receive(mode=...) takes it: its nominal baud and tones where
    // none are given, and its serial format; such tones go through the tone transplant.
    if (const auto named = namedMode(o)) {
        r.known.baud = r.known.baud > 0 ? r.known.baud : named->baud;
        r.known.mark_hz = r.known.mark_hz > 0 ? r.known.mark_hz : named->mark_hz;
        r.known.space_hz = r.known.space_hz > 0 ? r.known.space_hz : named->space_hz;
        r.format = named->format;
    }
    return r;
}

// The modes for the page's selector, in the table's order (rx/modes.h), so that the page
// lists what the receiver knows and nothing else.
val modeList() {
    val list = val::array();
    for (const auto& m : fsk::rx::modes()) {
        val o = val::object();
        o.set("name", std::string(m.name));
        o.set("description", std::string(m.description));
        o.set("baud", m.baud);
        o.set("markHz", m.mark_hz);
        o.set("spaceHz", m.space_hz);
        // Messages fskrx prints from the demodulator's characters (SAME, caller ID, AX.25)
        // rather than text.
        o.set("messages", m.synchronous || m.hdlc || m.name == "callerid");
        list.call<void>("push", o);
    }
    return list;
}

val toneList(const std::vector<fsk::rx::ToneLevel>& tones) {
    val list = val::array();
    for (const auto& t : tones) {
        val o = val::object();
        o.set("hz", t.hz);
        o.set("dbfs", t.dbfs);
        list.call<void>("push", o);
    }
    return list;
}

val measurementValue(const fsk::rx::Measurement& m) {
    val o = val::object();
    o.set("found", m.found);
    o.set("rate", m.rate);
    o.set("markHz", m.mark.hz);
    o.set("markDbfs", m.mark.dbfs);
    o.set("spaceHz", m.space.hz);
    o.set("spaceDbfs", m.space.dbfs);
    o.set("baud", m.baud);
    o.set("nominalBaud", m.nominal_baud);
    o.set("clockErrorPpm", m.clock_error_ppm);
    o.set("symbolStart", m.symbol_start);
    o.set("snrDb", m.snr_db);
    o.set("strongest", toneList(m.strongest));
    return o;
}

val conditioningValue(const fsk::rx::Conditioning& c) {
    val o = val::object();
    o.set("active", c.active);
    o.set("rate", c.rate);
    o.set("ratio", c.ratio);
    o.set("lowHz", c.low_hz);
    o.set("highHz", c.high_hz);
    o.set("taps", c.taps);
    o.set("gain", c.gain);
    o.set("transplanted", c.transplanted);
    o.set("stretched", c.stretched);
    o.set("mode", c.mode);
    return o;
}

val bytesValue(const std::string& s) {
    return val(emscripten::typed_memory_view(s.size(), reinterpret_cast<const uint8_t*>(s.data())))
        .call<val>("slice");
}

// A frame of the picture: the spectrum of the samples the demodulator saw, one column for
// every `stride` frames, with what the demodulator did in that frame.
constexpr int kColumns = 900;

class Session {
  public:
    Session(double rate, const val& options)
        : rate_(rate),
          options_(receiverOptions(options)),
          named_mode_(namedMode(options) ? std::string(namedMode(options)->name) : std::string()),
          keep_conditioned_(options["keepConditioned"].isTrue()) {}

    // Converts the browser's floats in place at `in` to 16-bit samples at `out`.
    static void toInt16(uintptr_t in, uintptr_t out, std::size_t count) {
        const float* f = reinterpret_cast<const float*>(in);
        int16_t* s = reinterpret_cast<int16_t*>(out);
        for (std::size_t i = 0; i < count; ++i) {
            s[i] = floatToInt16(f[i]);
        }
    }

    // A whole file in memory, read as fskrx reads a file: once to find its transmissions, then
    // again to measure, condition and decode each, in reads of 16 frames. Returns the first
    // transmission's measurement, or what was found instead when none could be decoded.
    val decodeFile(uintptr_t samples, std::size_t count) {
        const int16_t* s = reinterpret_cast<const int16_t*>(samples);
        total_frames_hint_ = static_cast<double>(count) / rate_;
        constexpr std::size_t kBlock = 16 * fsk::FRAME_SAMPLES;
        make(nullptr);
        if (options_.as_is) {
            feedAll(s, count, 0, kBlock);
            receiver_->finish();
        } else {
            std::size_t at = 0;
            receiver_->run(
                [&](std::span<int16_t> out) {
                    const std::size_t n = std::min({out.size(), kBlock, count - at});
                    std::copy_n(s + at, n, out.begin());
                    at += n;
                    return n;
                },
                [&] { at = 0; });
        }
        return measurementValue(receiver_->measurement());
    }

    // A stream (the microphone): measured on its first seconds unless baud and tones are given.
    void feed(uintptr_t samples, std::size_t count) {
        if (!receiver_) {
            make(nullptr);
        }
        receiver_->feed({reinterpret_cast<const int16_t*>(samples), count});
    }

    void finish() {
        if (receiver_) {
            receiver_->finish();
        }
    }

    // What came out since the last call: text bytes, frame characters, carrier changes, and
    // the measurement once there is one.
    val take() {
        val o = val::object();
        o.set("text", bytesValue(text_));
        o.set("characters", characters_);
        o.set("carrier", carrier_);
        o.set("carriersFound", carriers_found_);
        o.set("framingErrors", framing_errors_);
        o.set("frames", frames_);
        if (keep_conditioned_) {
            o.set(
                "conditioned",
                val(emscripten::typed_memory_view(kept_.size(), kept_.data())).call<val>("slice"));
            o.set("conditionedRate", receiver_ ? receiver_->conditionedRate() : rate_);
            kept_.clear();
        }
        text_.clear();
        characters_.clear();
        const bool measured = receiver_ && receiver_->measured();
        o.set("measured", measured);
        if (measured) {
            o.set("measurement", measurementValue(receiver_->measurement()));
            const fsk::rx::Conditioning c = receiver_->conditioning();
            o.set("conditioning", conditioningValue(c));
            // The mode decoded: the one named, else the one recognised ("" for neither).
            o.set("mode", named_mode_.empty() ? c.mode : named_mode_);
        }
        // Keying of a synchronous mode heard in a file, which gives no text unless named.
        o.set("suggestedMode", receiver_ ? receiver_->suggestedMode() : std::string());
        o.set("latency", receiver_ ? receiver_->latencySeconds() : options_.measure_seconds);
        return o;
    }

    // The picture: per column the spectrum (bins 0 to SEARCH_BINS - 1, in dB), the accepted
    // bin (-1 without carrier) and the frame's character; bytes and framing errors by frame.
    val picture() {
        val o = val::object();
        o.set("bins", fsk::SEARCH_BINS);
        o.set("stride", static_cast<double>(stride_));
        o.set("frames", frames_);
        o.set("rate", receiver_ ? receiver_->conditionedRate() : rate_);
        o.set("spectra", val(emscripten::typed_memory_view(spectra_.size(), spectra_.data()))
                             .call<val>("slice"));
        o.set("accepted", val(emscripten::typed_memory_view(accepted_.size(), accepted_.data()))
                              .call<val>("slice"));
        o.set("bits", bits_);
        val marks = val::array();
        for (const auto& [frame, byte] : marks_) {
            val m = val::object();
            m.set("frame", static_cast<double>(frame));
            m.set("byte", byte);
            marks.call<void>("push", m);
        }
        o.set("marks", marks);
        // A stream's columns are handed over once, as they come.
        if (total_frames_hint_ == 0) {
            spectra_.clear();
            accepted_.clear();
            bits_.clear();
            marks_.clear();
        }
        return o;
    }

  private:
    void make(const fsk::rx::Measurement* measured) {
        fsk::rx::Receiver::Sinks sinks;
        sinks.conditioned = [this](std::span<const int16_t> samples) {
            seen_.insert(seen_.end(), samples.begin(), samples.end());
            if (keep_conditioned_) {
                kept_.insert(kept_.end(), samples.begin(), samples.end());
            }
        };
        sinks.frame = [this](const fsk::rx::Frame& f) { frame(f); };
        sinks.event = [this](const fsk::rx::Event& e) {
            using Kind = fsk::rx::Event::Kind;
            // Marked at the frame of the event's stop bit: the decoder gives a byte out frames
            // later (the first ones once its framing is sure, all at once).
            if (e.kind == Kind::Byte) {
                text_.push_back(static_cast<char>(e.byte));
                mark(e.index, e.byte);
            } else if (e.kind == Kind::FramingError) {
                ++framing_errors_;
                mark(e.index, -1);
            } else if (e.kind == Kind::CarrierFound) {
                carrier_ = true;
                ++carriers_found_;
            } else if (e.kind == Kind::CarrierLost || e.kind == Kind::EndOfTransmission) {
                carrier_ = false;
            }
        };
        // A file's picture has a column for every `stride_` frames; a stream's one per frame.
        if (total_frames_hint_ > 0) {
            const double frames =
                total_frames_hint_ *
                (measured && measured->found ? measured->baud : rate_ / fsk::FRAME_SAMPLES);
            stride_ = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(frames / kColumns)));
        }
        receiver_ = measured
                        ? std::make_unique<fsk::rx::Receiver>(rate_, options_, sinks, *measured)
                        : std::make_unique<fsk::rx::Receiver>(rate_, options_, sinks);
    }

    void feedAll(const int16_t* s, std::size_t count, std::size_t from, std::size_t block) {
        for (std::size_t at = from; at < count; at += block) {
            receiver_->feed({s + at, std::min(block, count - at)});
        }
    }

    // A byte (-1: a framing error) at frame `index`: the decoder sees one transmission per
    // receiver, so its frame indices are the receiver's.
    void mark(uint64_t index, int byte) {
        if (marks_.size() < 100000) {
            marks_.emplace_back(static_cast<double>(index), byte);
        }
    }

    void frame(const fsk::rx::Frame& f) {
        characters_.push_back(f.report.character);
        if (static_cast<uint64_t>(frames_) % stride_ == 0 && accepted_.size() < 4 * kColumns) {
            column(f);
        }
        ++frames_;
        // The samples before this frame's are not needed again.
        const auto done = std::clamp<int64_t>(f.report.position - seen_base_, 0,
                                              static_cast<int64_t>(seen_.size()));
        if (done > 4 * fsk::FRAME_SAMPLES && 2 * done > static_cast<int64_t>(seen_.size())) {
            seen_.erase(seen_.begin(), seen_.begin() + done);
            seen_base_ += done;
        }
    }

    // The spectrum for the picture only, of the frame's samples as the demodulator saw them
    // (FRAME_SAMPLES from the frame's position, zero-padded to FFT_SIZE), by a plain sum per
    // bin.
    void column(const fsk::rx::Frame& f) {
        if (twiddle_.empty()) {
            for (int i = 0; i < fsk::FFT_SIZE; ++i) {
                const double w = 2 * M_PI * i / fsk::FFT_SIZE;
                twiddle_.push_back({std::cos(w), std::sin(w)});
            }
        }
        const auto size = static_cast<int64_t>(seen_.size());
        const int64_t from = std::clamp<int64_t>(f.report.position - seen_base_, 0, size);
        const std::size_t n =
            static_cast<std::size_t>(std::min<int64_t>(fsk::FRAME_SAMPLES, size - from));
        const int16_t* x = seen_.data() + from;
        for (int b = 0; b < fsk::SEARCH_BINS; ++b) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const auto& t = twiddle_[(static_cast<std::size_t>(b) * i) % fsk::FFT_SIZE];
                re += x[i] * t.first;
                im -= x[i] * t.second;
            }
            spectra_.push_back(static_cast<float>(10 * std::log10(re * re + im * im + 1)));
        }
        accepted_.push_back(static_cast<int16_t>(f.report.locked ? f.report.bin : -1));
        bits_.push_back(f.report.character);
    }

    double rate_;
    fsk::rx::ReceiverOptions options_;
    std::string named_mode_;  // the mode the options name, "" for automatic
    bool keep_conditioned_;   // hand the conditioned samples out, as fskrx --save-conditioned
    std::vector<int16_t> kept_;
    std::unique_ptr<fsk::rx::Receiver> receiver_;
    double total_frames_hint_ = 0;
    uint64_t stride_ = 1;
    std::string text_;
    std::string characters_;
    bool carrier_ = false;
    double carriers_found_ = 0;
    double framing_errors_ = 0;
    double frames_ = 0;
    std::vector<int16_t> seen_;  // conditioned samples from seen_base_ on
    int64_t seen_base_ = 0;
    std::vector<std::pair<double, double>> twiddle_;
    std::vector<float> spectra_;
    std::vector<int16_t> accepted_;
    std::string bits_;
    std::vector<std::pair<double, int>> marks_;
};

// Text as FSK, as fskgen makes it: tones in Hz at `rate`, a symbol of rate / baud samples
// (rounded), 8-N-1 frames (or 5 to 7 data bits) after idle mark symbols.
val generate(const std::string& text, double rate, double mark_hz, double space_hz, double baud,
             int data_bits, double amplitude) {
    fskgen::Options opt;
    opt.mark_bins = mark_hz * fsk::FFT_SIZE / rate;
    opt.space_bins = space_hz * fsk::FFT_SIZE / rate;
    opt.symbol_samples = std::max(1L, std::lround(rate / baud));
    opt.amplitude = amplitude;
    opt.data_bits = data_bits;
    opt.bits = fskgen::textToBits(text, data_bits, opt.idle_symbols, 4);  // fskgen's tail
    std::vector<int16_t> samples;
    fskgen::Generator gen(opt);
    int16_t block[4096];
    for (std::size_t n; (n = gen.next(block, 4096)) > 0;) {
        samples.insert(samples.end(), block, block + n);
    }
    return val(emscripten::typed_memory_view(samples.size(), samples.data())).call<val>("slice");
}

}  // namespace

EMSCRIPTEN_BINDINGS(fskweb) {
    emscripten::class_<Session>("Session")
        .constructor<double, val>()
        .class_function("toInt16", &Session::toInt16)
        .function("decodeFile", &Session::decodeFile)
        .function("feed", &Session::feed)
        .function("finish", &Session::finish)
        .function("take", &Session::take)
        .function("picture", &Session::picture);
    emscripten::function("generate", &generate);
    emscripten::function("modes", &modeList);
    emscripten::function("frameSamples",
                         emscripten::optional_override([] { return fsk::FRAME_SAMPLES; }));
}
