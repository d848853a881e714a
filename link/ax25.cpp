// AX.25 address fields, control and information: parsing, monitor lines and back.
#include "link/ax25.h"

#include <cstdio>

#include "link/utf8.h"

namespace fsk::link {

namespace {

// Converts a frame both ways between its bytes and its monitor line. parseAx25 reads the address
// field seven bytes at a time until an address carries the end bit, then takes the control byte,
// the protocol identifier if the frame type has one, and the rest as information; formatAx25
// prints the result. In the other direction parseMonitorLine builds a frame from text and
// ax25Bytes lays it out as bytes. Only parsing validates: the two output functions take call
// signs, SSIDs and list lengths from the frame as they find them. Both parsers return nothing on
// bad input, and the text one also fills in a message.
constexpr std::size_t kAddressBytes = 7;
constexpr std::size_t kMaxAddresses = 2 + Ax25Frame::kMaxDigipeaters;

bool callChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One address of 7 bytes at p; false when its characters are not a call sign.
bool parseAddress(const uint8_t* p, Ax25Address& a) {
    // Each character sits in the upper seven bits, so 0x82 gives 'A' (0x41). Spaces may only
    // follow the call sign: once one is seen, another letter or digit refuses the address, and six
    // spaces leave the call empty, which is refused too.
    a.call.clear();
    bool padding = false;
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = static_cast<char>(p[i] >> 1);
        if (c == ' ') {
            padding = true;
        } else if (padding || !callChar(c)) {
            return false;
        } else {
            a.call += c;
        }
    }
    a.ssid = (p[6] >> 1) & 0x0F;
    a.reserved = static_cast<uint8_t>((p[6] >> 5) & 0x03);
    a.flag = (p[6] & 0x80) != 0;
    return !a.call.empty();
}

std::string addressText(const Ax25Address& a) {
    return a.ssid == 0 ? a.call : a.call + "-" + std::to_string(a.ssid);
}

// Fills `a` from text such as "WIDE1-1*": the star is taken off first and sets the flag, then the
// first dash splits the call WIDE1 from the SSID 1. On failure `error` is set and `a` may be
// partly filled, so the caller must not use it.
bool parseAddressText(const std::string& text, bool star_allowed, Ax25Address& a,
                      std::string& error) {
    std::string s = text;
    a = {};
    if (!s.empty() && s.back() == '*') {
        if (!star_allowed) {
            error = "'*' marks a digipeater only: '" + text + "'";
            return false;
        }
        a.flag = true;
        s.pop_back();
    }
    const auto dash = s.find('-');
    a.call = s.substr(0, dash);
    if (a.call.empty() || a.call.size() > 6) {
        error = "a call sign has 1 to 6 letters and digits: '" + text + "'";
        return false;
    }
    for (char c : a.call) {
        if (!callChar(c)) {
            error = "a call sign has upper-case letters and digits only: '" + text + "'";
            return false;
        }
    }
    if (dash != std::string::npos) {
        const std::string ssid = s.substr(dash + 1);
        // The length and digit tests must come before std::stoi, which throws on text without a
        // number. They also refuse a second dash or a sign; "07" passes and means 7.
        if (ssid.empty() || ssid.size() > 2 ||
            ssid.find_first_not_of("0123456789") != std::string::npos || std::stoi(ssid) > 15) {
            error = "an SSID is 0 to 15: '" + text + "'";
            return false;
        }
        a.ssid = std::stoi(ssid);
    }
    return true;
}

// Inverse of parseAddress. With SSID 7, reserved bits 3, no flag and `last` set, the seventh byte
// is 0x60 | 0x0E | 0x01 = 0x6F. Exactly one address in a frame may have `last` set, since
// parseAx25 stops reading addresses there.
void appendAddress(std::vector<uint8_t>& out, const Ax25Address& a, bool last) {
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < a.call.size() ? a.call[i] : ' ';
        out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) << 1));
    }
    out.push_back(static_cast<uint8_t>((a.flag ? 0x80 : 0) | (a.reserved & 3) << 5 |
                                       (a.ssid & 0x0F) << 1 | (last ? 1 : 0)));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<Ax25Frame> parseAx25(const std::vector<uint8_t>& bytes) {
    std::vector<Ax25Address> addresses;
    std::size_t at = 0;
    for (;;) {
        // Refuses an address cut short, and an eleventh address when the tenth did not carry the
        // end bit. The length test also keeps the reads at `at` to `at + 6` inside the vector.
        if (at + kAddressBytes > bytes.size() || addresses.size() == kMaxAddresses) {
            return std::nullopt;
        }
        Ax25Address a;
        if (!parseAddress(&bytes[at], a)) {
            return std::nullopt;
        }
        addresses.push_back(a);
        const bool last = bytes[at + 6] & 1;
        at += kAddressBytes;
        if (last) {
            break;
        }
    }
    // The bytes must go on past the addresses, because the control byte is read next without
    // another test.
    if (addresses.size() < 2 || at >= bytes.size()) {
        return std::nullopt;
    }
    Ax25Frame f;
    f.destination = addresses[0];
    f.source = addresses[1];
    f.digipeaters.assign(addresses.begin() + 2, addresses.end());
    f.control = bytes[at++];
    const bool information = (f.control & 0x01) == 0 || (f.control & 0xEF) == 0x03;
    if (information && at < bytes.size()) {
        f.pid = bytes[at++];
    }
    f.info.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return f;
}

std::string formatAx25(const Ax25Frame& frame) {
    std::string out = addressText(frame.source) + ">" + addressText(frame.destination);
    // The list's size stands for "no star", as no index in the loop below reaches it. Later flags
    // overwrite earlier ones, so only the last repeated digipeater is starred.
    std::size_t heard = frame.digipeaters.size();
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i) {
        if (frame.digipeaters[i].flag) {
            heard = i;
        }
    }
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i) {
        out += ',';
        out += addressText(frame.digipeaters[i]);
        if (i == heard) {
            out += '*';
        }
    }
    out += ':';
    const auto& info = frame.info;
    for (std::size_t i = 0; i < info.size(); ++i) {
        const uint8_t b = info[i];
        // APRS comments may be UTF-8, which prints as itself.
        const std::size_t utf8 = utf8Sequence(
            std::string_view(reinterpret_cast<const char*>(info.data()) + i, info.size() - i));
        if (utf8 > 1) {
            out.append(info.begin() + static_cast<std::ptrdiff_t>(i),
                       info.begin() + static_cast<std::ptrdiff_t>(i + utf8));
            // The loop adds the remaining one, so a three-byte sequence moves `i` on by three in
            // all.
            i += utf8 - 1;
        } else if (b < 0x20 || b >= 0x7F || (b == ' ' && i + 1 == info.size())) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<0x%02x>", b);
            out += hex;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::optional<Ax25Frame> parseMonitorLine(const std::string& line, std::string& error) {
    // The first colon ends the header, so the information may itself contain ':' and '>'. A '>'
    // that appears only after that colon does not count.
    const auto colon = line.find(':');
    const auto gt = line.find('>');
    if (colon == std::string::npos || gt == std::string::npos || gt > colon) {
        error = "expected SOURCE>DEST[,DIGI...]:information: '" + line + "'";
        return std::nullopt;
    }
    Ax25Frame f;
    if (!parseAddressText(line.substr(0, gt), false, f.source, error)) {
        return std::nullopt;
    }
    std::vector<std::string> path;
    std::string part;
    // Running up to and including the colon pushes the last part as well, so `path` has at least
    // one entry and path[0] exists. Two commas in a row give an empty part, which parseAddressText
    // refuses.
    for (std::size_t i = gt + 1; i <= colon; ++i) {
        if (i == colon || line[i] == ',') {
            path.push_back(part);
            part.clear();
        } else {
            part += line[i];
        }
    }
    if (path.size() > 1 + Ax25Frame::kMaxDigipeaters) {
        error = "at most 8 digipeaters: '" + line + "'";
        return std::nullopt;
    }
    if (!parseAddressText(path[0], false, f.destination, error)) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        Ax25Address a;
        if (!parseAddressText(path[i], true, a, error)) {
            return std::nullopt;
        }
        f.digipeaters.push_back(a);
    }
    // The stations before the one heard from have repeated the frame too.
    bool repeated = false;
    // Goes from the last digipeater back to the first, so a star spreads to those before it:
    // "A,B*,C" leaves C clear and sets B and A.
    for (auto it = f.digipeaters.rbegin(); it != f.digipeaters.rend(); ++it) {
        repeated = repeated || it->flag;
        it->flag = repeated;
    }
    f.destination.flag = true;
    f.pid = 0xF0;
    for (std::size_t i = colon + 1; i < line.size(); ++i) {
        // The bound on `i + 5` is tested before the characters at `i + 3` to `i + 5` are read.
        // "<0x0d>" becomes the byte 13 and uses six characters; anything that does not match in
        // full is taken literally, starting with its '<'.
        if (line.compare(i, 3, "<0x") == 0 && i + 5 < line.size() && line[i + 5] == '>' &&
            hexDigit(line[i + 3]) >= 0 && hexDigit(line[i + 4]) >= 0) {
            f.info.push_back(
                static_cast<uint8_t>(hexDigit(line[i + 3]) * 16 + hexDigit(line[i + 4])));
            i += 5;
        } else {
            f.info.push_back(static_cast<uint8_t>(line[i]));
        }
    }
    // Counted after the escapes are decoded, so a longer text can still fit.
    if (f.info.size() > 256) {
        error = "an information field holds at most 256 bytes: '" + line + "'";
        return std::nullopt;
    }
    return f;
}

std::vector<uint8_t> ax25Bytes(const Ax25Frame& frame) {
    std::vector<uint8_t> out;
    appendAddress(out, frame.destination, false);
    appendAddress(out, frame.source, frame.digipeaters.empty());
    // The end bit goes on the last digipeater, or on the source above when there are none.
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i) {
        appendAddress(out, frame.digipeaters[i], i + 1 == frame.digipeaters.size());
    }
    out.push_back(frame.control);
    if (frame.pid) {
        out.push_back(*frame.pid);
    }
    out.insert(out.end(), frame.info.begin(), frame.info.end());
    return out;
}

}  // namespace fsk::link
