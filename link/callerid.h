// Caller ID messages (Bell 202, 1200 baud) from the bytes of 8-N-1 serial frames, as the
// serial decoder gives them: after the channel seizure (alternating bits, framed as 0x55
// bytes or not at all) and about 150 ms of mark, one message:
//     type, length, `length` bytes, checksum
// with type 0x04 (SDMF: MMDDHHMM then the number, or "O" out of area / "P" private) or 0x80
// (MDMF: parameters of type, length and value: 0x01 date and time MMDDHHMM, 0x02 number,
// 0x04 reason the number is absent, 0x07 name, 0x08 reason the name is absent). The checksum
// makes the sum of every byte of the message, itself included, 0 mod 256.
//
// The parser hunts for a type byte, takes the length and the bytes it counts, and gives out
// the message with its checksum checked: a message whose checksum fails is given out as
// received, marked so, never dropped in silence; one cut short by the end of the bytes
// (carrier lost) is given out marked too. Bytes before a type byte (the seizure, noise) are
// skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fsk::link {

struct CallerIdMessage {
    enum class Format { Sdmf, Mdmf };
    struct Parameter {
        uint8_t type = 0;
        std::string value;
    };
    Format format = Format::Sdmf;
    std::vector<uint8_t> bytes;  // as received: type, length, body and checksum
    bool checksum_ok = false;
    bool complete = false;     // every byte the length counts, and the checksum, arrived
    bool well_formed = false;  // MDMF: the parameters fill the body exactly
    // The fields, from either format; empty when absent.
    std::string date;           // MMDDHHMM
    std::string number;         // the number as sent
    std::string number_absent;  // "O" out of area, "P" private
    std::string name;
    std::string name_absent;
    std::vector<Parameter> parameters;  // MDMF: every parameter as sent, the unknown too
};

// The message's fields as "NAME=value" lines (DATE, TIME, NUMBER, NAME, and the absence
// reasons as NUMBER=(private) / NAME=(out of area)), each ending in a newline.
std::string describeCallerId(const CallerIdMessage& m);
// The checksum byte for a message's bytes without it.
uint8_t callerIdChecksum(const std::vector<uint8_t>& bytes);
// A message's bytes, checksum included: SDMF when name is empty, else MDMF.
std::vector<uint8_t> callerIdBytes(const std::string& date, const std::string& number,
                                   const std::string& name);

class CallerIdParser {
  public:
    using Sink = std::function<void(const CallerIdMessage&)>;
    explicit CallerIdParser(Sink sink);
    // Takes the next byte of the transmission.
    void feed(uint8_t byte);
    // The bytes have ended (carrier lost, end of input): a message in progress is given out,
    // incomplete.
    void end();

  private:
    void give();

    Sink sink_;
    std::vector<uint8_t> bytes_;  // the message so far; empty while hunting
};

// Parses one message's bytes (type first); nothing when the type is not SDMF or MDMF or the
// bytes are fewer than two.
std::optional<CallerIdMessage> parseCallerId(const std::vector<uint8_t>& bytes);

}  // namespace fsk::link
