// fskrx: decodes an audio file in one command. Reads it through libsndfile (or raw samples),
// runs the demodulator and writes the decoded text, or the frame characters with --bits;
// optionally reports carrier events and draws the decode.
#include <fskdemod/constants.h>
#include <fskdemod/demodulator.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "demod/engine.h"
#include "tools/cli.h"
#include "tools/fskrx_lib.h"
#include "tools/fsktext_lib.h"
#include "tools/plot.h"
#include "tools/stream_io.h"

namespace {

constexpr char kProgram[] = "fskrx";
// What fskdemod writes when its input ends; --bits ends with it too, so its output can be fed
// to fsktext or compared with fskdemod's.
constexpr char kClosingLine[] = "\n-- FIN\n";

struct Tally {
    uint64_t bytes = 0;
    uint64_t framing_errors = 0;
};

// The one place fskrx talks to the text decoder: frame characters in, each byte handed to
// `on_byte` as soon as the decoder gives it out, counts on demand.
class TextOutput {
  public:
    explicit TextOutput(std::function<void(uint8_t)> on_byte)
        : decoder_([on_byte = std::move(on_byte)](const fsktext::Event& e) {
              if (e.kind == fsktext::Event::Kind::Byte) {
                  on_byte(e.byte);
              }
          }) {}
    void feed(char c) { decoder_.feed(c); }
    void finish() { decoder_.finish(); }
    Tally tally() const {
        const auto& c = decoder_.counts();
        return {c.bytes, c.framing_errors};
    }

  private:
    fsktext::Decoder decoder_;
};

// -v: a line on standard error when a carrier is found or lost, with its tone, its level and
// what the transmission carried. The tracker also locks on peaks of noise for a frame or two;
// a lock is reported once it has held for kReportFrames frames (one 8-N-1 byte), and shorter
// ones are only counted.
class CarrierLog {
  public:
    static constexpr uint64_t kReportFrames = 10;

    CarrierLog(int rate, const fsk::Demodulator& demod) : rate_(rate) {
        // A full-scale sine at a bin's centre: half its amplitude times the window's sum.
        double sum = 0;
        for (int n = 0; n < fsk::FRAME_SAMPLES; ++n) {
            sum += fsk::engineOf(demod).window[n];
        }
        full_scale_ = 32768.0 * 0.5 * sum;
    }

    void frame(const fsk::FrameReport& r, const Tally& now) {
        if (r.locked && !locked_) {
            start_position_ = r.position;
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
                std::fprintf(
                    stderr, "%s: carrier found at %.3f s: tone %.1f Hz (bin %d), %.1f dBFS\n",
                    kProgram, seconds(start_position_), hz(r.bin), r.bin, dbfs(r.magnitude));
            }
        } else if (locked_) {
            closeLock("carrier lost at", r.position, now);
        }
        locked_ = r.locked;
    }

    void end(int64_t samples, const Tally& now) {
        if (locked_) {
            closeLock("input ended with carrier at", samples, now);
        }
        std::fprintf(stderr, "%s: %.3f s: %" PRIu64 " bytes, %" PRIu64 " framing errors", kProgram,
                     seconds(samples), now.bytes, now.framing_errors);
        if (short_locks_ > 0) {
            std::fprintf(stderr, "; %" PRIu64 " locks shorter than %" PRIu64 " frames not shown",
                         short_locks_, kReportFrames);
        }
        std::fprintf(stderr, "\n");
    }

  private:
    double seconds(int64_t sample) const { return static_cast<double>(sample) / rate_; }
    double hz(int bin) const { return static_cast<double>(bin) * rate_ / fsk::FFT_SIZE; }
    double dbfs(double magnitude) const { return 20.0 * std::log10(magnitude / full_scale_); }

    void closeLock(const char* what, int64_t sample, const Tally& now) {
        if (frames_ < kReportFrames) {
            ++short_locks_;
            return;
        }
        std::fprintf(stderr,
                     "%s: %s %.3f s: %" PRIu64 " bytes, %" PRIu64
                     " framing errors, mean level %.1f dBFS\n",
                     kProgram, what, seconds(sample), now.bytes - start_.bytes,
                     now.framing_errors - start_.framing_errors,
                     dbfs(level_sum_ / static_cast<double>(frames_)));
    }

    int rate_;
    double full_scale_;
    bool locked_ = false;
    int64_t start_position_ = 0;  // the lock's first frame
    Tally start_;
    double level_sum_ = 0;
    uint64_t frames_ = 0;
    uint64_t short_locks_ = 0;
};

struct Options {
    std::string file = "-";
    fskrx::InputOptions input;
    bool bits = false;
    bool verbose = false;
    std::string plot;
};

void write(const void* data, std::size_t len) {
    fsktools::writeAllOrExit(kProgram, data, len);
}

int decode(const Options& opt) {
    fskrx::AudioInput input(opt.file, opt.input);
    const fskrx::AudioInfo& info = input.info();
    if (opt.verbose) {
        std::fprintf(
            stderr, "%s: %s: %s, %d Hz, %d %s%s; %g baud, tone spacing %g Hz (%d bins of %g Hz)\n",
            kProgram, input.name().c_str(), info.format.c_str(), info.rate, info.channels,
            info.channels == 1 ? "channel" : "channels",
            opt.input.channel > 0 ? (", channel " + std::to_string(opt.input.channel)).c_str() : "",
            static_cast<double>(info.rate) / fsk::FRAME_SAMPLES,
            static_cast<double>(fsk::FSK_SHIFT) * info.rate / fsk::FFT_SIZE, fsk::FSK_SHIFT,
            static_cast<double>(info.rate) / fsk::FFT_SIZE);
    }

    fsk::Demodulator demod;
    TextOutput text([&opt](uint8_t byte) {
        if (!opt.bits) {
            write(&byte, 1);
        }
    });
    std::optional<CarrierLog> log;
    if (opt.verbose) {
        log.emplace(info.rate, demod);
    }
    std::optional<fskplot::Recorder> plot;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> plot_file(nullptr, std::fclose);
    if (!opt.plot.empty()) {
        // Opened first, so that a picture that cannot be written stops before the decode.
        plot_file.reset(std::fopen(opt.plot.c_str(), "wb"));
        if (!plot_file) {
            throw fskrx::InputError(opt.plot + ": " + std::strerror(errno), fskrx::kStatusInput);
        }
        plot.emplace();
    }

    int16_t block[fsk::FRAME_SAMPLES];
    int64_t samples = 0;
    int status = 0;
    for (;;) {
        std::size_t n = 0;
        try {
            n = input.read(block, fsk::FRAME_SAMPLES);
        } catch (const fskrx::InputError& e) {
            // What was decoded stands; the output still ends as it would at end of input.
            std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
            status = e.status();
        }
        if (n == 0) {
            break;
        }
        samples += static_cast<int64_t>(n);
        const auto c = demod.pass({block, n});
        if (!c) {
            continue;
        }
        if (opt.bits) {
            write(&*c, 1);
        }
        text.feed(*c);
        if (log) {
            log->frame(demod.report(), text.tally());
        }
        if (plot) {
            plot->add(demod);
        }
    }
    text.finish();
    if (opt.bits) {
        write(kClosingLine, sizeof kClosingLine - 1);
    }
    if (log) {
        log->end(samples, text.tally());
    }
    if (plot) {
        std::string error = fskplot::draw(
            *plot, info.rate, "fskrx: " + input.name() + ", " + std::to_string(info.rate) + " Hz",
            plot_file.get(), fskplot::isSvgName(opt.plot));
        if (error.empty() && std::fclose(plot_file.release()) != 0) {
            error = std::strerror(errno);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, opt.plot.c_str(), error.c_str());
            status = fskrx::kStatusInput;
        }
        fskplot::releaseCaches();
    }
    return status;
}

// Returns the status to exit with, or -1 to go on.
int parseOptions(int argc, char** argv, Options& opt) {
    namespace cli = fsktools::cli;
    CLI::App app;
    std::string rate, channel;
    app.description(
        "Decodes two-tone FSK from an audio file (any format libsndfile reads, or raw signed\n"
        "16-bit little-endian mono with --raw) and writes the text, or the demodulator's\n"
        "characters with --bits. FILE - or none reads standard input.");
    app.add_option("FILE", opt.file, "input file; - or none for standard input");
    app.add_flag("--raw", opt.input.raw,
                 "input is raw signed 16-bit little-endian mono,\nno header");
    app.add_option("--rate", rate, "sample rate of --raw input (default 48000)")->option_text("HZ");
    app.add_option("--channel", channel,
                   "channel to decode from a multi-channel file, 1 for\nthe first")
        ->option_text("N");
    app.add_flag("--bits", opt.bits,
                 "write the demodulator's characters (., 0, 1) and\nits closing line, as "
                 "fskdemod does, instead of text");
    app.add_option("--plot", opt.plot,
                   "draw the decode into this file: SVG if it ends in\n.svg, else PNG")
        ->option_text("PICTURE");
    app.add_flag("-v,--verbose", opt.verbose,
                 "report the rate, carrier found and lost, levels\nand counts on standard error");
    cli::configure(app, kProgram, "fskrx [OPTION]... [FILE|-]",
                   "Exit status: 0 success, 1 input unreadable or not audio, or output not\n"
                   "written, 2 bad option, or a channel not given or not in the file.");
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
    long long n = 0;
    opt.input.raw_rate = 48000;
    if (app.count("--rate")) {
        if (!opt.input.raw) {
            return cli::usageError(kProgram,
                                   "--rate applies to --raw input only; a file gives its own rate");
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
