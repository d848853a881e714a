// Output and sample encoding shared by the command-line tools.
#include "tools/stream_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fsktools {

// Writes a buffer to standard output in full or ends the program, and converts 16-bit samples to
// and from low-byte-first pairs by shifts, so the host's byte order plays no part.
void writeAllOrExit(const char* program, const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        // write() may take only part of the data; the pointer and length then move on by what was
        // taken.
        const ssize_t n = ::write(STDOUT_FILENO, p, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "%s: write error on standard output: %s\n", program,
                         std::strerror(errno));
            std::exit(1);
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

void toLittleEndian(const int16_t* samples, std::size_t count, unsigned char* bytes) {
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned first, so the shift brings in zeros: -2 becomes 0xFFFE, stored as FE FF.
        const auto u = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
}

int16_t fromLittleEndian(const unsigned char* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace fsktools
