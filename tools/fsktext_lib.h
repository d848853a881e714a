// Decoder of asynchronous serial frames from the demodulator's output characters: one
// character per symbol, "1" mark (idle and stop), "0" space (start), "." no carrier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fsktext {

struct Counts {
    uint64_t bytes = 0;
    uint64_t framing_errors = 0;  // stop bit was a space: byte dropped
    uint64_t aborted = 0;         // carrier lost or input ended inside a byte
};

class Decoder {
  public:
    explicit Decoder(int data_bits = 8) : data_bits_(data_bits) {}

    // Takes one character of the demodulator's output. Returns a completed byte. Characters
    // other than "0", "1" and "." are ignored, except that a newline (the start of the
    // closing line) ends the input: see finished().
    std::optional<uint8_t> feed(char c);

    // Ends the input, aborting a byte in progress.
    void finish();
    bool finished() const { return state_ == State::Finished; }
    const Counts& counts() const { return counts_; }

  private:
    enum class State { WaitIdle, Idle, Data, Stop, Finished };

    void abortByte();

    int data_bits_;
    State state_ = State::WaitIdle;
    int bits_ = 0;
    unsigned value_ = 0;
    Counts counts_;
};

struct Options {
    int data_bits = 8;
    bool verbose = false;
    bool help = false;
};

// Parses the command line; on error returns false with a message naming the option.
bool parseOptions(int argc, char** argv, Options& out, std::string& error);
const char* usage();

}  // namespace fsktext
