// NOAA SAME messages from synchronous bytes (SyncDecoder's events): each burst is a preamble
// and then either a header
//     ZCZC-ORG-EEE-PSSCCC+TTTT-JJJHHMM-LLLLLLLL-
// (one or more location codes PSSCCC separated by '-') or the end of message NNNN, and each is
// sent three times with a second between copies.
//
// The copies are voted byte by byte: at each position the byte two copies agree on, so that
// any damage to one copy costs nothing. A group of copies ends with its third copy, with a
// burst of the other kind (a header after NNNN, or NNNN after a header), with a burst that
// starts more than kMaxGapSymbols after the last ended, or at finish(); one or two copies are
// voted as they are (with two that disagree, the first copy's byte stands). The voted header
// is cut after its sender field, whatever the copies held after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/sync_decoder.h"

namespace fsk::link {

struct SameHeader {
    std::string originator;              // ORG: EAS, CIV, WXR, PEP
    std::string event;                   // EEE: TOR, SVR, RWT...
    std::vector<std::string> locations;  // PSSCCC each
    int purge_minutes = 0;               // TTTT as hours and minutes
    int issue_day = 0;                   // JJJ: day of the year, 1 to 366
    int issue_hour = 0;                  // HH, 0 to 23 (UTC)
    int issue_minute = 0;                // MM
    std::string sender;                  // LLLLLLLL
};

// The fields of a header (as sent, "ZCZC-" through the sender's trailing '-'), or nothing when
// it does not have the header's form.
std::optional<SameHeader> parseSameHeader(std::string_view text);
// What the codes stand for ("National Weather Service", "Tornado Warning"); empty for a code
// not in the table.
std::string sameOriginatorName(std::string_view code);
std::string sameEventName(std::string_view code);

// Votes copies position by position: the byte most copies hold there (the earliest copy's
// among equals), over the length at least two copies reach (the one copy's length if there
// is one). disagreements: positions where not every copy that reaches it agrees.
std::string voteCopies(const std::vector<std::string>& copies, int& disagreements);

struct SameMessage {
    enum class Kind { Header, EndOfMessage, Unknown };
    Kind kind = Kind::Unknown;
    std::string text;  // as sent, voted: "ZCZC-...-" or "NNNN" (Unknown: the voted bytes)
    std::optional<SameHeader> header;  // Header whose fields parse
    int copies = 0;                    // bursts voted
    int disagreements = 0;             // byte positions where the copies differed
    uint64_t transmission = 0;         // of the first copy
    uint64_t index = 0;                // of the first copy's first byte
};

class SameDecoder {
  public:
    using Sink = std::function<void(const SameMessage&)>;
    static constexpr int kCopies = 3;
    // Six seconds at 520.83 baud: copies come a second apart.
    static constexpr uint64_t kMaxGapSymbols = 3125;
    // A header with 31 locations is 268 bytes; a burst is cut there.
    static constexpr std::size_t kMaxBurstBytes = 268;

    explicit SameDecoder(Sink sink);
    // Takes the synchronous decoder's events.
    void feed(const SyncEvent& event);
    // Gives out the group of copies held, if any.
    void finish();

  private:
    void endBurst();
    void close();

    Sink sink_;
    bool in_burst_ = false;
    std::string burst_;
    uint64_t burst_transmission_ = 0, burst_index_ = 0;
    std::vector<std::string> copies_;
    SameMessage::Kind group_kind_ = SameMessage::Kind::Unknown;
    uint64_t group_transmission_ = 0, group_index_ = 0;
    uint64_t last_transmission_ = 0, last_end_ = 0;        // the last byte taken
    uint64_t group_end_transmission_ = 0, group_end_ = 0;  // the last byte of the group
};

}  // namespace fsk::link
