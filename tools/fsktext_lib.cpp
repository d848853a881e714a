// Serial frame decoding (framing search, events) and option parsing for fsktext.
#include "tools/fsktext_lib.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fsktext {

namespace {

// Increments one count in both the totals and the transmission's counts.
void bump(Counts& total, Counts& transmission, uint64_t Counts::*field) {
    ++(total.*field);
    ++(transmission.*field);
}

}  // namespace

Decoder::Decoder(Sink sink, int data_bits)
    : sink_(std::move(sink)), data_bits_(data_bits), frame_bits_(data_bits + 2) {}

void Decoder::emit(Event::Kind kind, uint64_t index, uint8_t value) {
    Event e;
    e.kind = kind;
    e.transmission = counts_.transmissions + 1;
    e.index = index;
    e.byte = value;
    e.after_error = after_error_;
    if (sink_) {
        sink_(e);
    }
}

void Decoder::feed(char c) {
    if (c == '\n') {
        endTransmission();
    } else if (c == '0' || c == '1' || c == '.') {
        frameCharacter(c);
    }
}

void Decoder::finish() {
    endTransmission();
}

void Decoder::frameCharacter(char c) {
    if (c == '.') {
        if (mode_ != Mode::NoCarrier) {
            loseCarrier(index_, true);
        }
    } else {
        const bool mark = c == '1';
        history_[index_ % history_.size()] = mark ? 1 : 0;
        if (mode_ == Mode::NoCarrier) {
            mode_ = Mode::FirstRun;
            lock_index_ = index_;
            run_mark_ = mark;
            emit(Event::Kind::CarrierFound, index_);
        } else {
            bit(mark);
        }
    }
    ++index_;
}

bool Decoder::step(Candidate& cand, bool mark, uint64_t index) const {
    if (cand.bit < 0) {
        if (!mark) {
            cand.bit = 1;
            cand.value = 0;
            if (!cand.started) {
                cand.started = true;
                cand.first_start = index;
            }
        }
        return true;
    }
    if (cand.bit <= data_bits_) {
        if (mark) {
            cand.value |= 1u << (cand.bit - 1);
        }
        ++cand.bit;
        return true;
    }
    if (!mark) {
        return false;
    }
    cand.held.emplace_back(index, static_cast<uint8_t>(cand.value));
    cand.bit = -1;
    return true;
}

void Decoder::addCandidate(int rank, uint64_t start, uint64_t last) {
    Candidate cand;
    cand.rank = rank;
    cand.bit = 1;
    cand.started = true;
    cand.first_start = start;
    for (uint64_t i = start + 1; i <= last; ++i) {
        if (!step(cand, heldBit(i), i)) {
            return;
        }
    }
    candidates_.push_back(std::move(cand));
}

void Decoder::startAfterLock() {
    // Called at the first change after a lock, before the changed bit is taken.
    const uint64_t change = index_;
    const uint64_t run = change - lock_index_;
    candidates_.clear();
    after_error_ = false;
    mode_ = Mode::Searching;
    search_counted_ = false;
    int rank = 0;
    if (!run_mark_) {
        // The change is a jump down to mark, so the "0" just before it is real: a start bit,
        // or a data bit after a start bit at most one frame earlier. Before that start the
        // stale run was the idle line, read with the wrong polarity. Data bits inside the run
        // are "0" in every reading of it.
        const uint64_t furthest = std::min<uint64_t>(run, frame_bits_ - 1);
        for (uint64_t back = 1; back <= furthest; ++back) {
            addCandidate(rank++, change - back, change - 1);
        }
    }
    Candidate idle;
    idle.rank = rank++;
    candidates_.push_back(std::move(idle));
    spawn_from_ = change + 1;
    spawn_to_ = change + frame_bits_;
    spawn_rank_ = rank;
}

void Decoder::startAfterError(uint64_t stop) {
    // Called after the bad stop bit has been taken.
    candidates_.clear();
    after_error_ = true;
    mode_ = Mode::Searching;
    search_counted_ = false;
    error_stop_ = stop;
    // The line idle after the bad stop bit: noise hit the stop bit, or a slip added a symbol
    // and the real stop bit follows. Or a slip lost a symbol: the bad stop bit is the next
    // start bit. A clock error slips the same way every time, so the kind of slip found most
    // often lately is tried first.
    const bool lost_first = slip_lean_ < 0;
    Candidate idle;
    idle.rank = lost_first ? 1 : 0;
    candidates_.push_back(std::move(idle));
    addCandidate(lost_first ? 0 : 1, stop, stop);
    // Framing lost earlier: any "0" of the failed byte's data bits.
    const uint64_t first_data = stop + 2 - frame_bits_;
    int rank = 2;
    for (uint64_t i = std::max(first_data, lock_index_); i < stop; ++i) {
        if (!heldBit(i)) {
            addCandidate(rank, i, stop);
        }
        ++rank;
    }
    spawn_from_ = stop + 1;
    spawn_to_ = stop + frame_bits_;
    spawn_rank_ = rank;
}

void Decoder::bit(bool mark) {
    const uint64_t i = index_;
    if (mode_ == Mode::FirstRun) {
        if (mark == run_mark_) {
            return;
        }
        startAfterLock();
    }
    if (mode_ == Mode::Locked) {
        const bool was_idle = locked_.bit < 0;
        if (!step(locked_, mark, i)) {
            bump(counts_, transmission_counts_, &Counts::framing_errors);
            emit(Event::Kind::FramingError, i);
            startAfterError(i);
            settle(i);
            return;
        }
        if (was_idle && locked_.bit == 1 && !locked_.announced) {
            locked_.announced = true;
            announce(i);
        }
        giveHeld(locked_);
        return;
    }
    // Searching
    std::vector<Candidate> alive;
    alive.reserve(candidates_.size() + 1);
    for (auto& cand : candidates_) {
        if (step(cand, mark, i)) {
            alive.push_back(std::move(cand));
        }
    }
    candidates_ = std::move(alive);
    if (!mark && i >= spawn_from_ && i <= spawn_to_) {
        addCandidate(spawn_rank_ + static_cast<int>(i - spawn_from_), i, i);
    }
    settle(i);
}

void Decoder::settle(uint64_t i) {
    if (candidates_.empty()) {
        // Every candidate met a stop bit of "0" at this bit: search again from it.
        startAfterError(i);
    }
    // Candidates at the same bit of a frame decode the same from here on: keep the likelier.
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    std::vector<Candidate> kept;
    kept.reserve(candidates_.size());
    for (auto& cand : candidates_) {
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const Candidate& k) { return k.bit == cand.bit; });
        if (!seen) {
            kept.push_back(std::move(cand));
        }
    }
    candidates_ = std::move(kept);
    if (candidates_.size() == 1 && i >= spawn_to_) {
        commit(0);
        return;
    }
    // No byte may wait more than two character times after its stop bit.
    uint64_t earliest = UINT64_MAX;
    for (const auto& cand : candidates_) {
        if (!cand.held.empty()) {
            earliest = std::min(earliest, cand.held.front().first);
        }
    }
    if (earliest != UINT64_MAX && i - earliest >= 2 * static_cast<uint64_t>(frame_bits_)) {
        commit(0);
    }
}

void Decoder::giveHeld(Candidate& cand) {
    for (const auto& [stop, value] : cand.held) {
        giveByte(stop, value);
    }
    cand.held.clear();
}

void Decoder::commit(std::size_t which) {
    locked_ = std::move(candidates_[which]);
    candidates_.clear();
    mode_ = Mode::Locked;
    if (after_error_ && locked_.started) {
        if (locked_.first_start == error_stop_) {
            slip_lean_ = std::max(slip_lean_ - 1, -kSlipLeanLimit);
        } else if (locked_.first_start == error_stop_ + 2 && heldBit(error_stop_ + 1)) {
            slip_lean_ = std::min(slip_lean_ + 1, kSlipLeanLimit);
        }
    }
    if (locked_.started && !locked_.announced) {
        locked_.announced = true;
        announce(locked_.first_start);
    }
    giveHeld(locked_);
}

void Decoder::announce(uint64_t start) {
    if (after_error_ && !search_counted_) {
        search_counted_ = true;
        bump(counts_, transmission_counts_, &Counts::reacquisitions);
    }
    emit(Event::Kind::Synchronised, start);
}

void Decoder::giveByte(uint64_t stop, uint8_t value) {
    bump(counts_, transmission_counts_, &Counts::bytes);
    emit(Event::Kind::Byte, stop, value);
}

void Decoder::loseCarrier(uint64_t index, bool report) {
    if (mode_ == Mode::Searching && !candidates_.empty()) {
        commit(0);
    }
    if (mode_ == Mode::Locked && locked_.bit >= 1) {
        // Whatever bit the byte had reached, the stop bit included, it is lost.
        bump(counts_, transmission_counts_, &Counts::aborted);
        emit(Event::Kind::Aborted, index);
    }
    candidates_.clear();
    mode_ = Mode::NoCarrier;
    if (report) {
        emit(Event::Kind::CarrierLost, index);
    }
}

void Decoder::endTransmission() {
    if (index_ == 0) {
        // No frame characters since the last end: the rest of a closing line.
        return;
    }
    if (mode_ != Mode::NoCarrier) {
        loseCarrier(index_, false);
    }
    Event e;
    e.kind = Event::Kind::EndOfTransmission;
    e.transmission = counts_.transmissions + 1;
    e.index = index_;
    e.counts = transmission_counts_;
    e.counts.transmissions = 1;
    ++counts_.transmissions;
    if (sink_) {
        sink_(e);
    }
    index_ = 0;
    transmission_counts_ = {};
    slip_lean_ = 0;
    history_.fill(0);
}

std::string describe(const Event& event, double rate_hz) {
    const bool end = event.kind == Event::Kind::EndOfTransmission;
    char at[96];
    const int n = std::snprintf(at, sizeof at,
                                end ? "%" PRIu64 " characters" : "character %" PRIu64, event.index);
    if (rate_hz > 0 && n > 0) {
        std::snprintf(at + n, sizeof at - n, " (%.2f s)",
                      static_cast<double>(event.index) * 480.0 / rate_hz);
    }
    const char* what = nullptr;
    switch (event.kind) {
        case Event::Kind::CarrierFound:
            what = "carrier found at";
            break;
        case Event::Kind::CarrierLost:
            what = "carrier lost at";
            break;
        case Event::Kind::FramingError:
            what = "framing error at";
            break;
        case Event::Kind::Synchronised:
            what = event.after_error ? "framing found again, start bit at"
                                     : "framing found, start bit at";
            break;
        case Event::Kind::Aborted:
            what = "byte cut short at";
            break;
        case Event::Kind::Byte:
            return {};
        case Event::Kind::EndOfTransmission: {
            const Counts& c = event.counts;
            char line[256];
            std::snprintf(
                line, sizeof line,
                "fsktext: transmission %" PRIu64 ": ended after %s: %" PRIu64 " bytes, %" PRIu64
                " framing errors, %" PRIu64 " re-acquisitions, %" PRIu64 " aborted\n",
                event.transmission, at, c.bytes, c.framing_errors, c.reacquisitions, c.aborted);
            return line;
        }
    }
    char line[192];
    std::snprintf(line, sizeof line, "fsktext: transmission %" PRIu64 ": %s %s\n",
                  event.transmission, what, at);
    return line;
}

const char* usage() {
    return "Usage: fskdemod < signal.raw | fsktext [OPTION]...\n"
           "Decodes asynchronous serial frames (start bit 0, data bits least significant\n"
           "first, stop bit 1) from fskdemod's output characters and writes the bytes on\n"
           "standard output as they complete. The framing is found from the frames' start\n"
           "and stop bits, at the start of a transmission and again after a framing error;\n"
           "while it is being confirmed a byte may come out up to two characters late.\n"
           "A closing line ends one transmission; decoding continues with the next.\n"
           "\n"
           "  -b, --data-bits N   data bits per frame, 5 to 8 (default 8)\n"
           "  -v, --verbose       on standard error: each carrier found and lost, framing\n"
           "                      found, framing error and aborted byte with its position;\n"
           "                      the counts of each transmission; the totals at the end\n"
           "      --rate HZ       sample rate of the signal, to give positions in seconds\n"
           "                      too (480 samples per character)\n"
           "  -h, --help          print this help and exit\n"
           "\n"
           "Exit status: 0 success, 1 read or write error, 2 bad option.\n";
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        std::string value;
        bool has_inline = false;
        for (const char* name : {"--data-bits", "--rate"}) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                value = arg.substr(prefix.size());
                has_inline = true;
                arg = name;
            }
        }
        const bool takes_value = arg == "-b" || arg == "--data-bits" || arg == "--rate";
        if (takes_value && !has_inline) {
            if (i + 1 >= argc || !argv[i + 1]) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (arg == "-h" || arg == "--help") {
            opt.help = true;
        } else if (arg == "-v" || arg == "--verbose") {
            opt.verbose = true;
        } else if (arg == "-b" || arg == "--data-bits") {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 5 || n > 8) {
                error = arg + ": expected a whole number from 5 to 8: '" + value + "'";
                return false;
            }
            opt.data_bits = static_cast<int>(n);
        } else if (arg == "--rate") {
            char* end = nullptr;
            errno = 0;
            const double hz = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(hz) || hz <= 0) {
                error = arg + ": expected a sample rate in Hz above 0: '" + value + "'";
                return false;
            }
            opt.rate_hz = hz;
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    out = opt;
    return true;
}

}  // namespace fsktext
