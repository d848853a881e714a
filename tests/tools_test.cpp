// The tools as a user runs them: --help and --version of each, the usual option spellings,
// a --text-file that cannot be read, a terminal as standard input or output, numbers out of
// range, warnings about tone pairs that fskdemod cannot follow, and the noise fsknoise adds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/test_support.h"

using testsupport::run;

namespace {

// A pseudo-terminal: the path of its terminal side, and everything written there so far.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ptsname(master_);
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal() { close(master_); }
    const std::string& path() const { return path_; }
    // Types `keys` at the terminal, for a program that reads it (^D, "\x04", ends its input).
    void type(const std::string& keys) const {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("cannot type at the pseudo-terminal");
        }
    }
    std::string written() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int master_ = -1;
    std::string path_;
};

}  // namespace

TEST(Tools, HelpAndVersionGoToStandardOutput) {
    const struct {
        std::vector<std::string> argv;
        const char* starts;
    } cases[] = {
        {{FSKGEN_BIN, "--help"}, "Usage: fskgen "},
        {{FSKGEN_BIN, "-h"}, "Usage: fskgen "},
        {{FSKGEN_BIN, "--version"}, "fskgen (fskdemod) " FSKDEMOD_VERSION "\n"},
        {{FSKNOISE_BIN, "--help"}, "Usage: fsknoise "},
        {{FSKNOISE_BIN, "-h"}, "Usage: fsknoise "},
        {{FSKNOISE_BIN, "--version"}, "fsknoise (fskdemod) " FSKDEMOD_VERSION "\n"},
        {{FSKTEXT_BIN, "--help"}, "Usage: fskdemod < signal.raw | fsktext "},
        {{FSKTEXT_BIN, "-h"}, "Usage: fskdemod < signal.raw | fsktext "},
        {{FSKTEXT_BIN, "-b7", "--help"}, "Usage: fskdemod < signal.raw | fsktext "},
        {{FSKTEXT_BIN, "--version"}, "fsktext (fskdemod) " FSKDEMOD_VERSION "\n"},
        {{FSKRX_BIN, "--help"}, "Usage: fskrx "},
        {{FSKRX_BIN, "-h"}, "Usage: fskrx "},
        {{FSKRX_BIN, "--version"}, "fskrx (fskdemod) " FSKDEMOD_VERSION "\n"},
        {{FSKRX_BIN, "missing.wav", "--version"}, "fskrx (fskdemod) " FSKDEMOD_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const auto r = run(c.argv, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Every option the help lists is one the parser takes.
    for (const char* option : {"--bits", "--text-file", "--data-bits", "--mark-hz", "--snr",
                               "--noise-seed", "--version"}) {
        EXPECT_NE(run({FSKGEN_BIN, "--help"}, "").out.find(option), std::string::npos) << option;
    }
    for (const char* option : {"--snr", "--sigma", "--seed", "--version"}) {
        EXPECT_NE(run({FSKNOISE_BIN, "--help"}, "").out.find(option), std::string::npos) << option;
    }
    for (const char* option : {"-b,--data-bits", "-v,--verbose", "--rate", "--version"}) {
        EXPECT_NE(run({FSKTEXT_BIN, "--help"}, "").out.find(option), std::string::npos) << option;
    }
    for (const char* option :
         {"--raw", "--rate", "--channel", "--bits", "--json", "--plot", "-v,--verbose", "--version",
          "--as-is", "--condition-always", "--save-conditioned", "--baud", "--mark", "--space"}) {
        EXPECT_NE(run({FSKRX_BIN, "--help"}, "").out.find(option), std::string::npos) << option;
    }
}

// fsktext and fskrx on the same input give the same output and report whichever way their
// options are spelt; the expected text shows the options took effect.
TEST(Tools, FsktextAndFskrxTakeTheUsualSpellings) {
    const std::string samples =
        run({FSKGEN_BIN, "--text", "Hi", "--data-bits", "7", "--idle", "4"}, "").out;
    const std::string chars = run({FSKDEMOD_BIN}, samples).out;
    const struct {
        const char* tool;
        const std::string* input;
        const char* out;  // what every spelling writes (fskrx: the start of it)
        const char* err;  // ...and a part of its report
        std::vector<std::vector<std::string>> spellings;
    } groups[] = {
        {FSKTEXT_BIN,
         &chars,
         "Hi",
         "",
         {{"-b", "7"}, {"-b7"}, {"--data-bits=7"}, {"--data-bits", "7"}}},
        {FSKTEXT_BIN,
         &chars,
         "Hi",
         "start bit at character 4 (0.20 s)",
         {{"-b", "7", "-v", "--rate", "9600"},
          {"--data-bits=7", "--verbose", "--rate=9600"},
          {"--rate", "9600", "-vb7"},
          {"-v", "-b7", "--rate=9600"}}},
        {FSKRX_BIN,
         &samples,
         ".",
         "9600 Hz, 1 channel; 20 baud",
         {{"--as-is", "--raw", "--rate", "9600", "--bits", "-v"},
          {"--raw", "--as-is", "--rate=9600", "--bits", "--verbose"},
          {"--bits", "-v", "--rate=9600", "--raw", "--as-is", "-"}}},
    };
    for (const auto& group : groups) {
        std::string first_out, first_err;
        for (auto args : group.spellings) {
            args.insert(args.begin(), group.tool);
            SCOPED_TRACE(testing::PrintToString(args));
            const auto r = run(args, *group.input);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind(group.out, 0), 0u) << r.out;
            EXPECT_NE(r.err.find(group.err), std::string::npos) << r.err;
            if (first_out.empty()) {
                first_out = r.out;
                first_err = r.err;
            }
            EXPECT_EQ(r.out, first_out);
            EXPECT_EQ(r.err, first_err);
        }
    }
}

TEST(Tools, FsknoiseTakesTheUsualSpellings) {
    const std::string input =
        run({FSKGEN_BIN, "--bits", "0110", "--symbol-samples", "100"}, "").out;
    ASSERT_EQ(input.size(), 800u);
    const std::vector<std::vector<std::string>> groups[] = {
        {{"--snr", "3"}, {"--snr=3"}, {"--snr", "3", "--seed", "1"}, {"--seed=1", "--snr=3"}},
        {{"--sigma", "250", "--seed", "9"}, {"--sigma=250", "--seed=9"}},
    };
    for (const auto& group : groups) {
        std::string first;
        for (auto args : group) {
            args.insert(args.begin(), FSKNOISE_BIN);
            SCOPED_TRACE(testing::PrintToString(args));
            const auto r = run(args, input);
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(r.out.size(), input.size());
            EXPECT_NE(r.out, input);
            if (first.empty()) {
                first = r.out;
            }
            EXPECT_EQ(r.out, first);
        }
    }
}

// A --text-file that cannot be read ends fskgen with the file and the cause, status 1 and no
// samples, instead of a signal of idle tone.
TEST(Tools, FskgenUnreadableTextFile) {
    const std::string dir = std::filesystem::temp_directory_path().string();
    const struct {
        std::string file;
        const char* cause;
    } cases[] = {
        {dir, "Is a directory"},
        {dir + "/fskgen-test-no-such-file", "No such file or directory"},
        {"/proc/self/mem", "Input/output error"},  // opens, then every read fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = run({FSKGEN_BIN, "--text-file", c.file}, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "fskgen: --text-file: cannot " +
                             std::string(c.cause[0] == 'N' ? "open" : "read") + " '" + c.file +
                             "': " + c.cause + "\n");
    }
    // The same file read through standard input, and a readable file, give the same signal.
    const std::string file = testing::TempDir() + "fskgen-text.txt";
    std::ofstream(file, std::ios::binary) << "Hi\n";
    const auto from_file = run({FSKGEN_BIN, "-f", file}, "");
    const auto from_stdin = run({FSKGEN_BIN, "--text-file=-"}, "Hi\n");
    const auto from_text = run({FSKGEN_BIN, "--text", "Hi\n"}, "");
    std::remove(file.c_str());
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out.size(), 2u * 480 * (20 + 3 * 10 + 4));
    EXPECT_EQ(from_file.out, from_text.out);
    EXPECT_EQ(from_stdin.out, from_text.out);
}

TEST(Tools, SamplesAreNeverWrittenToATerminal) {
    const std::string samples = run({FSKGEN_BIN, "--bits", "1"}, "").out;
    const struct {
        std::vector<std::string> argv;
        const char* program;
    } cases[] = {
        {{FSKGEN_BIN, "--bits", "1"}, "fskgen"},
        {{FSKNOISE_BIN, "--snr", "6"}, "fsknoise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        PseudoTerminal tty;
        const auto r = run(c.argv, samples, testsupport::stdoutTo(tty.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string(c.program) + ": standard output is a terminal; send the "
                                                       "samples to a file or a pipe",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(tty.written(), "");
        // Help is text and goes to a terminal as usual.
        const auto h = run({c.argv[0], "--version"}, "", testsupport::stdoutTo(tty.path()));
        EXPECT_EQ(h.status, 0);
        EXPECT_NE(tty.written().find(std::string(c.program) + " (fskdemod)"), std::string::npos);
    }
}

// Started by hand at a terminal, fskdemod says what it waits for and how to end it, and, given
// arguments (--help), that it takes no options; then it reads the terminal as any input: here a
// ^D at once, or typed text and the two ^D that end it. From a pipe, the banner is all.
TEST(Tools, FskdemodAtATerminalSaysWhatItReadsAndHowToEndIt) {
    const std::string hint =
        "fskdemod: reading raw 16-bit samples from standard input (a terminal); pipe a signal "
        "in, or see man fskdemod\n"
        "fskdemod: Ctrl-D ends the input: once at the start of a line, twice after typed text\n";
    const std::string no_options =
        "fskdemod: takes no options (--help neither); arguments are ignored\n";
    const struct {
        std::vector<std::string> argv;
        std::string keys;
        std::string said;
    } cases[] = {
        {{FSKDEMOD_BIN}, "\x04", hint},
        {{FSKDEMOD_BIN, "--help"}, "\x04", no_options + hint},
        {{FSKDEMOD_BIN}, "ab\x04\x04", hint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv) + " " + testing::PrintToString(c.keys));
        PseudoTerminal tty;
        tty.type(c.keys);
        // A program that waits for more than the keys typed is stopped, not waited for.
        std::vector<std::string> argv = {"/usr/bin/timeout", "20"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const auto r = run(argv, "", testsupport::stdinFrom(tty.path()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n-- FIN\n");
        ASSERT_GE(r.err.size(), c.said.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.said.size()), c.said);
        EXPECT_EQ(r.err.substr(0, r.err.size() - c.said.size()), run(c.argv, "").err);
        EXPECT_EQ(run(c.argv, "").err.find("fskdemod:"), std::string::npos);
    }
}

// A value refused for being too large (or small) is told the range, never a rule it meets.
TEST(Tools, NumbersOutOfRangeAreToldTheRange) {
    const struct {
        std::vector<std::string> argv;
        const char* err;
    } cases[] = {
        {{FSKGEN_BIN, "--random", "100000001"},
         "fskgen: --random: expected a whole number from 0 to 100000000: '100000001'"},
        {{FSKGEN_BIN, "--bits", "1", "--seed", "9223372036854775808"},
         "fskgen: --seed: expected a whole number from 0 to 9223372036854775807: "
         "'9223372036854775808'"},
        {{FSKGEN_BIN, "--bits", "1", "--noise-seed", "-1"},
         "fskgen: --noise-seed: expected a whole number from 0 to 9223372036854775807: '-1'"},
        {{FSKGEN_BIN, "--text", "a", "--idle", "2147483647"},
         "fskgen: --idle: expected a whole number from 0 to 1000000: '2147483647'"},
        {{FSKGEN_BIN, "--bits", "1", "-n", "0"},
         "fskgen: --symbol-samples: expected a whole number from 1 to 100000000: '0'"},
        {{FSKGEN_BIN, "--bits", "1", "--rate", "2147483647"},
         "fskgen: --rate: expected a number of Hz above 0, at most 1000000000: '2147483647'"},
        {{FSKNOISE_BIN, "--sigma", "1e400"},
         "fsknoise: --sigma: expected a number from 0 to 1000000: '1e400'"},
        {{FSKNOISE_BIN, "--snr", "1e9"},
         "fsknoise: --snr: expected a number of dB from -100 to 200: '1e9'"},
        {{FSKNOISE_BIN, "--snr", "6", "--seed", "99999999999999999999"},
         "fsknoise: --seed: expected a whole number from 0 to 9223372036854775807: "
         "'99999999999999999999'"},
        {{FSKTEXT_BIN, "--rate", "2e9"},
         "fsktext: --rate: expected a number of Hz above 0, at most 1000000000: '2e9'"},
        {{FSKTEXT_BIN, "-b", "9"},
         "fsktext: --data-bits: expected a whole number from 5 to 8: '9'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const auto r = run(c.argv, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.err) + "\n");
    }
}

TEST(Tools, FskgenWarnsOfToneShiftsButGenerates) {
    const struct {
        std::vector<std::string> tones;
        const char* warning;  // "" for none
    } cases[] = {
        {{}, ""},
        {{"--mark-hz", "3750", "--space-hz", "5718.75", "--rate", "48000"}, ""},
        {{"--space", "70"},
         "fskgen: warning: mark (40 bins) and space (70 bins) lie 30 bins apart"},
        {{"-m61", "-s40"}, "fskgen: warning: space (40 bins) lies below mark (61 bins)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{FSKGEN_BIN, "--bits", "01"};
        argv.insert(argv.end(), c.tones.begin(), c.tones.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        const auto r = run(argv, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), 2u * 2 * 480);
        EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "");
        }
    }
}

// The noise fsknoise adds has the variance the SNR asks for, taken over the input's mean power,
// and a --sigma gives that standard deviation.
TEST(Tools, FsknoiseAddsTheNoiseAskedFor) {
    // 100 symbols of random bits, amplitude 8000: mean power 8000² / 2; no sample comes near
    // clipping at these noise levels.
    const std::string input = run({FSKGEN_BIN, "--random", "100", "--seed", "5"}, "").out;
    ASSERT_EQ(input.size(), 2u * 480 * 100);
    auto sample = [](const std::string& s, std::size_t i) {
        return static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(
            static_cast<unsigned char>(s[2 * i]) | static_cast<unsigned char>(s[2 * i + 1]) << 8)));
    };
    const std::size_t n = input.size() / 2;
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        power += sample(input, i) * sample(input, i);
    }
    power /= static_cast<double>(n);
    const struct {
        std::vector<std::string> args;
        double variance;
    } cases[] = {
        {{"--snr", "10"}, power / 10.0},
        {{"--snr", "3", "--seed", "7"}, power / std::pow(10.0, 0.3)},
        {{"--snr", "20"}, power / 100.0},
        {{"--sigma", "500"}, 500.0 * 500.0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{FSKNOISE_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        const auto r = run(argv, input);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), input.size());
        double sum = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = sample(r.out, i) - sample(input, i);
            sum += d;
            squares += d * d;
        }
        const double mean = sum / static_cast<double>(n);
        const double variance = squares / static_cast<double>(n) - mean * mean;
        // 48000 samples estimate a variance to about 0.6 % (one standard deviation); rounding
        // to whole samples adds 1/12.
        EXPECT_NEAR(variance / (c.variance + 1.0 / 12.0), 1.0, 0.03);
        EXPECT_NEAR(mean, 0.0, 0.02 * std::sqrt(c.variance));
    }
}
