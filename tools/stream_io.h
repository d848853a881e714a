// Output and sample encoding shared by the command-line tools.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fsktools {

// Writes every byte to standard output, or reports "<program>: write error on standard
// output: <cause>" on standard error and exits with status 1.
void writeAllOrExit(const char* program, const void* data, std::size_t len);

// Signed 16-bit samples as little-endian bytes (2 per sample), whatever the host, and back.
void toLittleEndian(const int16_t* samples, std::size_t count, unsigned char* bytes);
int16_t fromLittleEndian(const unsigned char* bytes);

}  // namespace fsktools
