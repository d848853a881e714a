// fskrx --json: the decode as JSON Lines, one object a line, for programs. Writer puts out one
// object of any type with the fields every object carries; Report turns what the receiver
// gives (frames, bytes, framing errors, transmissions) into "text" objects, one per line of
// decoded text as it ends, and "transmission" objects, one per transmission as it ends. A new
// type of object is one more call of Writer::write(). The fields are those of fskrx(1).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rx/receiver.h"

namespace fskrx::json {

// Decoded bytes as the text of a JSON string, reversibly: valid UTF-8 as it is, a backslash
// as two, and each byte that is not part of a valid UTF-8 sequence as "\xNN" (two uppercase
// hex digits). Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::string escapeText(std::string_view bytes);
// The bytes back from escapeText()'s text; nullopt where a backslash begins neither "\\" nor
// "\xNN".
std::optional<std::string> unescapeText(std::string_view text);

// The "mode" of the objects: the serial format, "8N1", "5N1.5", "8N2"; "ITA2 5N1.5" with
// --baudot; ", 2 start bits" added where there are two.
std::string modeName(const fsk::rx::SerialFormat& format);

// What an object says about the signal it came from; unset fields are written as null (not
// measured: --as-is, or a transmission in which no signal was measured).
struct Signal {
    std::optional<double> mark_hz, space_hz, baud, snr_db, clock_error_ppm;
    // The mode recognised for it (rx/modes.h: "rtty", "1200", ...); unset: the writer's own.
    std::optional<std::string> mode;
};
// A measurement's figures; all unset unless it found a signal.
Signal signalOf(const fsk::rx::Measurement& m);
// Samples taken as they are (--as-is, or a file read as it is): a symbol of 480 samples at
// the input's `rate`, nothing measured.
Signal asIs(double rate);
// The signal that text beginning `seconds` into the input came from: the measured
// transmission of a file read whole that began last before it, or the stream's measurement.
Signal signalAt(const fsk::rx::Receiver& rx, bool as_is, double rate, double seconds);
// The signal of a transmission of a file read whole.
Signal signalOf(const fsk::rx::Receiver& rx, double rate, const fsk::rx::Transmission& t);

// "2026-12-18T05:07:33.123Z": a wall-clock time in UTC to the millisecond (truncated).
std::string utcString(std::chrono::system_clock::time_point t);

class Writer {
  public:
    // Takes one object and its newline, whole, to be written and flushed at once.
    using Sink = std::function<void(std::string_view)>;

    Writer(Sink sink, std::string mode) : sink_(std::move(sink)), mode_(std::move(mode)) {}

    // Writes an object of `type` that began `seconds` into the input (never below 0 as
    // written), `utc` the wall-clock time then (live input only): "type", "time", "utc",
    // "channel" where set, "mode", the signal's figures, then `fields` in their order.
    void write(std::string_view type, double seconds, const std::optional<std::string>& utc,
               const Signal& signal, const nlohmann::ordered_json& fields) {
        sink_(format(type, seconds, utc, signal, fields));
    }
    // The same object and its newline, to be written later.
    std::string format(std::string_view type, double seconds, const std::optional<std::string>& utc,
                       const Signal& signal, const nlohmann::ordered_json& fields) const;
    const Sink& sink() const { return sink_; }

    // The channel the objects come from, written only where several channels are decoded at
    // once.
    void setChannel(std::optional<int> channel) { channel_ = channel; }

  private:
    Sink sink_;
    std::string mode_;
    std::optional<int> channel_;
};

// The lines and transmissions of one decode. Feed it every frame and event of the receiver in
// the order they come, and each transmission of a file read whole; finish() at the end.
class Report {
  public:
    struct Options {
        fsk::rx::SerialFormat format;
        // The mode named (--mode), which "mode" gives instead of the serial format's name.
        std::string mode;
        double rate = 0;  // of the input, for the wall-clock time of its samples
        // Live input (a pipe, a device): each object also carries "utc", the system clock's
        // time when the input sample where it began was read (see arrived()).
        bool live = false;
        // A file read whole: transmission() ends each transmission, and the lines that began
        // before its end are written before it (the receiver reports a transmission once the
        // next has begun). Otherwise a transmission is a carrier lock that held kLockFrames
        // frames or gave a byte, and each object is written as it ends.
        bool whole = false;
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
    };
    static constexpr uint64_t kLockFrames = 10;

    // `signal_at`: the signal that text beginning so many seconds into the input came from.
    Report(Writer::Sink sink, const Options& options, std::function<Signal(double)> signal_at);

    // Live input: `samples` input samples have been read by now.
    void arrived(uint64_t samples);
    void frame(const fsk::rx::Frame& f);
    void event(const fsk::rx::Event& e);
    // A transmission of a file read whole, once its bytes are all out: its partial line, then
    // its object.
    void transmission(const fsk::rx::Transmission& t, const Signal& signal);
    // The input ended `seconds` in: the partial line and the open carrier lock.
    void finish(double seconds);

  private:
    double frameTime(uint64_t index) const;
    std::optional<std::string> utcAt(double seconds) const;
    void endLine(std::size_t length);
    // Writes the held lines that began before `seconds`.
    void release(double seconds);
    void endLock(double seconds);

    Writer writer_;
    Options options_;
    std::function<Signal(double)> signal_at_;
    // Each frame's input time, the last kFrameTimes of them: a byte comes out a few dozen
    // frames after its start bit at most.
    static constexpr std::size_t kFrameTimes = 1024;
    std::vector<double> frame_times_ = std::vector<double>(kFrameTimes, 0.0);
    uint64_t frames_ = 0;
    // A file read whole: the lines not yet written, each with the time it began.
    std::deque<std::pair<double, std::string>> held_;
    // The line being decoded.
    std::string line_;
    double line_time_ = 0;
    uint64_t line_errors_ = 0;
    // A carrier lock, where the locks are the transmissions.
    struct Lock {
        bool open = false;
        double start = 0;
        uint64_t frames = 0, bytes = 0, framing_errors = 0;
    } lock_;
    // Live input: when the reads that brought input samples `begin` to `end` returned, the
    // last kArrivals of them (a stream's text comes seconds after its samples at most).
    struct Arrival {
        uint64_t begin, end;
        std::chrono::system_clock::time_point at;
    };
    static constexpr std::size_t kArrivals = 8192;
    std::deque<Arrival> arrivals_;
};

}  // namespace fskrx::json
