// Serial frame decoding and option parsing for fsktext.
#include "tools/fsktext_lib.h"

#include <cerrno>
#include <cstdlib>

namespace fsktext {

void Decoder::abortByte() {
    if (state_ == State::Data || state_ == State::Stop) {
        ++counts_.aborted;
    }
    state_ = State::WaitIdle;
}

void Decoder::finish() {
    abortByte();
    state_ = State::Finished;
}

std::optional<uint8_t> Decoder::feed(char c) {
    if (state_ == State::Finished) {
        return std::nullopt;
    }
    if (c == '\n') {
        finish();
        return std::nullopt;
    }
    if (c == '.') {
        // Without carrier nothing that follows belongs to the byte in progress; a new byte
        // starts only after the line has been seen idle again.
        abortByte();
        return std::nullopt;
    }
    if (c != '0' && c != '1') {
        return std::nullopt;
    }
    const bool mark = c == '1';
    switch (state_) {
        case State::WaitIdle:
            if (mark) {
                state_ = State::Idle;
            }
            break;
        case State::Idle:
            if (!mark) {
                state_ = State::Data;
                bits_ = 0;
                value_ = 0;
            }
            break;
        case State::Data:
            value_ |= (mark ? 1u : 0u) << bits_;
            if (++bits_ == data_bits_) {
                state_ = State::Stop;
            }
            break;
        case State::Stop:
            if (mark) {
                state_ = State::Idle;
                ++counts_.bytes;
                return static_cast<uint8_t>(value_);
            }
            ++counts_.framing_errors;
            state_ = State::WaitIdle;
            break;
        case State::Finished:
            break;
    }
    return std::nullopt;
}

const char* usage() {
    return "Usage: fskdemod < signal.raw | fsktext [OPTION]...\n"
           "Decodes asynchronous serial frames (start bit 0, data bits least significant\n"
           "first, stop bit 1) from fskdemod's output characters and writes the bytes on\n"
           "standard output as they complete.\n"
           "\n"
           "  -b, --data-bits N   data bits per frame, 5 to 8 (default 8)\n"
           "  -v, --verbose       at the end, print the counts of bytes, framing errors and\n"
           "                      aborted bytes on standard error\n"
           "  -h, --help          print this help and exit\n"
           "\n"
           "Exit status: 0 success, 1 read or write error, 2 bad option.\n";
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        std::string value;
        bool has_inline = false;
        if (arg.rfind("--data-bits=", 0) == 0) {
            value = arg.substr(12);
            has_inline = true;
            arg = "--data-bits";
        }
        if (arg == "-h" || arg == "--help") {
            opt.help = true;
        } else if (arg == "-v" || arg == "--verbose") {
            opt.verbose = true;
        } else if (arg == "-b" || arg == "--data-bits") {
            if (!has_inline) {
                if (i + 1 >= argc || !argv[i + 1]) {
                    error = arg + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 5 || n > 8) {
                error = arg + ": expected a whole number from 5 to 8: '" + value + "'";
                return false;
            }
            opt.data_bits = static_cast<int>(n);
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    out = opt;
    return true;
}

}  // namespace fsktext
