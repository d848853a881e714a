// Serial frame decoding: the framing search and its events.
#include "rx/text_decoder.h"

#include <algorithm>
#include <utility>

namespace fsk::rx {

std::optional<char> Ita2::decode(uint8_t code) {
    // The letters and figures of the US teleprinter alphabet, as minimodem prints them;
    // 0 marks the blank, which prints nothing, and the two shifts.
    static constexpr char kLetters[33] = "\0E\nA SIU\rDRJNFCKTZLWHYPQOBG\0MXV\0";
    static constexpr char kFigures[33] =
        "\0"
        "3\n- \a87\r$4',!:(5\")2#6019?&\0./;\0";
    code &= 0x1f;
    if (code == kFigureShift || code == kLetterShift) {
        figures_ = code == kFigureShift;
        return std::nullopt;
    }
    const char c = (figures_ ? kFigures : kLetters)[code];
    if (c == ' ') {
        figures_ = false;  // unshift on space, as teleprinters and minimodem do
    }
    if (c == '\0') {
        return std::nullopt;
    }
    return c;
}

Decoder::Decoder(Sink sink, SerialFormat format)
    : sink_(std::move(sink)),
      format_(format),
      start_bits_(format.start_bits),
      data_bits_(format.data_bits),
      stop_bits_(format.stopSymbols()),
      slack_(format.stop_halves % 2),
      frame_bits_(format.frameSymbols()) {}

void Decoder::emit(Event::Kind kind, uint64_t index, uint8_t value, bool after_error,
                   bool late_stop, bool bad_stop) {
    Event e;
    e.kind = kind;
    e.transmission = counts_.transmissions + 1;
    e.index = index;
    e.byte = value;
    e.after_error = after_error;
    e.late_stop = late_stop;
    e.bad_stop = bad_stop;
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
            ita2_.reset();
            emit(Event::Kind::CarrierFound, index_);
        } else {
            bit(mark);
        }
    }
    ++index_;
}

bool Decoder::step(Candidate& cand, bool mark, uint64_t index) {
    if (cand.bit < 0) {
        if (!mark) {
            cand.bit = 1;
            cand.value = 0;
            cand.back_to_back = cand.stopped && index <= cand.last_stop + 1 + slack_;
            if (!cand.synced) {
                cand.synced = true;
                // Idle after the bad stop bit and a start bit one later: a symbol was added
                // and the stop bit came one symbol late. While the demodulator's window
                // synchroniser settles after a lock, the symbol it reads twice is often the
                // last data bit, and the byte as received is then right. Once the framing
                // has been confirmed, the added symbol comes from a clock slip and may be any
                // bit: the byte is dropped.
                const uint64_t next = cand.error_stop + 1 + stop_bits_;
                const bool added =
                    cand.after_error && index == next && heldBit(cand.error_stop + 1);
                if (cand.after_error && cand.gapless && index > next + slack_) {
                    cand.cost += kGapCost;
                }
                if (added && cand.late_byte) {
                    cand.pending.push_back(
                        {Event::Kind::Byte, index - 1, cand.late_value, false, 0, true});
                }
                // The next start bit right after the bad stop bit, in text sent back to back
                // on a confirmed framing: noise hit the stop bit, and the data bits before it
                // are as likely right as any other byte's. (Where a slip lost a symbol
                // instead, this framing meets framing errors and loses to the one that
                // takes the bad stop bit for the start bit.)
                if (cand.noisy_stop && index == cand.error_stop + 1) {
                    cand.pending.push_back({Event::Kind::Byte, cand.error_stop, cand.late_value,
                                            false, 0, false, true});
                }
                cand.pending.push_back(
                    {Event::Kind::Synchronised, index, 0, cand.after_error, added ? 1 : 0});
            }
        }
        return true;
    }
    if (cand.bit < start_bits_) {
        // A second start bit of mark: the first was a glitch, the line is idle.
        cand.bit = mark ? -1 : cand.bit + 1;
        return true;
    }
    const int data = cand.bit - start_bits_;
    if (data < data_bits_) {
        if (mark) {
            cand.value |= 1u << data;
        }
        ++cand.bit;
        return true;
    }
    if (!mark) {
        return false;
    }
    if (data + 1 < data_bits_ + stop_bits_) {
        ++cand.bit;
        return true;
    }
    if (cand.drop_byte) {
        cand.drop_byte = false;
    } else {
        cand.pending.push_back({Event::Kind::Byte, index, static_cast<uint8_t>(cand.value)});
    }
    cand.bit = -1;
    cand.last_stop = index;
    cand.stopped = true;
    ++cand.good_frames;
    return true;
}

void Decoder::addStart(Candidate cand, uint64_t start, uint64_t last, int slip) {
    cand.bit = 1;
    cand.value = 0;
    cand.synced = true;
    cand.back_to_back = cand.stopped && start <= cand.last_stop + 1 + slack_;
    cand.pending.push_back({Event::Kind::Synchronised, start, 0, cand.after_error, slip});
    for (uint64_t i = start + 1; i <= last; ++i) {
        if (!step(cand, heldBit(i), i)) {
            return;
        }
    }
    candidates_.push_back(std::move(cand));
}

void Decoder::addAfterError(const Candidate& parent, uint64_t stop) {
    Candidate next = parent;
    next.late_value = static_cast<uint8_t>(parent.value);
    // Only a "0" in the first stop bit's place can be a late stop bit.
    // A byte already given up with its lost start bit stays lost, late stop bit or not, and
    // the dropping ends with it.
    next.late_byte = !parent.drop_byte && parent.good_frames < kConfirmingFrames &&
                     parent.bit == start_bits_ + data_bits_;
    next.noisy_stop = !parent.drop_byte && parent.good_frames >= kConfirmingFrames &&
                      parent.back_to_back &&
                      parent.bit == start_bits_ + data_bits_ + stop_bits_ - 1;
    next.drop_byte = false;
    next.good_frames = 0;
    next.bit = -1;
    next.synced = false;
    next.after_error = true;
    next.error_stop = stop;
    next.gapless = parent.back_to_back;
    // The line idle after the bad stop bit (noise hit the stop bit, or a slip added a symbol
    // and the real stop bit follows), or the bad stop bit as the next start bit (a slip lost
    // a symbol); the kind of slip found most often lately first.
    const bool lost_first = slip_lean_ < 0;
    next.rank = parent.rank + (lost_first ? 1 : 0);
    candidates_.push_back(next);
    next.rank = parent.rank + (lost_first ? 0 : 1);
    addStart(next, stop, stop, -1);
    // Framing lost earlier, or never right when it had not yet been confirmed: any "0" among
    // the failed byte's data bits.
    if (parent.good_frames >= kConfirmingFrames) {
        next.cost = parent.cost + kUnlikelyStartCost;
    }
    const uint64_t back =
        static_cast<uint64_t>(data_bits_ + std::max(0, parent.bit - start_bits_ - data_bits_));
    const uint64_t first_data = stop >= back ? stop - back : 0;
    for (uint64_t i = std::max(first_data, lock_index_); i < stop; ++i) {
        if (!heldBit(i)) {
            next.rank = parent.rank + 2 + static_cast<int>(i - first_data);
            addStart(next, i, stop, 0);
        }
    }
}

void Decoder::startAfterLock() {
    // Called at the first change after a lock, before the changed bit is taken.
    const uint64_t change = index_;
    const uint64_t run = change - lock_index_;
    candidates_.clear();
    mode_ = Mode::Searching;
    trust_rank_ = true;
    Candidate idle;
    if (!run_mark_) {
        // The change is a jump down to mark, so the "0" just before it is real: a start bit,
        // or a data bit after a start bit at most one frame earlier. Before that start the
        // stale run was the idle line, read with the wrong polarity. Data bits inside the run
        // are "0" in every reading of it.
        const uint64_t furthest = std::min<uint64_t>(run, frame_bits_ - 1);
        // The change comes after the last start bit at the earliest.
        for (uint64_t back = start_bits_; back <= furthest; ++back) {
            Candidate start;
            start.rank = static_cast<int>(back) - start_bits_;
            addStart(start, change - back, change - 1, 0);
        }
        // A byte that started before the lock cannot be decoded.
        idle.cost = kUnlikelyStartCost;
        idle.rank = frame_bits_;
    }
    candidates_.push_back(idle);
    // A lock inside a byte: its stop bit comes within a frame, then the next start bit.
    spawn_from_ = change + 1;
    spawn_to_ = change + frame_bits_;
    spawn_rank_ = frame_bits_ + 1;
    spawn_after_error_ = false;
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
        if (mark && locked_.bit < 0 && locked_.back_to_back && locked_.stopped &&
            i == locked_.last_stop + 1 + slack_) {
            // Frames sent back to back, and a mark where the next start bit was due: a pause,
            // or a start bit lost, its frame's data bits following the stop bit.
            searchAfterGap(i);
            return;
        }
        if (step(locked_, mark, i)) {
            flush(locked_);
            return;
        }
        ++counts_.framing_errors;
        ++transmission_counts_.framing_errors;
        emit(Event::Kind::FramingError, i);
        Candidate parent;
        parent.good_frames = locked_.good_frames;
        parent.value = locked_.value;
        parent.back_to_back = locked_.back_to_back;
        parent.bit = locked_.bit;
        parent.drop_byte = locked_.drop_byte;
        trust_rank_ = locked_.good_frames >= kConfirmingFrames;
        candidates_.clear();
        mode_ = Mode::Searching;
        addAfterError(parent, i);
        spawn_from_ = i + 1;
        spawn_to_ = i + frame_bits_;
        spawn_rank_ = frame_bits_;
        spawn_after_error_ = true;
        spawn_error_stop_ = i;
        settle(i);
        return;
    }
    std::vector<Candidate> current = std::move(candidates_);
    candidates_.clear();
    const Candidate* dropped = nullptr;
    for (auto& cand : current) {
        if (step(cand, mark, i)) {
            candidates_.push_back(std::move(cand));
        } else if (cand.good_frames == 0) {
            // A framing that fails in its first frame was never right; the other candidates
            // cover the places where the framing may lie.
            dropped = &cand;
        } else {
            cand.cost += kErrorCost;
            cand.pending.push_back({Event::Kind::FramingError, i});
            addAfterError(cand, i);
        }
    }
    if (candidates_.empty() && dropped) {
        Candidate cand = *dropped;
        cand.cost += kErrorCost;
        cand.pending.push_back({Event::Kind::FramingError, i});
        addAfterError(cand, i);
    }
    if (!mark && i >= spawn_from_ && i <= spawn_to_) {
        Candidate start;
        start.cost = kUnlikelyStartCost;
        start.rank = spawn_rank_ + static_cast<int>(i - spawn_from_);
        start.after_error = spawn_after_error_;
        start.error_stop = spawn_error_stop_;
        addStart(start, i, i, 0);
    }
    settle(i);
}

void Decoder::searchAfterGap(uint64_t i) {
    candidates_.clear();
    mode_ = Mode::Searching;
    trust_rank_ = true;
    Candidate pause = locked_;
    pause.cost = 0;
    pause.rank = 0;
    pause.back_to_back = false;
    candidates_.push_back(pause);
    // The start bit lost: the frame's byte is lost with it, its framing error counted.
    Candidate lost = pause;
    lost.cost = kGapCost;
    lost.rank = 1;
    lost.bit = start_bits_;
    lost.value = 0;
    lost.drop_byte = true;
    lost.after_error = true;
    lost.error_stop = i;
    lost.pending.push_back({Event::Kind::FramingError, i});
    lost.pending.push_back({Event::Kind::Synchronised, i, 0, true, -1});
    step(lost, true, i);
    candidates_.push_back(std::move(lost));
    spawn_from_ = i + 1;
    spawn_to_ = i;
    settle(i);
}

void Decoder::settle(uint64_t i) {
    // After a framing error in a framing that had not been confirmed, nothing favours one
    // place over another but the frames that follow: the candidate that has passed more stop
    // bits wins among equals.
    const bool by_frames = !trust_rank_;
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [by_frames](const Candidate& a, const Candidate& b) {
                         if (a.cost != b.cost) {
                             return a.cost < b.cost;
                         }
                         if (by_frames && a.good_frames != b.good_frames) {
                             return a.good_frames > b.good_frames;
                         }
                         return a.rank < b.rank;
                     });
    // Candidates at the same bit of a frame decode the same from here on: keep the likelier.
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
    // A byte waits two character times after its stop bit while one framing is ahead, and
    // up to kTiedHoldFrames while the two likeliest have met as few framing errors.
    const bool tied =
        candidates_.size() > 1 && candidates_[1].cost - candidates_[0].cost < kErrorCost;
    const uint64_t hold = static_cast<uint64_t>(tied ? kTiedHoldFrames : kHoldFrames) * frame_bits_;
    for (const auto& cand : candidates_) {
        for (const auto& p : cand.pending) {
            if (p.kind == Event::Kind::Byte) {
                if (i - p.index >= hold) {
                    commit(0);
                    return;
                }
                break;
            }
        }
    }
}

void Decoder::commit(std::size_t which) {
    locked_ = std::move(candidates_[which]);
    candidates_.clear();
    mode_ = Mode::Locked;
    flush(locked_);
}

void Decoder::flush(Candidate& cand) {
    for (const auto& p : cand.pending) {
        uint8_t value = p.value;
        switch (p.kind) {
            case Event::Kind::Synchronised:
                if (p.after_error) {
                    ++counts_.reacquisitions;
                    ++transmission_counts_.reacquisitions;
                }
                slip_lean_ = std::clamp(slip_lean_ + p.slip, -kSlipLeanLimit, kSlipLeanLimit);
                break;
            case Event::Kind::Byte:
                if (format_.baudot) {
                    const auto c = ita2_.decode(p.value);
                    if (!c) {
                        continue;
                    }
                    value = static_cast<uint8_t>(*c);
                }
                ++counts_.bytes;
                ++transmission_counts_.bytes;
                break;
            case Event::Kind::FramingError:
                ++counts_.framing_errors;
                ++transmission_counts_.framing_errors;
                break;
            default:
                break;
        }
        emit(p.kind, p.index, value, p.after_error, p.late_stop, p.bad_stop);
    }
    cand.pending.clear();
}

void Decoder::loseCarrier(uint64_t index, bool report) {
    if (mode_ == Mode::Searching) {
        commit(0);  // the likeliest: candidates are kept in order
    }
    if (mode_ == Mode::Locked && locked_.bit >= 1) {
        // Whatever bit the byte had reached, the stop bit included, it is lost.
        ++counts_.aborted;
        ++transmission_counts_.aborted;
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

}  // namespace fsk::rx
