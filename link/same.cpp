// SAME: voting the copies of a message, and the header's fields.
#include "link/same.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace fsk::link {

namespace {

// Collects the bursts reported by the synchronous decoder into groups of copies, votes each group
// into one text and splits a header into its fields. feed() gathers a burst's bytes, endBurst()
// decides whether the burst joins the held group or closes it first, and close() votes,
// classifies, trims, parses and calls the sink. kindOf() is used twice, on each raw burst for
// grouping and on the voted text for the final kind. finish() is needed after the last event, or a
// group of fewer than three copies stays held.
bool digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that digits() has accepted; the callers pass two or three characters, so the int
// cannot overflow.
int number(std::string_view s) {
    int n = 0;
    for (char c : s) {
        n = n * 10 + (c - '0');
    }
    return n;
}

// "+TTTT-JJJHHMM-LLLLLLLL-": what follows the last location.
constexpr std::size_t kTail = 23;

// Judges by the first four bytes and tolerates two wrong ones: "ZCxx" is a header and "NxNx" an
// end of message, while a tie such as "ZCNN" stays Unknown.
SameMessage::Kind kindOf(std::string_view burst) {
    int header = 0, eom = 0;
    for (std::size_t i = 0; i < 4 && i < burst.size(); ++i) {
        header += burst[i] == "ZCZC"[i];
        eom += burst[i] == 'N';
    }
    if (header >= 2 && header > eom) {
        return SameMessage::Kind::Header;
    }
    if (eom >= 2 && eom > header) {
        return SameMessage::Kind::EndOfMessage;
    }
    return SameMessage::Kind::Unknown;
}

}  // namespace

std::optional<SameHeader> parseSameHeader(std::string_view t) {
    // ZCZC-ORG-EEE-: 13 bytes, then at least one location, then the tail.
    if (t.size() < 13 + 6 + kTail || t.substr(0, 5) != "ZCZC-" || t[8] != '-' || t[12] != '-') {
        return std::nullopt;
    }
    const std::size_t plus = t.find('+');
    // The '+' must stand exactly kTail bytes before the end. With the minimum of 42 bytes tested
    // above, this puts it at 19 or later, so the location part holds at least six bytes and the
    // fixed offsets into the tail are in range.
    if (plus == std::string_view::npos || plus + kTail != t.size()) {
        return std::nullopt;
    }
    SameHeader h;
    h.originator = t.substr(5, 3);
    h.event = t.substr(9, 3);
    const std::string_view places = t.substr(13, plus - 13);
    // n codes of six digits with n - 1 separators take 7n - 1 bytes: 6 for one, 13 for two.
    if ((places.size() + 1) % 7 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < places.size(); i += 7) {
        const std::string_view code = places.substr(i, 6);
        // The last code has no separator after it within places, since the '+' follows, so the '-'
        // is tested only between codes.
        if (!digits(code) || (i + 6 < places.size() && places[i + 6] != '-')) {
            return std::nullopt;
        }
        h.locations.emplace_back(code);
    }
    const std::string_view tail = t.substr(plus + 1);  // TTTT-JJJHHMM-LLLLLLLL-
    if (!digits(tail.substr(0, 4)) || tail[4] != '-' || !digits(tail.substr(5, 7)) ||
        tail[12] != '-' || tail[21] != '-') {
        return std::nullopt;
    }
    // "0130" gives 1 * 60 + 30 = 90 minutes.
    h.purge_minutes = number(tail.substr(0, 2)) * 60 + number(tail.substr(2, 2));
    h.issue_day = number(tail.substr(5, 3));
    h.issue_hour = number(tail.substr(8, 2));
    h.issue_minute = number(tail.substr(10, 2));
    h.sender = tail.substr(13, 8);
    if (h.issue_day < 1 || h.issue_day > 366 || h.issue_hour > 23 || h.issue_minute > 59) {
        return std::nullopt;
    }
    return h;
}

std::string sameOriginatorName(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames{{
        {"EAS", "Broadcast station or cable system"},
        {"CIV", "Civil authorities"},
        {"WXR", "National Weather Service"},
        {"PEP", "Primary Entry Point System"},
        {"EAN", "Emergency Action Notification Network"},
    }};
    for (const auto& [c, name] : kNames) {
        if (c == code) {
            return std::string(name);
        }
    }
    return {};
}

std::string sameEventName(std::string_view code) {
    // The array size is written out, so a new entry needs the count raised with it or the
    // initialiser will not compile.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kNames{{
        {"EAN", "Emergency Action Notification"},
        {"EAT", "Emergency Action Termination"},
        {"NIC", "National Information Center"},
        {"NPT", "National Periodic Test"},
        {"RMT", "Required Monthly Test"},
        {"RWT", "Required Weekly Test"},
        {"ADR", "Administrative Message"},
        {"AVW", "Avalanche Warning"},
        {"AVA", "Avalanche Watch"},
        {"BZW", "Blizzard Warning"},
        {"CAE", "Child Abduction Emergency"},
        {"CDW", "Civil Danger Warning"},
        {"CEM", "Civil Emergency Message"},
        {"CFW", "Coastal Flood Warning"},
        {"CFA", "Coastal Flood Watch"},
        {"DSW", "Dust Storm Warning"},
        {"EQW", "Earthquake Warning"},
        {"EVI", "Evacuation Immediate"},
        {"FRW", "Fire Warning"},
        {"FFW", "Flash Flood Warning"},
        {"FFA", "Flash Flood Watch"},
        {"FFS", "Flash Flood Statement"},
        {"FLW", "Flood Warning"},
        {"FLA", "Flood Watch"},
        {"FLS", "Flood Statement"},
        {"HMW", "Hazardous Materials Warning"},
        {"HWW", "High Wind Warning"},
        {"HWA", "High Wind Watch"},
        {"HUW", "Hurricane Warning"},
        {"HUA", "Hurricane Watch"},
        {"HLS", "Hurricane Statement"},
        {"LEW", "Law Enforcement Warning"},
        {"SPW", "Shelter in Place Warning"},
        {"SVR", "Severe Thunderstorm Warning"},
        {"SVA", "Severe Thunderstorm Watch"},
        {"SVS", "Severe Weather Statement"},
        {"SMW", "Special Marine Warning"},
        {"TOR", "Tornado Warning"},
        {"TOA", "Tornado Watch"},
        {"TSW", "Tsunami Warning"},
    }};
    for (const auto& [c, name] : kNames) {
        if (c == code) {
            return std::string(name);
        }
    }
    return {};
}

std::string voteCopies(const std::vector<std::string>& copies, int& disagreements) {
    disagreements = 0;
    std::vector<std::size_t> lengths;
    for (const auto& c : copies) {
        lengths.push_back(c.size());
    }
    std::sort(lengths.rbegin(), lengths.rend());
    // The second longest length is taken, so one copy that ran on into noise cannot lengthen the
    // result: 268, 42 and 42 give 42. One copy cut short does not shorten it either: 42, 42 and 10
    // also give 42.
    const std::size_t length = lengths.empty() ? 0 : lengths[lengths.size() > 1 ? 1 : 0];
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char best = 0;
        int best_votes = 0;
        bool differ = false;
        for (std::size_t a = 0; a < copies.size(); ++a) {
            if (i >= copies[a].size()) {
                continue;
            }
            const char c = copies[a][i];
            int votes = 0;
            for (const auto& other : copies) {
                if (i < other.size()) {
                    votes += other[i] == c;
                    // A copy that ended before this position is neither a vote nor a disagreement.
                    differ |= other[i] != c;
                }
            }
            // Strictly more votes are needed to replace the best, so the earliest copy wins a tie.
            // For T, F, F the T leads with one vote until F takes over with two; for three
            // different bytes the first stands.
            if (votes > best_votes) {
                best = c;
                best_votes = votes;
            }
        }
        disagreements += differ;
        out += best;
    }
    return out;
}

SameDecoder::SameDecoder(Sink sink) : sink_(std::move(sink)) {}

void SameDecoder::feed(const SyncEvent& e) {
    switch (e.kind) {
        case SyncEvent::Kind::Synchronised:
            endBurst();
            in_burst_ = true;
            burst_.clear();
            burst_transmission_ = e.transmission;
            burst_index_ = e.index;
            break;
        case SyncEvent::Kind::Byte:
            if (in_burst_ && burst_.size() < kMaxBurstBytes) {
                burst_ += static_cast<char>(e.byte);
            }
            // Updated even for bytes beyond kMaxBurstBytes, so that the gap to the next burst is
            // measured from where this one really ended.
            last_transmission_ = e.transmission;
            last_end_ = e.index;
            break;
        case SyncEvent::Kind::Lost:
            endBurst();
            break;
    }
}

void SameDecoder::endBurst() {
    if (!in_burst_) {
        return;
    }
    in_burst_ = false;
    // A burst without bytes does not count as one of the copies.
    if (burst_.empty()) {
        return;
    }
    const SameMessage::Kind kind = kindOf(burst_);
    if (!copies_.empty()) {
        // An Unknown burst never splits a group: damage may hide its kind, and it can still add
        // votes.
        const bool other_kind = kind != SameMessage::Kind::Unknown &&
                                group_kind_ != SameMessage::Kind::Unknown && kind != group_kind_;
        // Indexes restart with each transmission, so the distance means something only within one;
        // the order test keeps the unsigned subtraction from wrapping.
        const bool gap = burst_transmission_ == group_end_transmission_ &&
                         burst_index_ > group_end_ && burst_index_ - group_end_ > kMaxGapSymbols;
        if (other_kind || gap) {
            close();
        }
    }
    if (copies_.empty()) {
        group_kind_ = kind;
        group_transmission_ = burst_transmission_;
        group_index_ = burst_index_;
    } else if (group_kind_ == SameMessage::Kind::Unknown) {
        // A group begun by an unrecognisable burst takes the kind of the first later copy that
        // shows one.
        group_kind_ = kind;
    }
    copies_.push_back(std::move(burst_));
    burst_.clear();
    group_end_ = last_end_;
    group_end_transmission_ = last_transmission_;
    if (copies_.size() == kCopies) {
        close();
    }
}

void SameDecoder::close() {
    if (copies_.empty()) {
        return;
    }
    SameMessage m;
    m.copies = static_cast<int>(copies_.size());
    m.text = voteCopies(copies_, m.disagreements);
    // Taken from the voted text, not from group_kind_, since the vote can settle what single
    // copies left unclear.
    m.kind = kindOf(m.text);
    m.transmission = group_transmission_;
    m.index = group_index_;
    if (m.kind == SameMessage::Kind::Header) {
        const std::size_t plus = m.text.find('+');
        // Bytes after the sender's '-' have to go before parsing, because parseSameHeader()
        // accepts only a text that ends there. When the fields still do not parse, the message
        // goes out with its text and no header.
        if (plus != std::string::npos && m.text.size() > plus + kTail) {
            m.text.resize(plus + kTail);
        }
        m.header = parseSameHeader(m.text);
    } else if (m.kind == SameMessage::Kind::EndOfMessage && m.text.size() > 4) {
        m.text.resize(4);
    }
    // The group is emptied before the sink runs, so a sink that calls finish() finds nothing to
    // give out again.
    copies_.clear();
    group_kind_ = SameMessage::Kind::Unknown;
    if (sink_) {
        sink_(m);
    }
}

void SameDecoder::finish() {
    // The open burst must join the group, or close it and start another, before the last group is
    // voted.
    endBurst();
    close();
}

}  // namespace fsk::link
