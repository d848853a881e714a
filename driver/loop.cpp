// The driver loop, with block reads of raw samples and unbuffered character output.
#include "driver/loop.h"

#include <fskdemod/demodulator.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fsk {

const char* const BUILD_TAG = "fskdemod 1.0.0 (2026-12-15), two-tone FSK demodulator";

namespace {

constexpr char CLOSING_LINE[] = "\n-- FIN\n";

[[noreturn]] void fail(const char* what, int err) {
    std::fprintf(stderr, "fskdemod: %s: %s\n", what, std::strerror(err));
    std::exit(1);
}

// Writes every byte or exits 1 naming the error. Each character is one write: the output is
// unbuffered, so a pipe reader sees it as soon as its frame is done.
void writeOut(const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write error on standard output", errno);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Input is read in large pieces and handed out a block at a time: the same samples, blocks and
// frames as one read per block, with far fewer system calls. A block is handed out as soon as
// its samples have arrived, so a pipe reader still sees each character without delay.
struct InputBuffer {
    int16_t samples[32 * 1024];
    std::size_t begin = 0;  // first byte not yet handed out; always even
    std::size_t end = 0;    // one past the last byte read
    // A read returned 0: the input has ended, and is not read again. A terminal gives 0 for
    // each Ctrl-D and then waits for more: read again, a short last block would need another.
    bool ended = false;
    char* bytes() { return reinterpret_cast<char*>(samples); }
};

// Blocks until `max` whole samples have arrived, the input ends or a read fails, and points
// `block` at them (valid until the next call). A trailing odd byte at end of input is never
// delivered as a sample. Returns the samples delivered.
std::size_t readBlock(InputBuffer& input, const int16_t** block, std::size_t max, int* error) {
    const std::size_t want = max * sizeof(int16_t);
    *error = 0;
    while (!input.ended && input.end - input.begin < want) {
        if (input.begin > 0) {
            std::memmove(input.bytes(), input.bytes() + input.begin, input.end - input.begin);
            input.end -= input.begin;
            input.begin = 0;
        }
        const ssize_t n =
            ::read(STDIN_FILENO, input.bytes() + input.end, sizeof input.samples - input.end);
        if (n > 0) {
            input.end += static_cast<std::size_t>(n);
        } else if (n == 0) {
            input.ended = true;
        } else if (errno != EINTR) {
            *error = errno;
            break;
        }
    }
    const std::size_t samples = std::min(want, input.end - input.begin) / sizeof(int16_t);
    *block = input.samples + input.begin / sizeof(int16_t);
    input.begin += samples * sizeof(int16_t);
    return samples;
}

[[noreturn]] void endOfInput(int error) {
    writeOut(CLOSING_LINE, sizeof CLOSING_LINE - 1);
    if (error != 0) {
        fail("read error on standard input", error);
    }
    std::exit(0);
}

}  // namespace

void banner(std::FILE* err) {
    std::fprintf(err, "\n");
    std::fprintf(err, "**  ZR  %s\n", BUILD_TAG);
    std::fprintf(err, "**  ZR  FSK_SHIFT: %2d bins\n", FSK_SHIFT);
    std::fprintf(err, "**  ZR  FSK_ERR  : %2d bins\n", FSK_ERR);
    std::fprintf(err, "\n");
}

void run() {
    const auto input = std::make_unique<InputBuffer>();
    Demodulator demod;
    for (;;) {
        const int16_t* block = nullptr;
        int error = 0;
        const std::size_t n = readBlock(*input, &block, FRAME_SAMPLES, &error);
        if (n == 0) {
            endOfInput(error);
        }
        if (const auto c = demod.pass({block, n})) {
            writeOut(&*c, 1);
        }
        // A read that failed after delivering part of a block: those samples count first.
        if (error != 0) {
            endOfInput(error);
        }
    }
}

}  // namespace fsk
