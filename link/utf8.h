// UTF-8 as the link layer's text outputs keep it: a sequence is valid only in its shortest form,
// never a surrogate, never above U+10FFFF (RFC 3629). Bytes outside a valid sequence are each
// escaped by the caller, in its own form.
#pragma once

#include <cstddef>
#include <string_view>

namespace fsk::link {

// The length of the valid UTF-8 sequence at the start of `s` (1 for an ASCII byte), 0 if none.
inline std::size_t utf8Sequence(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = at(0);
    if (b < 0x80) {
        return 1;
    }
    std::size_t n;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        low = b == 0xe0 ? 0xa0 : 0x80;   // not overlong
        high = b == 0xed ? 0x9f : 0xbf;  // not a surrogate
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        low = b == 0xf0 ? 0x90 : 0x80;   // not overlong
        high = b == 0xf4 ? 0x8f : 0xbf;  // not above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < n || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if (at(i) < 0x80 || at(i) > 0xbf) {
            return 0;
        }
    }
    return n;
}

}  // namespace fsk::link
