// The signal generator: option checking, text framing, tone placement and repeatability.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/test_support.h"
#include "tools/fskgen_lib.h"

namespace {

// Returns false with the reason in error when the options are rejected. The arguments are taken by
// value, so a table row can be passed and still be printed afterwards.
bool parse(std::vector<std::string> args, fskgen::Options& opt, std::string& error) {
    return testsupport::parseArgs(fskgen::parseOptions, "fskgen", std::move(args), opt, error);
}

}  // namespace

TEST(Fskgen, RejectsBadOptionsNamingThem) {
    // A row passes when the options are refused and the message contains the given piece, which
    // may be just the option's name or more of the wording. Among the rows, "4O" ends in a letter,
    // so a number must be read to its end, and --mark-hz 3750 at 48000 Hz is 3750 * 512 / 48000 =
    // 40 bins, the same tone as --space 40.
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{}, "--bits"},
        {{"--bits"}, "--bits"},
        {{"--bits", "0102"}, "--bits"},
        {{"--bits", "01", "--random", "4"}, "only one"},
        {{"--random", "-3"}, "--random"},
        {{"--random", "x"}, "--random"},
        {{"--bits", "1", "--mark", "0"}, "--mark"},
        {{"--bits", "1", "--space", "256"}, "--space"},
        {{"--bits", "1", "--mark", "4O"}, "--mark"},
        {{"--bits", "1", "--amplitude", "40000"}, "--amplitude"},
        {{"--bits", "1", "--amplitude", "nan"}, "--amplitude"},
        {{"--bits", "1", "--symbol-samples", "0"}, "--symbol-samples"},
        {{"--bits", "1", "--lead-in", "-1"}, "--lead-in"},
        {{"--bits", "1", "--snr", "loud"}, "--snr"},
        {{"--bits", "1", "--mark-hz", "3750"}, "--rate"},
        {{"--bits", "1", "--mark-hz", "30000", "--rate", "48000"}, "--mark-hz"},
        // Half the rate is bin 256, which the transform's lower half does not hold.
        {{"--bits", "1", "--mark-hz", "24000", "--rate", "48000"},
         "--mark-hz: must lie below half"},
        {{"--bits", "1", "--space-hz", "4800", "--rate", "9600"},
         "--space-hz: must lie below half"},
        {{"--bits", "1", "--rate", "48000"}, "--rate is used only with"},
        {{"--text", "hi", "--mode", "rty"}, "--mode: expected one of rtty"},
        {{"--text", "ZCZC-WXR", "--mode", "same"}, "--text: not a SAME header"},
        {{"--text", "1215,5551234", "--mode", "callerid"}, "--text: expected MMDDHHMM"},
        {{"--ax25", "--text", "N0CALL:x"}, "--text: line 1: expected SOURCE>DEST"},
        {{"--mode", "ax25", "--text", "A>B,C,D,E,F,G,H,I,J,K:x"}, "at most 8 digipeaters"},
        {{"--ax25", "--text", "\n"}, "--text: no frame to send"},
        {{"--ax25", "--bits", "1"}, "not --bits or --random"},
        {{"--ax25", "--text", "A>B:x", "--txdelay", "0"}, "--txdelay"},
        {{"--text", "hi", "--txdelay", "9"}, "--txdelay is for AX.25"},
        {{"--text", "hi", "--mode", "300", "--baud", "0"}, "--baud"},
        {{"--text", "hi", "--baud", "300", "-n", "160"}, "either --baud or --symbol-samples"},
        {{"--bits", "1", "--mark", "40", "--mark-hz", "3750", "--rate", "48000"}, "not both"},
        {{"--text", "hi", "--data-bits", "9"}, "--data-bits"},
        {{"--bits", "1", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--bits", "1", "-x"}, "unknown option '-x'"},
        {{"--bits", "1", "stray"}, "unexpected argument 'stray'"},
        {{"--random=-3"}, "--random"},
        {{"-r-3"}, "--random"},
        {{"-b1", "-b0"}, "--bits"},
        {{"--bits", "1", "--snr"}, "--snr"},
        {{"--bits", "1", "--mark", "40", "--space", "40"}, "same tone"},
        {{"--bits", "1", "-m61", "-s61"}, "same tone"},
        {{"--bits", "1", "--mark-hz", "3750", "--space", "40", "--rate", "48000"}, "same tone"},
    };
    for (const auto& c : cases) {
        // New for each row, so that no value set by an earlier row can change what this one is
        // refused for.
        fskgen::Options opt;
        std::string error;
        EXPECT_FALSE(parse(c.args, opt, error)) << testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.named), std::string::npos)
            << testing::PrintToString(c.args) << ": " << error;
    }
}

// CLI11 takes each option in every usual spelling; each row must give the same signal.
TEST(Fskgen, OptionSpellingsAgree) {
    // Rows of one group differ in spelling or order alone. The first row of a group is the
    // reference for the others.
    const std::vector<std::vector<std::string>> groups[] = {
        {{"--text", "hi", "--mark", "41"},
         {"--text=hi", "--mark=41"},
         {"-t", "hi", "-m", "41"},
         {"-thi", "-m41"}},
        {{"--bits", "0110", "--symbol-samples", "100", "--lead-in", "7"},
         {"--bits=0110", "--symbol-samples=100", "--lead-in=7"},
         {"-b0110", "-n100", "-l7"},
         {"-n", "100", "-b", "0110", "-l", "7"}},
    };
    for (const auto& group : groups) {
        fskgen::Options first;
        std::string error;
        ASSERT_TRUE(parse(group.front(), first, error)) << error;
        for (const auto& args : group) {
            fskgen::Options opt;
            ASSERT_TRUE(parse(args, opt, error)) << testing::PrintToString(args) << ": " << error;
            EXPECT_EQ(opt.bits, first.bits) << testing::PrintToString(args);
            EXPECT_EQ(opt.mark_bins, first.mark_bins) << testing::PrintToString(args);
            EXPECT_EQ(opt.symbol_samples, first.symbol_samples) << testing::PrintToString(args);
            EXPECT_EQ(opt.lead_in_samples, first.lead_in_samples) << testing::PrintToString(args);
        }
    }
    // Agreement within a group would also hold if all its spellings were misread alike, so one is
    // checked against known values. They also fix the framing used without further options: 8 data
    // bits, 20 idle bits before the text and 4 after it.
    fskgen::Options opt;
    std::string error;
    ASSERT_TRUE(parse({"-thi", "-m41"}, opt, error)) << error;
    EXPECT_EQ(opt.bits, fskgen::textToBits("hi", 8, 20, 4));
    EXPECT_EQ(opt.mark_bins, 41.0);
}

// Neither option needs a source of bits, and --version is accepted even after a value that would
// be refused by itself, as in --random x.
TEST(Fskgen, HelpAndVersionNeedNothingElse) {
    const struct {
        std::vector<std::string> args;
        bool help, version;
    } cases[] = {
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"--bits", "1", "--help"}, true, false},
        {{"--version"}, false, true},
        {{"--random", "x", "--version"}, false, true},
    };
    for (const auto& c : cases) {
        fskgen::Options opt;
        std::string error;
        ASSERT_TRUE(parse(c.args, opt, error)) << testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(opt.help, c.help) << testing::PrintToString(c.args);
        EXPECT_EQ(opt.version, c.version) << testing::PrintToString(c.args);
    }
}

// fskdemod accepts a jump of 17 to 25 bins; a pair outside that still generates, with a
// warning.
TEST(Fskgen, WarnsOfTonePairsTheDemodulatorCannotFollow) {
    // Both limits are accepted: 40 to 57 is 17 bins and 40 to 65 is 25, while 16.9 and 25.1 bring
    // a warning. Fractional bins count as they are, so 10.5 to 31.5 is 21. Tones in Hz are
    // compared as bins: 1200 and 2200 at 48000 Hz are 1000 * 512 / 48000 = 10.6667 apart.
    const struct {
        std::vector<std::string> args;
        const char* warning;  // nullptr: no warning
    } cases[] = {
        {{}, nullptr},
        {{"--mark", "40", "--space", "57"}, nullptr},
        {{"--mark", "40", "--space", "65"}, nullptr},
        {{"--mark", "10.5", "--space", "31.5"}, nullptr},
        {{"--mark-hz", "3750", "--space-hz", "5718.75", "--rate", "48000"}, nullptr},
        {{"--mark", "40", "--space", "56.9"}, "16.9 bins apart"},
        {{"--mark", "40", "--space", "65.1"}, "25.1 bins apart"},
        {{"--mark", "40", "--space", "41"}, "1 bins apart"},
        // A space below its mark, at a distance the demodulator would follow, gets its own
        // warning: every bit comes out inverted.
        {{"--mark", "61", "--space", "40"}, "space (40 bins) lies below mark (61 bins)"},
        {{"--mark", "57", "--space", "40"}, "inverted"},
        {{"--mark", "65", "--space", "40"}, "inverted"},
        {{"--mark", "56.9", "--space", "40"}, "16.9 bins apart"},
        {{"--mark", "65.1", "--space", "40"}, "25.1 bins apart"},
        {{"--mark-hz", "1200", "--space-hz", "2200", "--rate", "48000"}, "10.6667 bins apart"},
    };
    for (const auto& c : cases) {
        // Parsing fails without a source of bits, so one is put before the row's tones. The row
        // with no arguments thus checks the default pair.
        std::vector<std::string> args{"--bits", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fskgen::Options opt;
        std::string error;
        ASSERT_TRUE(parse(args, opt, error)) << testing::PrintToString(args) << ": " << error;
        // The warning is made from options that parsed successfully: an unsuitable pair is not a
        // parse error.
        const std::string warning = fskgen::toneWarning(opt);
        if (c.warning) {
            EXPECT_NE(warning.find(c.warning), std::string::npos)
                << testing::PrintToString(args) << ": " << warning;
        } else {
            EXPECT_EQ(warning, "") << testing::PrintToString(args);
        }
    }
}

// The numbers passed to textToBits are the data bits per character, the idle ones before the text
// and the ones after it.
TEST(Fskgen, TextIsSentAsSerialFrames) {
    // 'A' = 0x41: idle, start 0, data 1000 0010 (least significant first), stop 1, idle.
    // clang-format off
    EXPECT_EQ(fskgen::textToBits("A", 8, 3, 2), "111" "0" "10000010" "1" "11");
    // With 5 data bits the upper three bits of 0xff are dropped, leaving a start bit, five ones
    // and a stop bit. Zero idle bits on both sides give the bare frame.
    EXPECT_EQ(fskgen::textToBits("\xff", 5, 0, 0), "0" "11111" "1");
    fskgen::Options opt;
    std::string error;
    // --idle sets the ones before the text alone: 2 here, while the tail keeps its 4.
    ASSERT_TRUE(parse({"--text", "A", "--idle", "2"}, opt, error)) << error;
    EXPECT_EQ(opt.bits, "11" "0100000101" "1111");
    // clang-format on
}

// A bin is rate / 512 wide, here 93.75 Hz, so 3750 Hz is bin 40 and 5718.75 Hz is bin 61.
TEST(Fskgen, TonesInHzBecomeBins) {
    fskgen::Options opt;
    std::string error;
    ASSERT_TRUE(
        parse({"--bits", "1", "--mark-hz", "3750", "--space-hz", "5718.75", "--rate", "48000"}, opt,
              error))
        << error;
    EXPECT_DOUBLE_EQ(opt.mark_bins, 40.0);
    EXPECT_DOUBLE_EQ(opt.space_bins, 61.0);
}

TEST(Fskgen, SignalIsPhaseContinuousAtTheRightFrequencies) {
    // The bits 1 and 0 give one symbol of each tone, so the signal changes frequency once, at
    // sample 7 + 512 = 519.
    const auto s = testsupport::generate(
        {"--bits", "10", "--symbol-samples", "512", "--lead-in", "7", "--amplitude", "10000"});
    ASSERT_EQ(s.size(), 7u + 1024u);
    // A sine whose phase advances 2π·bin/512 per sample, one phase through every symbol.
    double phase = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The lead-in is sent on the mark's tone, bin 40, and runs into the first symbol, also a
        // mark. The space, bin 61, follows.
        const double bins = i < 7 + 512 ? 40 : 61;
        // Rounding to a whole sample accounts for up to 0.5; the 1e-6 allows for error in the
        // summed phase.
        ASSERT_NEAR(s[i], 10000 * std::sin(phase), 0.5 + 1e-6) << i;
        // Advanced after the comparison, so sample 0 is checked at phase 0. The sum is carried
        // over the change of tone: a generator that restarted its phase at a symbol would fail
        // from sample 519 on.
        phase += 2 * std::numbers::pi * bins / 512;
    }
}

// The seed must fix both the random bits and the noise, as one difference in either would make a
// and b unequal.
TEST(Fskgen, SeedsMakeSignalsRepeatable) {
    const auto a = testsupport::generate({"--random", "50", "--seed", "9", "--snr", "6"});
    const auto b = testsupport::generate({"--random", "50", "--seed", "9", "--snr", "6"});
    const auto c = testsupport::generate({"--random", "50", "--seed", "10", "--snr", "6"});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(Fskgen, NoiseHasThePowerTheSnrAsks) {
    // Neither call gives a seed, so both must draw the same bits by default, and adding noise must
    // not change that draw. Otherwise the difference below would hold signal as well as noise.
    const auto clean = testsupport::generate({"--random", "200", "--amplitude", "8000"});
    const auto noisy =
        testsupport::generate({"--random", "200", "--amplitude", "8000", "--snr", "10"});
    // The difference of the two signals is the noise; its mean square is the noise power.
    double noise = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const double d = noisy[i] - clean[i];
        noise += d * d;
    }
    noise /= static_cast<double>(clean.size());
    // A sine of amplitude A has power A² / 2, here 32,000,000, so 10 dB asks for a noise power of
    // 3,200,000, about 1789 rms. Peaks of 8000 leave that noise far from the 16-bit limits, where
    // clipping would lower the measured power.
    const double snr_db = 10 * std::log10(8000.0 * 8000.0 / 2 / noise);
    // A tolerance of 0.1 dB allows the noise power to be off by about 2.3 %, room for the spread
    // of a finite random sample.
    EXPECT_NEAR(snr_db, 10.0, 0.1);
}
