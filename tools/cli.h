// Command-line conventions shared by the tools (fskgen, fsknoise, fsktext and fskrx; fskdemod
// takes no options): CLI11 for the syntax (--name=value, --name value, joined short options
// such as -b7, -h/--help, --version), checked number parsing with messages that name the
// option, and one way to report a bad command line: "<program>: <message>" on standard
// error, status 2, and nothing on standard output.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace fsktools::cli {

// Exit statuses every tool uses.
inline constexpr int kStatusFailure = 1;  // input could not be read or output not written
inline constexpr int kStatusUsage = 2;    // bad option or value

// "<program> (fskdemod) <version>", the version being that of the CMake project.
std::string versionLine(const std::string& program);

// Sets up `app` with the shared conventions: the help text opens with "Usage: <synopsis>",
// then the description, the options by group, and the footer (the exit statuses, say);
// --version prints versionLine(program). Call it after adding the tool's own options, so that
// --help and --version come last in the help.
void configure(CLI::App& app, const std::string& program, const std::string& synopsis,
               const std::string& footer);

enum class Outcome {
    Run,      // options parsed: go on
    Help,     // -h or --help was given: print `text` on standard output, status 0
    Version,  // --version was given: likewise
    Error,    // `text` says what is wrong and names the option or word
};

// Parses argv (argv[0] is the program name) without printing anything.
Outcome parse(CLI::App& app, int argc, char** argv, std::string& text);

// parse() for a tool whose Options have `help` and `version` flags: on Help or Version it sets
// that flag in `opt` and clears `text`; the outcome says whether to go on reading the values.
template <typename Options>
Outcome parseFlags(CLI::App& app, int argc, char** argv, Options& opt, std::string& text) {
    const Outcome outcome = parse(app, argc, argv, text);
    if (outcome == Outcome::Help || outcome == Outcome::Version) {
        (outcome == Outcome::Help ? opt.help : opt.version) = true;
        text.clear();
    }
    return outcome;
}

// Number parsing for option values: the whole word must be a finite number (parseNumber) or
// a decimal whole number within [lo, hi] (parseWhole); nothing is accepted on overflow.
bool parseNumber(const std::string& s, double& v);
bool parseWhole(const std::string& s, long long lo, long long hi, long long& v);

// "expected a whole number from <lo> to <hi>": what parseWhole() with the same bounds takes,
// so that a value refused for being too large is told the range, not a rule it meets.
std::string wholeRange(long long lo, long long hi);

// "<option>: <what>: '<value>'", the message of a value that does not parse.
std::string badValue(const std::string& option, const std::string& what, const std::string& value);

// Prints "<program>: <message>" on standard error and returns kStatusUsage, for main to return.
int usageError(const char* program, const std::string& message);

// Writes help or version text on standard output; returns 0, or kStatusFailure with a message
// on standard error when it cannot be written.
int printText(const char* program, const std::string& text);

}  // namespace fsktools::cli
