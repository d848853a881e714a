// Helpers shared by the tests: in-process decoding of a sample stream the way the program reads
// it, signals from the generator, and running the real programs with given input.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tools/fskgen_lib.h"

namespace testsupport {

// Decodes `samples` with a new demodulator, in blocks of 480 as the program reads them, and
// returns one character per processed frame.
std::string decode(const std::vector<int16_t>& samples);

// Calls a tool's option parser as its main() would, with argv of `program` and then `args`.
template <typename Options>
bool parseArgs(bool (*parse)(int, char**, Options&, std::string&), const char* program,
               std::vector<std::string> args, Options& opt, std::string& error) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    return parse(static_cast<int>(argv.size()), argv.data(), opt, error);
}

// Renders a signal with the generator's defaults changed by `args` (fskgen's own options).
std::vector<int16_t> generate(std::initializer_list<std::string> args);

// The 30-symbol reference signal: ten marks, a mixed pattern, four marks.
extern const std::string kReferenceBits;

// What the demodulator prints for it: "." while the first frame finds the carrier, then the
// bits of symbols 2 to 30.
std::string referenceOutput();

// Little-endian bytes of the samples, as a raw file holds them.
std::string toBytes(const std::vector<int16_t>& samples);

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
    std::optional<std::string> stdin_path;   // instead of `input` through a pipe
    std::optional<std::string> stdout_path;  // instead of capturing through a pipe
    bool stdout_closed = false;    // standard output a pipe whose reading end is already closed
    std::vector<std::string> env;  // NAME=VALUE settings added to the child's environment
};

RunOptions stdinFrom(std::string path);
RunOptions stdoutTo(std::string path);
RunOptions stdoutClosed();
RunOptions withEnv(std::vector<std::string> settings);

// Runs argv[0] with the given standard input and captures standard output and error.
ProcessResult run(const std::vector<std::string>& argv, const std::string& input,
                  const RunOptions& options = {});

}  // namespace testsupport
