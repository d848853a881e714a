// Caller ID: hunting for the message, its checksum and its fields.
#include "link/callerid.h"

#include <utility>

namespace fsk::link {

namespace {

// Builds, collects and decodes Caller ID messages in the single (SDMF) and multiple (MDMF) data
// formats: a type byte, a length byte, the body and a checksum. CallerIdParser skips bytes until
// one is a known type, gathers as many as the length byte calls for, and hands them to
// parseCallerId, whose result goes to the sink. end() must be called when the bytes stop, or a
// message cut short stays in the buffer and the next bytes are added to it. Damaged messages are
// still delivered, with flags that tell what failed.
constexpr uint8_t kSdmf = 0x04;
constexpr uint8_t kMdmf = 0x80;

std::string absence(const std::string& reason) {
    if (reason == "P") {
        return "(private)";
    }
    if (reason == "O") {
        return "(out of area)";
    }
    return "(absent: " + reason + ")";
}

}  // namespace

// Makes the sum of all bytes, checksum included, a multiple of 256: bytes adding up to 500 give
// 12, and 512 has a zero low byte. parseCallerId tests just that.
uint8_t callerIdChecksum(const std::vector<uint8_t>& bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    return static_cast<uint8_t>(-sum);
}

std::vector<uint8_t> callerIdBytes(const std::string& date, const std::string& number,
                                   const std::string& name) {
    std::vector<uint8_t> out;
    // Byte by byte: g++ 12 warns of a false overflow in vector::insert from a string.
    auto append = [&out](const std::string& s) {
        for (char c : s) {
            out.push_back(static_cast<uint8_t>(c));
        }
    };
    // An empty name selects the single format, which has no field for one.
    if (name.empty()) {
        out = {kSdmf, static_cast<uint8_t>(date.size() + number.size())};
        append(date);
        append(number);
    } else {
        out = {kMdmf, 0};
        auto parameter = [&out, &append](uint8_t type, const std::string& value) {
            out.push_back(type);
            out.push_back(static_cast<uint8_t>(value.size()));
            append(value);
        };
        parameter(0x01, date);
        // A number or name of one letter, O or P, is a reason for its absence.
        const bool no_number = number == "O" || number == "P";
        parameter(no_number ? 0x04 : 0x02, number);
        const bool no_name = name == "O" || name == "P";
        parameter(no_name ? 0x08 : 0x07, name);
        // The length can be filled in only now, and must be before the checksum, which covers it.
        // It leaves out the type and length bytes: a date of 8, a number of 10 and a name of 5
        // characters, each with a two-byte header, make 29.
        out[1] = static_cast<uint8_t>(out.size() - 2);
    }
    out.push_back(callerIdChecksum(out));
    return out;
}

std::optional<CallerIdMessage> parseCallerId(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2 || (bytes[0] != kSdmf && bytes[0] != kMdmf)) {
        return std::nullopt;
    }
    CallerIdMessage m;
    m.format = bytes[0] == kSdmf ? CallerIdMessage::Format::Sdmf : CallerIdMessage::Format::Mdmf;
    m.bytes = bytes;
    const std::size_t length = bytes[1];
    m.complete = bytes.size() >= length + 3;
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    m.checksum_ok = m.complete && (sum & 0xff) == 0;
    // Leaves out the checksum and anything after it, and stops at the bytes present: with a length
    // of 18 but 15 bytes in all, the body is 13 characters.
    const std::size_t body_end = std::min(bytes.size(), length + 2);
    const std::string body(bytes.begin() + 2, bytes.begin() + static_cast<long>(body_end));
    if (m.format == CallerIdMessage::Format::Sdmf) {
        m.date = body.substr(0, 8);
        const std::string number = body.size() > 8 ? body.substr(8) : std::string();
        (number == "O" || number == "P" ? m.number_absent : m.number) = number;
        m.well_formed = body.size() >= 8;
        return m;
    }
    std::size_t i = 0;
    while (i + 2 <= body.size()) {
        CallerIdMessage::Parameter p;
        p.type = static_cast<uint8_t>(body[i]);
        const std::size_t n = static_cast<uint8_t>(body[i + 1]);
        // A parameter that runs past the body ends the loop with `i` short of the end, which makes
        // `well_formed` false below. The parameters before it are kept.
        if (i + 2 + n > body.size()) {
            break;
        }
        p.value = body.substr(i + 2, n);
        switch (p.type) {
            case 0x01:
                m.date = p.value;
                break;
            case 0x02:
                m.number = p.value;
                break;
            case 0x04:
                m.number_absent = p.value;
                break;
            case 0x07:
                m.name = p.value;
                break;
            case 0x08:
                m.name_absent = p.value;
                break;
            default:
                break;
        }
        // Unknown types are kept here as well, though they set no field. If a type occurs twice,
        // its field holds the later value and this list holds both.
        m.parameters.push_back(std::move(p));
        i += 2 + n;
    }
    m.well_formed = i == body.size() && body.size() == length;
    return m;
}

std::string describeCallerId(const CallerIdMessage& m) {
    std::string out;
    if (m.date.size() >= 4) {
        out += "DATE=" + m.date.substr(0, 4) + "\n";
    }
    if (m.date.size() >= 8) {
        out += "TIME=" + m.date.substr(4, 4) + "\n";
    }
    if (!m.number.empty() || !m.number_absent.empty()) {
        out += "NUMBER=" + (m.number.empty() ? absence(m.number_absent) : m.number) + "\n";
    }
    if (!m.name.empty() || !m.name_absent.empty()) {
        out += "NAME=" + (m.name.empty() ? absence(m.name_absent) : m.name) + "\n";
    }
    return out;
}

CallerIdParser::CallerIdParser(Sink sink) : sink_(std::move(sink)) {}

void CallerIdParser::feed(uint8_t byte) {
    if (bytes_.empty()) {
        if (byte == kSdmf || byte == kMdmf) {
            bytes_.push_back(byte);
        }
        return;
    }
    bytes_.push_back(byte);
    // The size grows by one per call, so it cannot step over the total. The 3 stands for the type,
    // length and checksum bytes, so a zero length completes at the third byte.
    if (bytes_.size() >= 2u && bytes_.size() == bytes_[1] + 3u) {
        give();
    }
}

void CallerIdParser::end() {
    if (!bytes_.empty()) {
        give();
    }
}

void CallerIdParser::give() {
    const auto m = parseCallerId(bytes_);
    // Emptied before the sink runs and also when parsing gives nothing, as for a lone type byte,
    // so that the hunt for a type byte starts afresh.
    bytes_.clear();
    if (m && sink_) {
        sink_(*m);
    }
}

}  // namespace fsk::link
