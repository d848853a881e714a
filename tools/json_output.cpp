// fskrx --json: Writer, Report and the text's escaping (see json_output.h).
#include "tools/json_output.h"

#include <fskdemod/constants.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "link/utf8.h"

namespace fskrx::json {

namespace {

// Turns what the receiver delivers into JSON objects, one a line. frame() records input times and
// follows the carrier lock; event() gathers bytes into a line and dates it through those times.
// endLine(), endLock() and transmission() then pass text and totals to the Writer for formatting.
// For a file read whole, finished lines wait in a queue until release() lets them out ahead of the
// transmission they belong to. Calls must come in input order, with finish() last, since it writes
// whatever is still open or held.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A figure to `decimals` places, as a reader wants it (1.34, not 1.3400000000000001: the
// division by a power of ten gives the double nearest the decimal), never -0.
std::optional<double> rounded(std::optional<double> x, int decimals) {
    // NaN and infinity count as unset, because JSON has no number for them.
    if (!x || !std::isfinite(*x)) {
        return std::nullopt;
    }
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(*x * scale) / scale;
    // A tiny negative figure rounds to -0 (-0.04 to one decimal), which compares equal to 0.0 and
    // is replaced by it.
    return r == 0.0 ? 0.0 : r;
}

// An unset figure becomes null, so its key is still present in the object.
nlohmann::ordered_json value(std::optional<double> x) {
    return x ? nlohmann::ordered_json(*x) : nlohmann::ordered_json(nullptr);
}

constexpr int kSecondsDecimals = 6;

}  // namespace

std::string escapeText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = fsk::link::utf8Sequence(bytes.substr(i));
        // Only one byte is escaped before trying again at the next, so valid text right after a
        // broken sequence stays readable. Byte 0x9C gives digits 9 and 12, written "\x9C".
        if (n == 0) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            ++i;
        } else {
            // Doubling the backslash keeps literal text such as "\x41" apart from an escaped byte.
            // Looking at the first byte is enough: the later bytes of a UTF-8 sequence are never a
            // backslash.
            if (bytes[i] == '\\') {
                out += '\\';
            }
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::string> unescapeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            // Skips the second backslash; the loop's own step passes the first.
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
                   hexDigit(text[i + 3]) >= 0) {
            // "\x9C" gives 9 * 16 + 12 = 156. Lowercase digits are accepted too, though
            // escapeText() writes uppercase.
            out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else {
            // One bad escape, such as a lone backslash at the end or "\x4" cut short, rejects the
            // whole text.
            return std::nullopt;
        }
    }
    return out;
}

std::string modeName(const fsk::rx::SerialFormat& format) {
    // stop_halves counts half symbols: 2 gives "1", 3 gives "1.5" and 4 gives "2". Only 3 needs
    // its own case, as the integer division would lose the half.
    std::string stop = format.stop_halves == 3 ? "1.5" : std::to_string(format.stop_halves / 2);
    std::string mode = std::to_string(format.data_bits) + "N" + stop;
    if (format.baudot) {
        mode = "ITA2 " + mode;
    }
    if (format.start_bits == 2) {
        mode += ", 2 start bits";
    }
    return mode;
}

Signal signalOf(const fsk::rx::Measurement& m) {
    if (!m.found) {
        return {};
    }
    // The values follow the order of Signal's fields. The mode stays unset here for withMode() or
    // the Writer to supply.
    return {m.mark.hz, m.space.hz, m.baud, m.snr_db, m.clock_error_ppm, std::nullopt};
}

Signal asIs(double rate) {
    Signal s;
    // With 480 samples a symbol, an input at 48000 samples per second is 100 baud.
    s.baud = rate / fsk::FRAME_SAMPLES;
    return s;
}

namespace {

// A mode the receiver recognised (with no --mode, the whole input is decoded as it).
Signal withMode(Signal s, const fsk::rx::Receiver& rx) {
    if (!rx.conditioning().mode.empty()) {
        s.mode = rx.conditioning().mode;
    }
    return s;
}

}  // namespace

// Takes the last measured transmission that starts at or before `seconds`, relying on the list
// being in time order. The first measured one is taken even if it starts later: with starts at 2,
// 10 and 20, second 12 gives the one at 10 and second 1 the one at 2.
Signal signalAt(const fsk::rx::Receiver& rx, bool as_is, double rate, double seconds) {
    if (as_is || rx.readAsIs()) {
        return asIs(rate);
    }
    const fsk::rx::Transmission* from = nullptr;
    for (const fsk::rx::Transmission& t : rx.transmissions()) {
        if (t.measurement.found && (!from || t.start_seconds <= seconds)) {
            from = &t;
        }
    }
    return withMode(signalOf(from ? from->measurement : rx.measurement()), rx);
}

Signal signalOf(const fsk::rx::Receiver& rx, double rate, const fsk::rx::Transmission& t) {
    return rx.readAsIs() ? asIs(rate) : withMode(signalOf(t.measurement), rx);
}

std::string utcString(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t).time_since_epoch().count();
    // Rounds towards the past for times before 1970 as well, so the milliseconds left over are
    // never negative: -1 ms gives second -1 and remainder 999.
    const auto whole = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03dZ",
                  static_cast<int>(ms - static_cast<long long>(whole) * 1000));
    return buf;
}

std::string Writer::format(std::string_view type, double seconds,
                           const std::optional<std::string>& utc, const Signal& signal,
                           const nlohmann::ordered_json& fields) const {
    nlohmann::ordered_json o;
    o["type"] = type;
    o["time"] = *rounded(std::max(0.0, seconds), kSecondsDecimals);
    if (utc) {
        o["utc"] = *utc;
    }
    if (channel_) {
        o["channel"] = *channel_;
    }
    // A mode recognised in the signal wins over the Writer's own.
    o["mode"] = signal.mode ? *signal.mode : mode_;
    o["mark_hz"] = value(rounded(signal.mark_hz, 2));
    o["space_hz"] = value(rounded(signal.space_hz, 2));
    o["baud"] = value(rounded(signal.baud, 4));
    o["snr_db"] = value(rounded(signal.snr_db, 1));
    o["clock_error_ppm"] = value(rounded(signal.clock_error_ppm, 1));
    // The caller's fields go last. A key already set above would keep its place but take the new
    // value.
    for (const auto& [key, v] : fields.items()) {
        o[key] = v;
    }
    // Every string is valid UTF-8 (text through escapeText()), so dump() never throws.
    return o.dump() + '\n';
}

Report::Report(Writer::Sink sink, const Options& options, std::function<Signal(double)> signal_at)
    : writer_(std::move(sink), options.mode.empty() ? modeName(options.format) : options.mode),
      options_(options),
      signal_at_(std::move(signal_at)) {}

void Report::arrived(uint64_t samples) {
    // `samples` is a running total, so a call that does not raise it adds nothing. This keeps the
    // ends strictly rising, which the binary search in utcAt() needs.
    if (!options_.live || (!arrivals_.empty() && arrivals_.back().end >= samples)) {
        return;
    }
    // Each range begins where the one before ended, so the kept reads leave no gaps.
    arrivals_.push_back({arrivals_.empty() ? 0 : arrivals_.back().end, samples, options_.now()});
    if (arrivals_.size() > kArrivals) {
        arrivals_.pop_front();
    }
}

std::optional<std::string> Report::utcAt(double seconds) const {
    if (!options_.live || arrivals_.empty()) {
        return std::nullopt;
    }
    // At 8000 samples per second, 1.5 s is sample 12000. A range's end is exclusive: with reads
    // ending at 4000 and 8000, sample 4000 belongs to the second.
    const auto sample = static_cast<uint64_t>(std::max(0.0, std::floor(seconds * options_.rate)));
    // The read that brought the sample; one older than every read kept arrived as long
    // before the oldest's as the input's rate says.
    const auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), sample,
                                     [](uint64_t s, const Arrival& a) { return s < a.end; });
    if (it != arrivals_.end() && sample < it->begin) {
        // If the oldest read kept begins at sample 16000, sample 8000 at a rate of 8000 is dated
        // one second before it.
        const std::chrono::duration<double> before(static_cast<double>(it->begin - sample) /
                                                   options_.rate);
        return utcString(it->at - std::chrono::duration_cast<std::chrono::milliseconds>(before));
    }
    // A sample beyond the last read takes that read's time.
    return utcString(it == arrivals_.end() ? arrivals_.back().at : it->at);
}

double Report::frameTime(uint64_t index) const {
    if (frames_ == 0) {
        return 0;
    }
    // Keeps the index within the frames the ring still holds: after 3000 frames, 1976 to 2999. The
    // return above for no frames keeps frames_ - 1 from wrapping round.
    index =
        std::clamp<uint64_t>(index, frames_ > kFrameTimes ? frames_ - kFrameTimes : 0, frames_ - 1);
    return frame_times_[index % kFrameTimes];
}

void Report::frame(const fsk::rx::Frame& f) {
    // Stored before the check for a whole file, because event() dates lines by these times in both
    // modes.
    frame_times_[frames_ % kFrameTimes] = f.input_time;
    ++frames_;
    if (options_.whole) {
        return;
    }
    // The text decoder has taken this frame's character before its frame comes here: at the
    // "." that ends a lock, every byte of the lock is out.
    const bool carrier = f.report.character != '.';
    if (carrier && !lock_.open) {
        // Clears the totals of the lock before, and anything counted between locks.
        lock_ = {};
        lock_.open = true;
        lock_.start = f.input_time;
    }
    if (carrier) {
        ++lock_.frames;
    } else if (lock_.open) {
        endLock(f.input_time);
    }
}

void Report::event(const fsk::rx::Event& e) {
    using Kind = fsk::rx::Event::Kind;
    if (e.kind == Kind::FramingError) {
        // Counted twice because the line and the lock each report their own total. An error does
        // not end the line.
        ++line_errors_;
        ++lock_.framing_errors;
        return;
    }
    if (e.kind != Kind::Byte) {
        return;
    }
    ++lock_.bytes;
    if (line_.empty()) {
        // The line begins at its first byte's start bit; index is the byte's (late) stop bit.
        const uint64_t back =
            static_cast<uint64_t>(options_.format.frameSymbols() - 1) + (e.late_stop ? 1 : 0);
        // If a character spans 10 symbols, its start bit lies 9 frames before the stop bit, or 10
        // when that came late. A byte too near the beginning is dated from frame 0.
        line_time_ = frameTime(e.index >= back ? e.index - back : 0);
    }
    line_ += static_cast<char>(e.byte);
    if (e.byte == '\n') {
        std::size_t length = line_.size() - 1;
        // Drops the carriage returns just before the newline, so "AB\r\r\n" becomes "AB"; those
        // elsewhere in the line stay.
        while (length > 0 && line_[length - 1] == '\r') {
            --length;
        }
        endLine(length);
    }
}

void Report::endLine(std::size_t length) {
    // A bare newline still gives an object with empty text, as line_ holds the newline itself.
    // Nothing is written when no byte has come since the last line.
    if (!line_.empty()) {
        nlohmann::ordered_json fields;
        fields["text"] = escapeText(std::string_view(line_).substr(0, length));
        fields["framing_errors"] = line_errors_;
        std::string object =
            writer_.format("text", line_time_, utcAt(line_time_), signal_at_(line_time_), fields);
        if (options_.whole) {
            // Formatted now, with the signal known as the line ends, and only written later.
            held_.emplace_back(line_time_, std::move(object));
        } else {
            writer_.sink()(object);
        }
    }
    line_.clear();
    // Reset even when nothing was written, so errors of a lock without text are not charged to the
    // next line.
    line_errors_ = 0;
}

void Report::endLock(double seconds) {
    lock_.open = false;
    // The partial line goes out first, so that a lock's text precedes its transmission object.
    endLine(line_.size());
    // Both must hold to drop a lock: 9 frames without a byte go unreported, but 3 frames with one
    // byte are reported.
    if (lock_.frames < kLockFrames && lock_.bytes == 0) {
        return;
    }
    nlohmann::ordered_json fields;
    fields["start"] = *rounded(std::max(0.0, lock_.start), kSecondsDecimals);
    fields["end"] = *rounded(std::max(0.0, seconds), kSecondsDecimals);
    fields["bytes"] = lock_.bytes;
    fields["framing_errors"] = lock_.framing_errors;
    writer_.write("transmission", lock_.start, utcAt(lock_.start), signal_at_(lock_.start), fields);
}

void Report::release(double seconds) {
    // Lines are held in the order they began, so the first one not before `seconds` ends the
    // search.
    while (!held_.empty() && held_.front().first < seconds) {
        writer_.sink()(held_.front().second);
        held_.pop_front();
    }
}

void Report::transmission(const fsk::rx::Transmission& t, const Signal& signal) {
    // A partial line that began after this transmission belongs to a later one, whose end
    // ends it.
    if (!line_.empty() && line_time_ < t.end_seconds) {
        endLine(line_.size());
    }
    release(t.end_seconds);
    nlohmann::ordered_json fields;
    fields["start"] = *rounded(std::max(0.0, t.start_seconds), kSecondsDecimals);
    fields["end"] = *rounded(std::max(0.0, t.end_seconds), kSecondsDecimals);
    fields["bytes"] = t.bytes;
    fields["framing_errors"] = t.framing_errors;
    writer_.write("transmission", t.start_seconds, utcAt(t.start_seconds), signal, fields);
}

void Report::finish(double seconds) {
    if (lock_.open) {
        endLock(seconds);
    }
    // Does nothing after endLock(), which has already ended the line; it matters when no lock is
    // open, as with a file read whole.
    endLine(line_.size());
    release(std::numeric_limits<double>::infinity());
}

}  // namespace fskrx::json
