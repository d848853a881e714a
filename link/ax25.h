// AX.25 frames (packet radio, APRS) from the bytes of an HDLC frame whose check has passed,
// and the monitor lines APRS programs print and read:
//     SOURCE>DEST,DIGI1,DIGI2*:information
// An address is up to six letters or digits and an SSID 0 to 15 ("-7"; none when 0). A "*"
// follows the last digipeater whose has-been-repeated bit is set (the station the frame was
// heard from; the ones before it have repeated it too). Bytes of the information field that
// do not print (below 0x20, 0x7F, a space at the very end, and bytes from 0x80 that are not
// part of a UTF-8 sequence) are written <0xNN>; UTF-8 sequences are written as they are.
//
// The frame: destination, source and up to eight digipeaters of 7 bytes each (six characters
// shifted left by one, space padded; then 0b CRRSSSSE: C the command / has-been-repeated bit,
// RR reserved, SSSS the SSID, E set on the last address), a control byte, a protocol
// identifier for I and UI frames, and the information field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fsk::link {

struct Ax25Address {
    std::string call;      // upper-case letters and digits, 1 to 6 of them
    int ssid = 0;          // 0 to 15
    bool flag = false;     // C bit (destination, source) or has-been-repeated (digipeater)
    uint8_t reserved = 3;  // the RR bits as received
};

struct Ax25Frame {
    static constexpr std::size_t kMaxDigipeaters = 8;
    Ax25Address destination, source;
    std::vector<Ax25Address> digipeaters;
    uint8_t control = 0x03;      // UI
    std::optional<uint8_t> pid;  // I and UI frames: 0xF0 no layer 3
    std::vector<uint8_t> info;
};

// Parses the bytes of a frame (check sequence removed); nothing when they are not AX.25 (an
// address field of fewer than two or more than ten addresses, a character that is not a
// letter or digit, no control byte).
std::optional<Ax25Frame> parseAx25(const std::vector<uint8_t>& bytes);
// The frame's monitor line, without a newline.
std::string formatAx25(const Ax25Frame& frame);

// A UI frame (control 0x03, PID 0xF0) from a monitor line: SOURCE>DEST[,DIGI[*]...]:info,
// the info taken byte for byte except <0xNN>, which stands for that byte. A "*" sets the
// has-been-repeated bit of its digipeater and of those before it. Nothing, with a message,
// when the line is not of that form.
std::optional<Ax25Frame> parseMonitorLine(const std::string& line, std::string& error);
// The frame's bytes (without the check sequence): the destination with its C bit set and the
// source without, as a command.
std::vector<uint8_t> ax25Bytes(const Ax25Frame& frame);

}  // namespace fsk::link
