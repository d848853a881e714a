// The receiver's text decoder: asynchronous serial frames from the demodulator's output characters:
// one character per symbol, "1" mark (idle and stop), "0" space (start), "." no carrier; a newline
// (the start of the closing line "-- FIN") ends one transmission, and the next may follow.
//
// The demodulator takes each bit from the direction of a tone jump and repeats the previous
// bit while the tone stays, so after a carrier is found the characters up to the first change
// repeat a stale bit: their polarity is unknown. Everything from the first change on is right.
// The decoder therefore finds byte boundaries from the structure of the stream (a "0" start
// bit and a "1" stop bit one frame apart) instead of from a leading run of "1":
//  - At the first change after a lock it opens a set of framing candidates. Before a change to
//    "1" the last "0" is real, so the byte starts at most one frame before the change and the
//    stale run before it was idle: the start bit just before the change is tried first, then
//    one earlier, and so on. Before a change to "0" the run was idle and the "0" is a start
//    bit. Each "0" within the next frame is a further, less likely start bit (a lock inside a
//    byte).
//  - After a framing error it opens candidates the same way: the line idle after the bad stop
//    bit (a stop bit hit by noise, or a slip that added a symbol), the bad stop bit as the next
//    start bit (a slip that lost a symbol), the kind of slip found lately first; then, less
//    likely unless the framing had not yet been confirmed by a few bytes, every "0" among the
//    failed byte's data bits, and every "0" within the next frame.
//  - Frames sent back to back go on back to back: after a framing error among them, a
//    candidate that finds the line idle for more than the one symbol a slip adds costs a
//    little; and a mark where the next start bit was due opens a search too: a pause, or a
//    lost start bit (its byte is lost, counted as a framing error).
//  - Every candidate decodes frames on its own. A framing error costs a candidate (and opens
//    the same ways to go on from it), unless it comes in the candidate's first frame, which
//    ends it; candidates that reach the same bit of a frame merge. The decoder keeps the
//    cheapest candidate once the others have gone or, at the latest, kHoldFrames character
//    times after the stop bit of the earliest byte any candidate holds; kTiedHoldFrames while
//    the runner-up is less than a framing error behind, since a framing one symbol off
//    decodes text without error for a few frames as often as not. Bytes therefore come out
//    at most that late while the framing is being confirmed, and at their stop bit otherwise.
//  - While the framing has not yet been confirmed by a few bytes after a lock, a byte whose
//    stop bit comes one symbol late ("0" in the stop bit's place, then "1" and a start bit)
//    is given out as received, and counted as a framing error too: while its window
//    synchroniser settles, the demodulator may read a symbol twice, often the last data bit,
//    and the byte is then right. Later a repeated symbol comes from a clock slip and may be
//    any bit of the byte, which is dropped.
//  - On a confirmed framing among frames sent back to back, a byte whose bad stop bit is
//    followed at once by the next start bit is given out as received, and counted as a
//    framing error too: noise hit the stop bit, and the data bits are as likely right as any
//    other byte's. (Where a slip lost a symbol instead, that framing meets framing errors
//    and loses to the one that takes the bad stop bit for the next start bit.)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fsk::rx {

// How characters are framed on the line: start bits of space, data bits least significant
// first, stop bits of mark.
struct SerialFormat {
    int data_bits = 8;   // 5 to 8
    int start_bits = 1;  // 1 or 2
    // Stop bits in halves: 2, 3 or 4 (1, 1.5 or 2 stop bits). At one character per symbol,
    // 1.5 stop bits reach the decoder as one mark or two, as the demodulator's frames fall:
    // one is checked, the other taken as idle.
    int stop_halves = 2;
    // ITA2 (Baudot) with 5 data bits: codes become text through the letters and figures
    // shifts, as a teleprinter prints them (see Ita2).
    bool baudot = false;

    int stopSymbols() const { return stop_halves / 2; }
    int frameSymbols() const { return start_bits + data_bits + stopSymbols(); }
};

// The teleprinter's side of ITA2: letters until a figures shift, back to letters at a letters
// shift or a space (unshift on space). Carriage return, line feed and bell come out as '\r',
// '\n' and '\a', the rest as the US teleprinter prints them; shifts and the blank print
// nothing.
class Ita2 {
  public:
    static constexpr uint8_t kFigureShift = 0x1b;
    static constexpr uint8_t kLetterShift = 0x1f;
    // The character a 5-bit code prints, if any.
    std::optional<char> decode(uint8_t code);
    void reset() { figures_ = false; }

  private:
    bool figures_ = false;
};

struct Counts {
    uint64_t transmissions = 0;   // runs of frame characters ended by a newline or the input
    uint64_t bytes = 0;           // bytes given out
    uint64_t framing_errors = 0;  // a stop bit was a space: framing searched again
    uint64_t reacquisitions = 0;  // framings confirmed after a framing error
    uint64_t aborted = 0;         // carrier lost or transmission ended inside a byte
};

struct Event {
    enum class Kind {
        CarrierFound,  // index: first character with carrier
        CarrierLost,   // index: the "." (the end of a transmission is not a loss)
        Byte,          // index: its stop bit; byte: the value (Baudot: the character a code prints)
        FramingError,  // index: the stop bit that was a space, or the mark where a start bit was
                       // due
        Synchronised,  // index: start bit of the first byte of the chosen framing
        Aborted,       // index: the "." or the end that cut a byte short, its stop bit too
        EndOfTransmission,  // index: number of frame characters; counts: this transmission's
    };
    Kind kind = Kind::Byte;
    uint64_t transmission = 0;  // 1 for the first transmission of the input
    uint64_t index = 0;         // frame character within the transmission, from 0
    uint8_t byte = 0;
    bool after_error = false;  // Synchronised: the search followed a framing error
    // Byte: its stop bit came one symbol late (after a "0" in the stop bit's place, counted
    // as a framing error), as when the demodulator repeats a symbol; the data bits are the
    // ones received after the start bit, and index is the late stop bit.
    bool late_stop = false;
    // Byte: its last stop bit was a space (counted as a framing error), and the next start bit
    // followed it at once on a framing the bytes before had confirmed: noise hit the stop bit;
    // the data bits are the ones received, and index is the bad stop bit.
    bool bad_stop = false;
    Counts counts;  // EndOfTransmission only (transmissions is 1)
};

class Decoder {
  public:
    using Sink = std::function<void(const Event&)>;

    // How long, in character times after its stop bit, a byte is held back at most while the
    // framing search goes on: while one framing leads, and while two fit about as well.
    static constexpr int kHoldFrames = 2;
    static constexpr int kTiedHoldFrames = 8;

    // Every event is handed to sink once it is decided, in the order of the stream, from
    // inside feed() and finish(). Bytes come out only through Byte events, each at most
    // kTiedHoldFrames * (data_bits + 2) frame characters after its stop bit. data_bits: 5 to 8.
    explicit Decoder(Sink sink, SerialFormat format = {});

    // Takes one character of the demodulator's output. "0", "1" and "." are frame characters,
    // a newline ends the transmission, every other character is ignored.
    void feed(char c);

    // Ends the input: the transmission in progress, if any, ends as at a newline.
    void finish();

    // Totals over every transmission so far.
    const Counts& counts() const { return counts_; }

  private:
    // What a candidate has decoded and not yet given out, in stream order.
    struct Pending {
        Event::Kind kind;  // Synchronised, Byte or FramingError
        uint64_t index;
        uint8_t value = 0;
        bool after_error = false;  // Synchronised: the framing follows a framing error
        int slip = 0;              // Synchronised: -1 a symbol lost, +1 one added, 0 neither
        bool late_stop = false;    // Byte: see Event
        bool bad_stop = false;     // Byte: see Event
    };
    // One framing hypothesis: a receiver that started at a chosen place, with what it has
    // decoded since.
    struct Candidate {
        int cost = 0;         // framing errors and unlikely start bits met so far
        int rank = 0;         // order of likelihood among candidates of equal cost
        int bit = -1;         // -1 idle, else bits of the current frame already taken
        int good_frames = 0;  // frames with a stop bit of "1" since its framing was chosen
        unsigned value = 0;
        uint64_t last_stop = 0;     // index of the last stop bit of "1"...
        bool stopped = false;       // ...if there was one
        bool back_to_back = false;  // the current frame's start bit followed a stop bit
        bool gapless = false;       // after an error: the failed frame followed a stop bit
        bool synced = false;        // has taken a start bit
        bool drop_byte = false;     // the current frame's start bit was lost: no byte
        bool after_error = false;   // its framing follows a framing error...
        uint64_t error_stop = 0;    // ...at this stop bit
        uint8_t late_value = 0;     // the data bits of the byte whose stop bit was bad...
        bool late_byte = false;     // ...to be given out if its stop bit comes one symbol late,
        bool noisy_stop = false;    // ...or if the next start bit follows the bad stop bit
        std::vector<Pending> pending;
    };
    enum class Mode { NoCarrier, FirstRun, Searching, Locked };

    void frameCharacter(char c);
    void bit(bool mark);  // a "0" or "1" while a carrier is locked
    // Advances a candidate by one bit; false at a stop bit of "0", the candidate unchanged.
    bool step(Candidate& cand, bool mark, uint64_t index);
    // Adds a candidate whose start bit is at start, replaying the held bits up to last.
    void addStart(Candidate cand, uint64_t start, uint64_t last, int slip);
    // Adds the ways to go on after parent met a stop bit of "0" at stop.
    void addAfterError(const Candidate& parent, uint64_t stop);
    void startAfterLock();
    // Opens the search at a mark where the next of a run of back-to-back frames was due.
    void searchAfterGap(uint64_t i);
    void settle(uint64_t index);
    void commit(std::size_t which);
    void flush(Candidate& cand);
    // Ends the byte in progress and the search at a "." (report) or the end of a transmission.
    void loseCarrier(uint64_t index, bool report);
    void endTransmission();
    void emit(Event::Kind kind, uint64_t index, uint8_t value = 0, bool after_error = false,
              bool late_stop = false, bool bad_stop = false);
    bool heldBit(uint64_t index) const { return history_[index % history_.size()] != 0; }

    // A framing error costs as much as a start bit where none was expected: an unexpected
    // start wins over a framing error only by meeting fewer errors later.
    static constexpr int kErrorCost = 2;
    static constexpr int kUnlikelyStartCost = 2;
    static constexpr int kSlipLeanLimit = 4;
    // A framing error inside frames sent back to back is a slip or a bad stop bit, after which
    // the frames go on back to back: idle after it costs a little.
    static constexpr int kGapCost = 1;
    // A framing confirmed by this many frames is trusted to be right until a framing error:
    // after the error, the framing continues nearby.
    static constexpr int kConfirmingFrames = 3;

    Sink sink_;
    SerialFormat format_;
    int start_bits_;
    int data_bits_;
    int stop_bits_;   // stop symbols checked: 1 for 1 and 1.5 stop bits
    int slack_;       // 1 with 1.5 stop bits: frames sent back to back may be a symbol apart
    int frame_bits_;  // start + data + checked stop symbols
    Ita2 ita2_;

    Mode mode_ = Mode::NoCarrier;
    uint64_t index_ = 0;                 // next frame character of this transmission
    uint64_t lock_index_ = 0;            // first character of the current lock
    bool run_mark_ = false;              // FirstRun: the repeated bit
    std::array<uint8_t, 64> history_{};  // recent bits of this lock, by index

    std::vector<Candidate> candidates_;       // Searching
    uint64_t spawn_from_ = 0, spawn_to_ = 0;  // a "0" in [from, to] opens a candidate...
    int spawn_rank_ = 0;                      // ...of this rank and upwards
    bool trust_rank_ = true;                  // the search orders equal candidates by rank alone
    bool spawn_after_error_ = false;
    uint64_t spawn_error_stop_ = 0;
    // Slips found lately: below 0 mostly symbols lost, above 0 mostly symbols added. A
    // clock error slips the same way every time.
    int slip_lean_ = 0;
    Candidate locked_;  // Locked

    Counts counts_;
    Counts transmission_counts_;
};

}  // namespace fsk::rx
