// fskrx: decodes an audio file in one command. Reads it through libsndfile (or raw samples;
// or live from UDP datagrams or a sound card, tools/udp_input.h and tools/pulse_input.h),
// hands it to the receiver (measured, conditioned, demodulated, decoded; or as it is with
// --as-is) and writes the decoded text, the frame characters with --bits, or JSON Lines with
// --json (tools/json_output.h); optionally reports what it measured and did, saves the
// conditioned samples and draws the decode.
#include <fskdemod/constants.h>
#include <fskdemod/demodulator.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rx/modes.h"
#include "rx/receiver.h"
#include "rx/transplant.h"
#include "tools/cli.h"
#include "tools/fskrx_lib.h"
#include "tools/json_output.h"
#include "tools/kiss_server.h"
#include "tools/link_output.h"
#include "tools/plot.h"
#include "tools/plot_module.h"
#include "tools/pulse_input.h"
#include "tools/serial_options.h"
#include "tools/stop_signal.h"
#include "tools/stream_io.h"
#include "tools/udp_input.h"

namespace {

constexpr char kProgram[] = "fskrx";
// What fskdemod writes when its input ends; --bits ends with it too, so its output can be fed
// to fsktext or compared with fskdemod's.
constexpr char kClosingLine[] = "\n-- FIN\n";

// "1 byte", "2 bytes": counts in -v as a reader says them.
std::string count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A level to a tenth of a dB, never printed as "-0.0".
double tenths(double db) {
    const double rounded = std::round(db * 10.0) / 10.0;
    return rounded == 0.0 ? 0.0 : rounded;
}

struct Tally {
    uint64_t bytes = 0;
    uint64_t framing_errors = 0;
};

// -v: a line on standard error when a carrier is found or lost, with its tone, its level and
// what the transmission carried. The tracker also locks on peaks of noise for a frame or two;
// a lock is reported once it has held for kReportFrames frames (one 8-N-1 byte), and shorter
// ones are only counted.
class CarrierLog {
  public:
    static constexpr uint64_t kReportFrames = 10;

    // `rate`: the rate of the samples the demodulator sees, for the tones' Hz.
    explicit CarrierLog(double rate) : rate_(rate), full_scale_(fsk::fullScaleMagnitude()) {}

    void frame(const fsk::rx::Frame& f, const Tally& now) {
        const fsk::FrameReport& r = f.report;
        if (r.locked && !locked_) {
            start_time_ = f.input_time;
            start_ = now;
            level_sum_ = 0;
            frames_ = 0;
        }
        if (r.locked) {
            level_sum_ += r.magnitude;
            if (++frames_ == kReportFrames) {
                // The tone as it stands now: a lock may have begun on noise before the signal.
                // Not named mark or space: until the tone first changes, the bit the
                // demodulator repeats may be stale.
                std::fprintf(stderr,
                             "%s: carrier found at %.3f s: tone %.1f Hz (bin %d), %.1f dBFS\n",
                             kProgram, start_time_, hz(r.bin), r.bin, tenths(dbfs(r.magnitude)));
            }
        } else if (locked_) {
            closeLock("carrier lost at", f.input_time, now);
        }
        locked_ = r.locked;
    }

    void end(double seconds, const Tally& now) {
        if (locked_) {
            closeLock("input ended with carrier at", seconds, now);
        }
        std::fprintf(stderr, "%s: %.3f s: %s, %s", kProgram, seconds,
                     count(now.bytes, "byte", "bytes").c_str(),
                     count(now.framing_errors, "framing error", "framing errors").c_str());
        if (short_locks_ > 0) {
            std::fprintf(stderr, "; %s shorter than %" PRIu64 " frames not shown",
                         count(short_locks_, "lock", "locks").c_str(), kReportFrames);
        }
        std::fprintf(stderr, "\n");
    }

  private:
    double hz(int bin) const { return static_cast<double>(bin) * rate_ / fsk::FFT_SIZE; }
    double dbfs(double magnitude) const { return 20.0 * std::log10(magnitude / full_scale_); }

    void closeLock(const char* what, double seconds, const Tally& now) {
        if (frames_ < kReportFrames) {
            ++short_locks_;
            return;
        }
        std::fprintf(
            stderr, "%s: %s %.3f s: %s, %s, mean level %.1f dBFS\n", kProgram, what, seconds,
            count(now.bytes - start_.bytes, "byte", "bytes").c_str(),
            count(now.framing_errors - start_.framing_errors, "framing error", "framing errors")
                .c_str(),
            tenths(dbfs(level_sum_ / static_cast<double>(frames_))));
    }

    double rate_;
    double full_scale_;
    bool locked_ = false;
    double start_time_ = 0;  // the lock's first frame, seconds into the input
    Tally start_;
    double level_sum_ = 0;
    uint64_t frames_ = 0;
    uint64_t short_locks_ = 0;
};

struct Options {
    std::string file = "-";
    fskrx::InputOptions input;
    std::string udp;     // --udp [HOST:]PORT instead of a file
    std::string device;  // --device NAME instead of a file
    bool bits = false;
    bool json = false;  // JSON Lines instead of text
    bool verbose = false;
    std::string plot;
    bool full_band = false;  // --plot-full-band
    fsk::rx::ReceiverOptions receiver;
    std::string save_conditioned;
    // --mode same, callerid, ax25: synchronous bytes, caller ID messages or HDLC frames,
    // which the asynchronous decoder's text and framing errors say nothing about.
    bool synchronous = false;
    // Those modes' messages, from the demodulator's characters (unless --bits is given).
    std::optional<fsktext::Link> link;
    std::string kiss;  // --kiss [HOST:]PORT: AX.25 frames served as KISS over TCP too
    std::string mode;  // --mode's, by its table name
};

// A decode with at least this many framing errors, more than this share of its bytes, is
// told as poor on standard error.
constexpr uint64_t kPoorErrors = 5;
constexpr double kPoorShare = 0.02;

// Exit status when no signal the demodulator can follow is found in the input.
constexpr int kStatusNoSignal = 3;

void write(const void* data, std::size_t len) {
    fsktools::writeAllOrExit(kProgram, data, len);
}

// A file (or standard input redirected from one) is read twice, each transmission measured on
// its first seconds, and read in
// large blocks; a pipe or a device from its first seconds, as it comes.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    const int r = path == "-" ? fstat(0, &st) : stat(path.c_str(), &st);
    return r == 0 && S_ISREG(st.st_mode);
}

// Samples at the ends of the 16-bit range, counted as they are read: an input clipped before
// fskrx read it, whose tones may measure above 0 dBFS (a clipped sine's fundamental reaches
// +2.1 dBFS). Not the conditioning's clipping, which ConditionStats counts.
struct InputLevels {
    uint64_t samples = 0;
    uint64_t full_scale = 0;

    void add(std::span<const int16_t> block) {
        samples += block.size();
        for (const int16_t x : block) {
            full_scale += x == INT16_MAX || x == INT16_MIN;
        }
    }
};

// A whole number of ppm, never printed as "-0".
double wholePpm(double ppm) {
    const double rounded = std::round(ppm);
    return rounded == 0.0 ? 0.0 : rounded;
}

void reportMeasurement(const fsk::rx::Measurement& m, const InputLevels& input) {
    std::fprintf(stderr,
                 "%s: measured: mark %.1f Hz (%.1f dBFS), space %.1f Hz (%.1f dBFS), %.6g baud "
                 "(nominal %.6g, clock error %+.0f ppm, error bar %.2g ppm), symbols from input "
                 "sample %.1f, SNR %.1f dB",
                 kProgram, m.mark.hz, tenths(m.mark.dbfs), m.space.hz, tenths(m.space.dbfs), m.baud,
                 m.nominal_baud, wholePpm(m.clock_error_ppm), m.clock_error_bar_ppm, m.symbol_start,
                 m.snr_db);
    if (input.full_scale > 0) {
        std::fprintf(stderr,
                     "; the input is clipped: %" PRIu64 " of its first %" PRIu64
                     " samples at full scale",
                     input.full_scale, input.samples);
    }
    std::fprintf(stderr, "\n");
}

void reportConditioning(const fsk::rx::Conditioning& c) {
    if (c.transplanted) {
        if (!c.mode.empty()) {
            std::fprintf(stderr, "%s: recognised: the %s mode's tones and rate (--mode %s)\n",
                         kProgram, c.mode.c_str(), c.mode.c_str());
        }
        std::fprintf(stderr,
                     "%s: conditioning: tone transplant: each tone's one-symbol correlator keys a "
                     "carrier, the mark's at bin 40 and the space's at bin 61, at %.6g Hz (480 "
                     "samples per symbol, %.7f a sample)%s\n",
                     kProgram, c.rate, c.ratio,
                     c.stretched > 0 ? (", " + std::to_string(c.stretched) +
                                        " characters' 1.5 stop bits stretched to 2")
                                           .c_str()
                                     : "");
        return;
    }
    if (c.taps == 0) {
        std::fprintf(stderr,
                     "%s: conditioning: none at %.6g Hz (480 samples per symbol) far above the "
                     "noise: the samples as they are, placed on the frame grid\n",
                     kProgram, c.rate);
        return;
    }
    std::fprintf(stderr,
                 "%s: conditioning: resampled by %.7f to %.6g Hz (480 samples per symbol), "
                 "band-pass %.1f to %.1f Hz (%d taps), gain %.3g\n",
                 kProgram, c.ratio, c.rate, c.low_hz, c.high_hz, c.taps, c.gain);
}

void reportConditioned(const fsk::rx::Conditioning& c, const InputLevels& input) {
    const auto& s = c.stats;
    std::fprintf(stderr,
                 "%s: conditioned: %" PRIu64
                 " zeros before the first symbols, %d later "
                 "transmissions realigned (%+" PRId64
                 " samples), clock followed by %+.1f ppm "
                 "(%+.1f to %+.1f), %.1f s muted between transmissions; clipped: %" PRIu64
                 " samples by the conditioning's gain, %" PRIu64 " in the input (at full scale)\n",
                 kProgram, s.padding, s.realignments, s.moved, s.follow_ppm, s.follow_min_ppm,
                 s.follow_max_ppm, static_cast<double>(s.muted) / c.rate, s.clipped,
                 input.full_scale);
}

void reportTransmission(const fsk::rx::Transmission& t) {
    const fsk::rx::Measurement& m = t.measurement;
    if (!m.found) {
        std::fprintf(stderr,
                     "%s: transmission %.3f to %.3f s: keying near %.0f and %.0f Hz, no signal "
                     "to decode measured\n",
                     kProgram, t.start_seconds, t.end_seconds, t.low_hz, t.high_hz);
        return;
    }
    std::fprintf(stderr,
                 "%s: transmission %.3f to %.3f s: mark %.1f Hz, space %.1f Hz, %.6g baud "
                 "(nominal %.6g, %+.0f ppm), %.1f dBFS, SNR %.1f dB: %s, %s\n",
                 kProgram, t.start_seconds, t.end_seconds, m.mark.hz, m.space.hz, m.baud,
                 m.nominal_baud, wholePpm(m.clock_error_ppm),
                 tenths(std::max(m.mark.dbfs, m.space.dbfs)), m.snr_db,
                 count(t.bytes, "byte", "bytes").c_str(),
                 count(t.framing_errors, "framing error", "framing errors").c_str());
}

// An input that ends before its first sample: nothing to measure, decode or draw.
int noSamples(const std::string& name) {
    std::fprintf(stderr, "%s: %s: no samples to decode\n", kProgram, name.c_str());
    return fskrx::kStatusInput;
}

// No signal to decode: what was found instead.
// `heard`: the transmissions found in a file, where keying was heard but nothing measured: the
// strongest pair found, and why it was not taken.
std::string refusal(const fsk::rx::Measurement& m,
                    const std::vector<fsk::rx::Transmission>& heard = {}) {
    std::string pair;
    if (!heard.empty()) {
        const fsk::rx::Transmission& t = heard.front();
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "; keying heard near %.0f and %.0f Hz from %.1f to %.1f s%s, but no symbol "
                      "rate that their spacing allows was measured there",
                      t.low_hz, t.high_hz, t.start_seconds, t.end_seconds,
                      heard.size() > 1
                          ? (" (and " + std::to_string(heard.size() - 1) + " more)").c_str()
                          : "");
        pair = buf;
    }
    std::string tones;
    for (std::size_t i = 0; i < m.strongest.size() && i < 3; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.1f Hz (%.1f dBFS)", i ? ", " : "", m.strongest[i].hz,
                      tenths(m.strongest[i].dbfs));
        tones += buf;
    }
    return "no two-tone FSK signal found" + pair + "; " +
           (tones.empty() ? std::string("no steady tone either") : "strongest tones: " + tones);
}

int refuse(const std::string& name, const fsk::rx::Measurement& m,
           const std::vector<fsk::rx::Transmission>& heard = {}) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), refusal(m, heard).c_str());
    return kStatusNoSignal;
}

// Where the input held any sound (a sample not 0), a bit per piece of kPiece samples, for the
// picture: a conditioned frame of zeros made from sound was muted by the squelch; one made
// from digital silence is silent.
class InputSound {
  public:
    void add(std::span<const int16_t> block) {
        for (const int16_t x : block) {
            const auto piece = static_cast<std::size_t>(at_ / kPiece);
            if (piece >= pieces_.size()) {
                pieces_.push_back(false);
            }
            if (x != 0) {
                pieces_[piece] = true;
            }
            ++at_;
        }
    }
    // Whether most pieces of input samples `from` to `to` held sound: a frame of zeros next
    // to a transmission's onset, where the band-pass's delay blurs the times, is not muted.
    bool heard(double from, double to) const {
        const auto first = static_cast<std::size_t>(std::max(0.0, from) / kPiece);
        const auto last = static_cast<std::size_t>(std::max(0.0, to) / kPiece);
        std::size_t pieces = 0, sound = 0;
        for (std::size_t p = first; p <= last && p < pieces_.size(); ++p) {
            ++pieces;
            sound += pieces_[p];
        }
        return pieces > 0 && 2 * sound > pieces;
    }

  private:
    static constexpr uint64_t kPiece = 64;
    std::vector<bool> pieces_;
    uint64_t at_ = 0;
};

// The input as it is, through a demodulator of its own: the picture of an input in which no
// signal was found shows what the tracker would search there, at the input's rate.
class AsItIs {
  public:
    void add(std::span<const int16_t> samples) {
        for (std::size_t at = 0; at < samples.size(); at += fsk::FRAME_SAMPLES) {
            const std::size_t n = std::min<std::size_t>(fsk::FRAME_SAMPLES, samples.size() - at);
            if (demod_.pass(samples.subspan(at, n))) {
                recorder_.add(demod_);
            }
        }
    }
    const fskplot::Recorder& recorder() const { return recorder_; }

  private:
    fsk::Demodulator demod_;
    fskplot::Recorder recorder_;
};

// --plot: the drawing module and the picture's file, both ready before the decode so that a
// module that cannot be loaded or a file that cannot be written stops it early.
class PlotFile {
  public:
    explicit PlotFile(std::string path)
        : module_(fskplot::loadModule()),
          path_(std::move(path)),
          file_(std::fopen(path_.c_str(), "wb")) {
        if (!file_) {
            throw fskrx::InputError(path_ + ": " + std::strerror(errno), fskrx::kStatusInput);
        }
        struct stat st {};
        removable_ = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    }
    ~PlotFile() {
        if (file_) {
            std::fclose(file_);
        }
    }
    PlotFile(const PlotFile&) = delete;
    PlotFile& operator=(const PlotFile&) = delete;

    // Draws and closes; on failure says so and returns the status to end with.
    int draw(const fskplot::Recorder& recorder, const fskplot::Picture& picture) {
        const char* drawn = module_.draw(recorder, picture, fskplot::layout(recorder, picture),
                                         file_, fskplot::isSvgName(path_));
        std::string error = drawn ? drawn : "";
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (error.empty() && closed != 0) {
            error = std::strerror(errno);
        }
        module_.release_caches();
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, path_.c_str(), error.c_str());
            return fskrx::kStatusInput;
        }
        return 0;
    }
    // Nothing to draw (no samples at all): the empty file made for the picture is removed.
    void discard() {
        std::fclose(file_);
        file_ = nullptr;
        if (removable_) {
            std::remove(path_.c_str());
        }
    }

  private:
    const FskrxPlotModule& module_;
    std::string path_;
    std::FILE* file_;
    bool removable_ = false;  // a regular file, empty when opened
};

// --save-conditioned: the samples the demodulator saw, as 16-bit mono WAV.
class ConditionedFile {
  public:
    explicit ConditionedFile(std::string path) : path_(std::move(path)) {}
    ~ConditionedFile() { close(); }

    void write(std::span<const int16_t> samples, double rate) {
        if (!file_) {
            SF_INFO info{};
            info.samplerate = static_cast<int>(std::lround(rate));
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
            if (!file_) {
                throw fskrx::InputError(path_ + ": " + sf_strerror(nullptr), fskrx::kStatusInput);
            }
        }
        if (sf_write_short(file_, samples.data(), static_cast<sf_count_t>(samples.size())) !=
            static_cast<sf_count_t>(samples.size())) {
            throw fskrx::InputError(path_ + ": " + sf_strerror(file_), fskrx::kStatusInput);
        }
    }
    void close() {
        if (file_) {
            sf_close(file_);
            file_ = nullptr;
        }
    }

  private:
    std::string path_;
    SNDFILE* file_ = nullptr;
};

// The file or stream, the UDP port or the sound card the options name.
std::unique_ptr<fskrx::SampleSource> openSource(const Options& opt) {
    if (!opt.udp.empty()) {
        return std::make_unique<fskrx::UdpInput>(opt.udp, opt.input.raw_rate);
    }
    if (!opt.device.empty()) {
        return fskrx::openDevice(opt.device, opt.input.raw_rate);
    }
    return std::make_unique<fskrx::AudioInput>(opt.file, opt.input);
}

int decode(const Options& opt) {
    // Listening before the input is opened: a client may connect while a pipe's first samples
    // are awaited.
    fsktools::KissServer kiss;
    const bool serving = !opt.kiss.empty();
    if (serving) {
        if (std::string error; !kiss.listen(opt.kiss, error)) {
            std::fprintf(stderr, "%s: --kiss %s\n", kProgram, error.c_str());
            return fsktools::cli::kStatusFailure;
        }
        std::fprintf(stderr, "%s: serving KISS on %s\n", kProgram, kiss.address().c_str());
    }
    const std::unique_ptr<fskrx::SampleSource> source = openSource(opt);
    fskrx::SampleSource& input = *source;
    const fskrx::AudioInfo& info = input.info();
    const double rate = info.rate;
    const bool as_is = opt.receiver.as_is;
    if (opt.verbose) {
        std::fprintf(stderr, "%s: %s: %s, %d Hz, %d %s%s", kProgram, input.name().c_str(),
                     info.format.c_str(), info.rate, info.channels,
                     info.channels == 1 ? "channel" : "channels",
                     opt.input.channel > 0
                         ? (", channel " + std::to_string(opt.input.channel)).c_str()
                         : "");
        if (as_is) {
            std::fprintf(stderr, "; %g baud, tone spacing %g Hz (%d bins of %g Hz), as it is\n",
                         rate / fsk::FRAME_SAMPLES, fsk::FSK_SHIFT * rate / fsk::FFT_SIZE,
                         fsk::FSK_SHIFT, rate / fsk::FFT_SIZE);
        } else {
            std::fprintf(stderr, "\n");
        }
    }

    std::optional<PlotFile> plot_file;
    std::optional<fskplot::Recorder> plot;
    std::optional<InputSound> sound;  // for the picture's muted frames
    std::optional<AsItIs> seen;       // for the picture of an input without a signal
    if (!opt.plot.empty()) {
        plot_file.emplace(opt.plot);
        plot.emplace();
        if (!as_is) {
            sound.emplace();
            seen.emplace();
        }
    }

    std::optional<ConditionedFile> saved;
    if (!opt.save_conditioned.empty()) {
        saved.emplace(opt.save_conditioned);
    }
    std::optional<CarrierLog> log;
    std::optional<fskrx::json::Report> json;
    Tally tally;
    InputLevels levels;
    fsk::rx::Receiver* rx = nullptr;  // set below, before any sink runs
    double last_time = 0;
    // What was measured, once, before the first carrier is reported: a stream's first frames
    // come out of the same feed that measured it.
    bool reported = false;
    auto reportMeasured = [&] {
        if (reported || as_is || !rx->measured() || !rx->measurement().found) {
            return;
        }
        reported = true;
        if (opt.verbose) {
            reportMeasurement(rx->measurement(), levels);
            reportConditioning(rx->conditioning());
        }
    };
    // A mode's messages (SAME, caller ID, AX.25): the demodulator's characters through the
    // link layer, printed as fsktext prints them.
    std::optional<fsktext::LinkOutput> link;
    if (opt.link && !opt.bits) {
        fsktext::Options lo;
        lo.link = *opt.link;
        lo.format = opt.receiver.format;
        lo.verbose = opt.verbose;
        fsktext::LinkOutput::Sinks ls;
        ls.text = [](const std::string& t) { write(t.data(), t.size()); };
        ls.warning = [](const std::string& line) {
            std::fprintf(stderr, "%s: %s", kProgram, line.c_str() + line.find(' ') + 1);
        };
        ls.verbose = [&opt](const std::string& line) {
            if (opt.verbose) {
                // The link layer's lines name fsktext, whose decoders they are.
                std::fprintf(stderr, "%s: %s", kProgram, line.c_str() + line.find(' ') + 1);
            }
        };
        if (serving) {
            ls.frame = [&kiss](const std::vector<uint8_t>& frame) { kiss.send(frame); };
        }
        link.emplace(lo, std::move(ls));
    }
    fsk::rx::Receiver::Sinks sinks;
    sinks.conditioned = [&](std::span<const int16_t> samples) {
        if (saved) {
            saved->write(samples, rx->conditionedRate());
        }
    };
    sinks.frame = [&](const fsk::rx::Frame& f) {
        reportMeasured();
        if (opt.bits) {
            write(&f.report.character, 1);
        }
        if (link) {
            link->feed(f.report.character);
        }
        if (opt.verbose) {
            if (!log) {
                log.emplace(rx->conditionedRate());
            }
            log->frame(f, tally);
        }
        if (json) {
            json->frame(f);
        }
        if (plot) {
            const double from = f.input_time * rate;
            const double to = from + fsk::FRAME_SAMPLES * rate / rx->conditionedRate();
            plot->add(rx->demodulator(), sound && sound->heard(from, to));
        }
        last_time = f.input_time;
    };
    sinks.event = [&](const fsk::rx::Event& e) {
        if (json) {
            json->event(e);
        }
        if (e.kind == fsk::rx::Event::Kind::Byte) {
            ++tally.bytes;
            if (!opt.bits && !json && !opt.synchronous) {
                write(&e.byte, 1);
            }
            if (plot) {
                plot->addByte(e.index, e.byte);  // one transmission: its index is the frame's
            }
        } else if (e.kind == fsk::rx::Event::Kind::FramingError) {
            ++tally.framing_errors;
            if (plot) {
                plot->addFramingError(e.index);
            }
        }
    };

    int status = 0;
    // A stream is read a frame at a time, so that text appears as it is decoded; a file in
    // larger blocks, a read call each.
    const bool regular = opt.udp.empty() && opt.device.empty() && isRegularFile(opt.file);
    std::vector<int16_t> block((regular ? 16 : 1) * fsk::FRAME_SAMPLES);
    int64_t samples = 0;
    // Reads a block; an error ends the input, what was decoded stands.
    auto read = [&]() -> std::size_t {
        if (status != 0) {
            return 0;
        }
        try {
            // Clients are accepted and served while the input is awaited: on its descriptor
            // where it is read with plain reads, else between blocks.
            if (serving && input.descriptor() >= 0) {
                kiss.waitReadable(input.descriptor());
            } else if (serving) {
                kiss.serve();
            }
            const std::size_t n = input.read(block.data(), block.size());
            samples += static_cast<int64_t>(n);
            if (json) {
                json->arrived(static_cast<uint64_t>(samples));
            }
            levels.add({block.data(), n});
            if (sound) {
                sound->add({block.data(), n});
            }
            return n;
        } catch (const fskrx::InputError& e) {
            std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
            status = e.status();
            return 0;
        }
    };
    // Nothing decoded: the picture shows the input as it was seen, and why.
    auto refused = [&](const fsk::rx::Measurement& m) {
        // A file's transmissions heard but not measured (none at all in a stream).
        const std::vector<fsk::rx::Transmission> none;
        const auto& heard = rx ? rx->transmissions() : none;
        // Told tones the transplant takes: only whether they were keyed is known.
        const fsk::rx::MeasureOptions& k = opt.receiver.known;
        const bool told = fsk::rx::needsTransplant(k.baud, k.mark_hz, k.space_hz);
        if (told && status == 0) {
            std::fprintf(stderr,
                         "%s: %s: no keying between mark %.1f Hz and space %.1f Hz at about %.6g "
                         "baud found\n",
                         kProgram, input.name().c_str(), k.mark_hz, k.space_hz, k.baud);
        }
        const std::string suggested = rx ? rx->suggestedMode() : std::string();
        if (!told && status == 0 && !suggested.empty()) {
            std::fprintf(stderr,
                         "%s: %s: keying of the %s mode heard, synchronous bytes and no text: "
                         "try --mode %s\n",
                         kProgram, input.name().c_str(), suggested.c_str(), suggested.c_str());
        }
        // (A mode's keying heard is a hint: the refusal still names the strongest tones, since
        // steady whistles' beats can keep time at a mode's rate.)
        const int refusal_status = status != 0 ? status
                                   : told      ? kStatusNoSignal
                                               : refuse(input.name(), m, heard);
        if (plot_file && seen) {
            fskplot::Picture picture;
            picture.rate = info.rate;
            picture.title = "fskrx: " + input.name() + ", as it is at " +
                            std::to_string(info.rate) + " Hz: nothing decoded";
            picture.note = refusal(m, heard);
            for (std::size_t i = 0; i < m.strongest.size() && i < 3; ++i) {
                picture.lines.strongest_hz.push_back(m.strongest[i].hz);
            }
            picture.full_band = true;
            const int drawn = plot_file->draw(seen->recorder(), picture);
            if (refusal_status == 0) {
                return drawn;
            }
        }
        return refusal_status;
    };
    auto nothing = [&] {
        if (plot_file) {
            plot_file->discard();
        }
        return status != 0 ? status : noSamples(input.name());
    };

    // A file is read twice: once to find its transmissions, then again to measure, condition
    // and decode each on its own. A stream is measured on its first seconds as it comes.
    const bool whole = !as_is && regular && input.rewind();
    if (opt.json) {
        fskrx::json::Report::Options o;
        o.format = opt.receiver.format;
        o.mode = opt.mode;
        o.rate = rate;
        o.live = !regular;
        o.whole = whole;
        json.emplace(
            [](std::string_view line) { write(line.data(), line.size()); }, o,
            [&](double seconds) { return fskrx::json::signalAt(*rx, as_is, rate, seconds); });
    }
    if (whole) {
        sinks.transmission = [&](const fsk::rx::Transmission& t) {
            if (opt.verbose) {
                reportTransmission(t);
            }
            // Keying heard but nothing measured gives no bytes and no object: a file refused
            // for it writes nothing on standard output.
            if (json && (t.measurement.found || rx->readAsIs())) {
                json->transmission(t, fskrx::json::signalOf(*rx, rate, t));
            }
        };
    }
    auto receiver = std::make_unique<fsk::rx::Receiver>(rate, opt.receiver, sinks);
    rx = receiver.get();
    if (!whole) {
        // A live input ends on SIGINT or SIGTERM as if its sender had stopped.
        fskrx::catchStopSignals(input.descriptor());
    }
    if (opt.verbose && !whole && !as_is) {
        // What a live listener waits for: the measuring span, then each byte's delay.
        const fsk::rx::MeasureOptions& k = opt.receiver.known;
        const bool told = k.baud > 0 && k.mark_hz > 0 && k.space_hz > k.mark_hz;
        const double hold = told ? 0.0 : opt.receiver.measure_seconds;
        std::fprintf(
            stderr, "%s: %s: read as it comes: %s, then text %.2f s after each stop bit at most\n",
            kProgram, input.name().c_str(),
            hold > 0 ? ("held " + std::to_string(hold).substr(0, 3) + " s for measuring").c_str()
                     : "not held for measuring (baud and tones given)",
            receiver->latencySeconds() - hold);
    }
    if (whole) {
        bool first_reading = true;
        // The picture of a file without a signal: its first minute, the measured seconds and more.
        const auto seen_limit = static_cast<uint64_t>(60 * rate);
        receiver->run(
            [&](std::span<int16_t> out) -> std::size_t {
                if (status != 0) {
                    return 0;
                }
                try {
                    if (serving) {
                        kiss.serve();
                    }
                    const std::size_t n = input.read(out.data(), out.size());
                    if (first_reading) {
                        if (seen && static_cast<uint64_t>(samples) < seen_limit) {
                            seen->add(out.first(static_cast<std::size_t>(std::min<uint64_t>(
                                n, seen_limit - static_cast<uint64_t>(samples)))));
                        }
                        samples += static_cast<int64_t>(n);
                        levels.add(out.first(n));
                        if (sound) {
                            sound->add(out.first(n));
                        }
                    }
                    return n;
                } catch (const fskrx::InputError& e) {
                    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
                    status = e.status();
                    return 0;
                }
            },
            [&] {
                first_reading = false;
                if (status == 0 && !input.rewind()) {
                    std::fprintf(stderr, "%s: %s: cannot be read a second time\n", kProgram,
                                 input.name().c_str());
                    status = fskrx::kStatusInput;
                }
            });
        if (const fsk::rx::Hum& hum = receiver->hum(); opt.verbose && hum.hz > 0) {
            std::fprintf(stderr, "%s: %s: mains hum at %.1f Hz, %d harmonics, removed\n", kProgram,
                         input.name().c_str(), hum.hz, hum.harmonics);
        }
    } else {
        reportMeasured();
        for (std::size_t n; (n = read()) > 0;) {
            if (seen) {
                // A stream's picture without a signal: kept until one is found.
                seen->add({block.data(), n});
            }
            receiver->feed({block.data(), n});
            reportMeasured();
            if (seen && receiver->measured() && receiver->measurement().found) {
                seen.reset();
            }
        }
        receiver->finish();
        if (opt.verbose) {
            if (const std::string counted = input.summary(); !counted.empty()) {
                std::fprintf(stderr, "%s: %s\n", kProgram, counted.c_str());
            }
            if (const int sig = fskrx::stopSignal(); sig != 0) {
                std::fprintf(stderr, "%s: %s: ended by %s\n", kProgram, input.name().c_str(),
                             sig == SIGINT ? "SIGINT" : "SIGTERM");
            }
        }
    }
    // Told whatever the decode gives; the samples there are decoded all the same, and the exit
    // status is theirs.
    for (const std::string& damage : fskrx::describe(input.damage(), info.rate)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, input.name().c_str(), damage.c_str());
    }
    if (json) {
        json->finish(std::max(last_time, static_cast<double>(samples) / rate));
    }
    if (samples == 0) {
        if (opt.bits) {
            write(kClosingLine, sizeof kClosingLine - 1);
        }
        return nothing();
    }
    const bool read_as_is = receiver->readAsIs();
    if (!as_is && !read_as_is && !receiver->measurement().found) {
        return refused(receiver->measurement());
    }
    if (read_as_is && opt.verbose) {
        const fsk::rx::Transmission& t = receiver->transmissions().front();
        std::fprintf(stderr,
                     "%s: %s: keying heard near %.0f and %.0f Hz, but no symbol rate that their "
                     "spacing allows was measured: read as it is, as --as-is reads it\n",
                     kProgram, input.name().c_str(), t.low_hz, t.high_hz);
    }
    reportMeasured();
    if (saved) {
        saved->close();
    }
    if (opt.bits) {
        write(kClosingLine, sizeof kClosingLine - 1);
    }
    if (link) {
        link->feed('\n');
        link->finish();
    }
    if (serving) {
        // A client still taking the last frames gets a second to do so.
        kiss.close(1000);
        if (kiss.dropped() > 0) {
            std::fprintf(stderr, "%s: %" PRIu64 " KISS clients dropped for falling behind\n",
                         kProgram, kiss.dropped());
        }
    }
    if (opt.verbose) {
        if (!as_is && !read_as_is) {
            reportConditioned(receiver->conditioning(), levels);
        }
        if (!log) {
            log.emplace(receiver->conditionedRate());
        }
        log->end(std::max(last_time, static_cast<double>(samples) / rate), tally);
    }
    // A signal found that gave no byte: said, and refused, never silence and success.
    if (!as_is && !read_as_is && tally.bytes == 0 && !opt.bits && !opt.synchronous) {
        std::fprintf(stderr,
                     "%s: %s: a signal was measured (mark %.1f Hz, space %.1f Hz, %g baud), but "
                     "nothing decoded from it; try --baud, --mark and --space, or -v\n",
                     kProgram, input.name().c_str(), receiver->measurement().mark.hz,
                     receiver->measurement().space.hz, receiver->measurement().baud);
        return kStatusNoSignal;
    }
    // A mode's messages: none at all is said, and refused.
    if (link && link->given() == 0) {
        std::fprintf(stderr,
                     "%s: %s: a signal was measured (mark %.1f Hz, space %.1f Hz, %g baud), but "
                     "no %s decoded from it\n",
                     kProgram, input.name().c_str(), receiver->measurement().mark.hz,
                     receiver->measurement().space.hz, receiver->measurement().baud,
                     *opt.link == fsktext::Link::Ax25       ? "frame"
                     : *opt.link == fsktext::Link::CallerId ? "caller ID message"
                                                            : "SAME message");
        return kStatusNoSignal;
    }
    // A decode this poor is mostly noise: said even without -v, the status unchanged.
    if (!opt.synchronous && tally.framing_errors >= kPoorErrors &&
        static_cast<double>(tally.framing_errors) > kPoorShare * static_cast<double>(tally.bytes)) {
        std::fprintf(stderr,
                     "%s: %s: %s in %s: the signal is weak or its serial format is another; try "
                     "--baud, the serial format's options or -v\n",
                     kProgram, input.name().c_str(),
                     count(tally.framing_errors, "framing error", "framing errors").c_str(),
                     count(tally.bytes, "byte", "bytes").c_str());
    }
    if (plot_file) {
        const int plot_rate = static_cast<int>(std::lround(receiver->conditionedRate()));
        fskplot::Picture picture;
        picture.rate = plot_rate;
        const auto c = receiver->conditioning();
        if (c.active && c.transplanted) {
            // The transplant's carriers, where the conditioned stream has its tones.
            picture.lines = {
                fsk::rx::kTransplantMarkBin * c.rate / fsk::FFT_SIZE,
                (fsk::rx::kTransplantMarkBin + fsk::FSK_SHIFT) * c.rate / fsk::FFT_SIZE,
                0,
                0,
                {}};
        } else if (c.active) {
            picture.lines = {receiver->measurement().mark.hz,
                             receiver->measurement().space.hz,
                             c.low_hz,
                             c.high_hz,
                             {}};
        }
        picture.title = fskrx::plotTitle(input.name(), plot_rate, c.active, c.taps, c.transplanted);
        picture.full_band = opt.full_band;
        if (const int drawn = plot_file->draw(*plot, picture); drawn != 0) {
            status = drawn;
        }
    }
    return status;
}

// --mode and --invert, once --baud, --mark, --space and the serial options are read: the mode
// fills in what they left out. Returns the status to exit with, or -1 to go on.
int applyMode(const CLI::App& app, const std::string& name, bool invert, Options& opt) {
    namespace cli = fsktools::cli;
    fsk::rx::MeasureOptions& known = opt.receiver.known;
    if (app.count("--mode")) {
        const std::optional<fsk::rx::Mode> mode = fsk::rx::findMode(name);
        if (!mode) {
            std::string names;
            for (const fsk::rx::Mode& m : fsk::rx::modes()) {
                names += (names.empty() ? "" : ", ") + std::string(m.name);
            }
            return cli::usageError(kProgram,
                                   cli::badValue("--mode", "expected one of " + names, name));
        }
        if (opt.receiver.as_is) {
            return cli::usageError(kProgram, "--mode does not apply with --as-is");
        }
        opt.mode = std::string(mode->name);
        known.baud = app.count("--baud") ? known.baud : mode->baud;
        known.mark_hz = app.count("--mark") ? known.mark_hz : mode->mark_hz;
        known.space_hz = app.count("--space") ? known.space_hz : mode->space_hz;
        const bool serial_given = app.count("--data-bits") || app.count("--start-bits") ||
                                  app.count("--stop-bits") || app.count("--baudot");
        if (!serial_given) {
            opt.receiver.format = mode->format;
        }
        // Synchronous bytes are framed by a sync pattern, not by start and stop bits: the
        // demodulator's characters are what fskrx gives out for them.
        if (mode->synchronous) {
            opt.synchronous = true;
            opt.link = fsktext::Link::Same;
        } else if (mode->hdlc) {
            opt.synchronous = true;
            opt.link = fsktext::Link::Ax25;
        } else if (mode->name == "callerid") {
            opt.synchronous = true;
            opt.link = fsktext::Link::CallerId;
        }
    }
    if (invert) {
        if (!(known.mark_hz > 0 && known.space_hz > 0)) {
            return cli::usageError(kProgram,
                                   "--invert needs the tones: --mode, or --mark and --space");
        }
        std::swap(known.mark_hz, known.space_hz);
    }
    return -1;
}

// Returns the status to exit with, or -1 to go on.
int parseOptions(int argc, char** argv, Options& opt) {
    namespace cli = fsktools::cli;
    CLI::App app;
    std::string rate, channel;
    fsktools::SerialWords serial;
    app.description(
        "Decodes two-tone FSK from an audio file (any format libsndfile reads, or raw signed\n"
        "16-bit little-endian mono with --raw) and writes the text, or the demodulator's\n"
        "characters with --bits. FILE - or none reads standard input.");
    app.add_option("FILE", opt.file, "input file; - or none for standard input");
    app.add_flag("--raw", opt.input.raw,
                 "input is raw signed 16-bit little-endian mono,\nno header");
    app.add_option("--rate", rate, "sample rate of --raw, --udp or --device input\n(default 48000)")
        ->option_text("HZ");
    app.add_option("--udp", opt.udp,
                   "read raw 16-bit little-endian mono datagrams sent\nto this port (on "
                   "127.0.0.1 unless HOST is given)\ninstead of a file, until SIGINT or SIGTERM")
        ->option_text("[HOST:]PORT");
    app.add_option("--device", opt.device,
                   "record from this PulseAudio source (default, or a\nname such as "
                   "NAME.monitor) instead of a file, until\nSIGINT or SIGTERM")
        ->option_text("NAME");
    app.add_option("--channel", channel,
                   "channel to decode from a multi-channel file, 1 for\nthe first")
        ->option_text("N");
    app.add_flag("--bits", opt.bits,
                 "write the demodulator's characters (., 0, 1) and\nits closing line, as "
                 "fskdemod does, instead of text");
    app.add_flag("--json", opt.json,
                 "write a JSON object a line for each line of text\nand each transmission, "
                 "instead of the text");
    app.add_option("--plot", opt.plot,
                   "draw the decode into this file: PNG if its name\nends in .png, SVG if in .svg")
        ->option_text("PICTURE");
    app.add_flag("--plot-full-band", opt.full_band,
                 "draw every bin the tracker searches, not the band\naround the tones");
    app.add_flag("-v,--verbose", opt.verbose,
                 "report what was measured and done, carrier found\nand lost, levels and counts "
                 "on standard error");
    app.add_flag("--as-is", opt.receiver.as_is,
                 "no measuring or conditioning: the samples go to the\ndemodulator as they are, "
                 "as fskdemod takes them");
    app.add_flag("--condition-always", opt.receiver.condition_always,
                 "band-pass, resample and follow the clock of every\ntransmission of a file, also "
                 "one at 480 samples a\nsymbol far above the noise, which otherwise goes to\nthe "
                 "demodulator as it is");
    app.add_option("--save-conditioned", opt.save_conditioned,
                   "write the samples the demodulator saw to this\n16-bit mono WAV file")
        ->option_text("WAV");
    std::string baud, mark, space;
    app.add_option("--baud", baud, "symbols per second, instead of measuring them")
        ->option_text("BAUD");
    app.add_option("--mark", mark,
                   "the mark tone in Hz, instead of measuring it (above\nthe space needs --baud)")
        ->option_text("HZ");
    app.add_option("--space", space, "the space tone in Hz, instead of measuring it")
        ->option_text("HZ");
    std::string mode_name;
    std::string mode_list;
    for (const fsk::rx::Mode& m : fsk::rx::modes()) {
        mode_list += "\n  " + std::string(m.name) +
                     (m.aliases.empty() ? "" : " (" + std::string(m.aliases) + ")") + ": " +
                     std::string(m.description);
    }
    app.add_option("--mode", mode_name,
                   "a common mode's nominal baud, tones and serial format\n(the rate is still "
                   "measured near it; --baud, --mark,\n--space and the serial options override "
                   "it):" +
                       mode_list)
        ->option_text("MODE");
    bool invert = false;
    app.add_flag("--invert", invert, "swap the mark and space tones");
    app.add_option("--kiss", opt.kiss,
                   "--mode ax25 or ax25-300: serve the frames as KISS\nover TCP too, on the "
                   "loopback unless HOST is\ngiven; PORT 0 picks a free port, said on standard\n"
                   "error")
        ->option_text("[HOST:]PORT");
    fsktools::addSerialOptions(app, serial);
    cli::configure(app, kProgram, "fskrx [OPTION]... [FILE|-]",
                   "Exit status: 0 success, 1 input unreadable or not audio, output not\n"
                   "written or no --kiss socket, 2 bad option, or a channel not given or\n"
                   "not in the file, 3 no two-tone FSK signal found.");
    std::string text;
    switch (cli::parse(app, argc, argv, text)) {
        case cli::Outcome::Help:
        case cli::Outcome::Version:
            return cli::printText(kProgram, text);
        case cli::Outcome::Error:
            return cli::usageError(kProgram, text);
        case cli::Outcome::Run:
            break;
    }
    if (std::string error; !fsktools::serialFormat(app, serial, opt.receiver.format, error)) {
        return cli::usageError(kProgram, error);
    }
    long long n = 0;
    opt.input.raw_rate = 48000;
    const bool live = app.count("--udp") || app.count("--device");
    if (live) {
        const char* which = app.count("--udp") ? "--udp" : "--device";
        if (app.count("--udp") && app.count("--device")) {
            return cli::usageError(kProgram, "--udp and --device: one input at a time");
        }
        for (const char* other : {"FILE", "--raw", "--channel"}) {
            if (app.count(other)) {
                const std::string why = " reads 16-bit mono samples of its own: ";
                return cli::usageError(kProgram, which + why + other + " does not apply");
            }
        }
        if (opt.udp.empty() && opt.device.empty()) {
            return cli::usageError(kProgram, cli::badValue(which, "expected a name", ""));
        }
    }
    if (app.count("--rate")) {
        if (!opt.input.raw && !live) {
            return cli::usageError(kProgram,
                                   "--rate applies to --raw, --udp and --device input only; a "
                                   "file gives its own rate");
        }
        if (!cli::parseWhole(rate, 1, 1 << 30, n)) {
            return cli::usageError(
                kProgram, cli::badValue("--rate", "expected a whole number of Hz above 0", rate));
        }
        opt.input.raw_rate = static_cast<int>(n);
    }
    if (app.count("--channel")) {
        if (!cli::parseWhole(channel, 1, 1 << 16, n)) {
            return cli::usageError(
                kProgram, cli::badValue("--channel", "expected a channel number from 1", channel));
        }
        opt.input.channel = static_cast<int>(n);
        // Known from the options alone, before any file is opened.
        if (opt.input.raw && n > 1) {
            return cli::usageError(
                kProgram, "--channel: raw input has 1 channel, no channel " + std::to_string(n));
        }
    }
    const struct {
        const char* name;
        const std::string& text;
        double& value;
    } numbers[] = {{"--baud", baud, opt.receiver.known.baud},
                   {"--mark", mark, opt.receiver.known.mark_hz},
                   {"--space", space, opt.receiver.known.space_hz}};
    for (const auto& o : numbers) {
        if (!app.count(o.name)) {
            continue;
        }
        char* end = nullptr;
        o.value = std::strtod(o.text.c_str(), &end);
        if (o.text.empty() || *end != '\0' || !(o.value > 0) || !std::isfinite(o.value)) {
            return cli::usageError(kProgram,
                                   cli::badValue(o.name, "expected a number above 0", o.text));
        }
    }
    if (const int status = applyMode(app, mode_name, invert, opt); status >= 0) {
        return status;
    }
    if (app.count("--kiss")) {
        if (opt.kiss.empty()) {
            return cli::usageError(kProgram,
                                   cli::badValue("--kiss", "expected [HOST:]PORT", opt.kiss));
        }
        if (opt.link != fsktext::Link::Ax25) {
            return cli::usageError(kProgram,
                                   "--kiss serves AX.25 frames: it applies with --mode ax25 or "
                                   "ax25-300 only");
        }
        if (opt.bits) {
            return cli::usageError(kProgram,
                                   "--kiss and --bits cannot be used together: --bits prints the "
                                   "characters, not the frames");
        }
    }
    // A mark above the space goes to the tone transplant, which needs the rate: without it the
    // measurement would find no signal at all, so say what is wrong.
    fsk::rx::MeasureOptions& known = opt.receiver.known;
    if (known.mark_hz > 0 && known.space_hz > 0 && !(known.mark_hz < known.space_hz) &&
        !(known.baud > 0)) {
        return cli::usageError(
            kProgram, "--mark " + mark + ", --space " + space +
                          ": the mark tone is the lower one, unless --baud (or --mode) is given");
    }
    if (known.mark_hz > 0 && known.mark_hz == known.space_hz) {
        return cli::usageError(
            kProgram, "--mark " + mark + ", --space " + space + ": the two tones must differ");
    }
    for (const auto* o : {&opt.plot, &opt.save_conditioned}) {
        const char* name = o == &opt.plot ? "--plot" : "--save-conditioned";
        if (app.count(name) && o->empty()) {
            return cli::usageError(kProgram, cli::badValue(name, "expected a file name", *o));
        }
    }
    if (!opt.plot.empty() && !fskplot::isPngName(opt.plot) && !fskplot::isSvgName(opt.plot)) {
        return cli::usageError(
            kProgram, cli::badValue("--plot", "expected a name ending in .png or .svg", opt.plot));
    }
    if (opt.json && opt.link) {
        return cli::usageError(kProgram,
                               "--json does not carry this mode's messages yet; "
                               "without --json they are printed as text");
    }
    if (opt.json && opt.bits) {
        return cli::usageError(kProgram, "--json and --bits cannot be used together");
    }
    if (opt.full_band && opt.plot.empty()) {
        return cli::usageError(kProgram, "--plot-full-band applies with --plot only");
    }
    // Samples typed at a terminal are never what was meant: with no file named, say how to
    // name one.
    if (!app.count("FILE") && !live && isatty(STDIN_FILENO)) {
        std::fputs(app.help().c_str(), stderr);
        return cli::kStatusUsage;
    }
    if (opt.receiver.as_is &&
        (app.count("--baud") || app.count("--mark") || app.count("--space") || invert)) {
        return cli::usageError(kProgram,
                               "--baud, --mark, --space and --invert do not apply with --as-is");
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (const int status = parseOptions(argc, argv, opt); status >= 0) {
        return status;
    }
    try {
        return decode(opt);
    } catch (const fskrx::InputError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return e.status();
    }
}
