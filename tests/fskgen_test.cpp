// The signal generator: option checking, text framing, tone placement and repeatability.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/test_support.h"
#include "tools/fskgen_lib.h"

namespace {

bool parse(std::vector<std::string> args, fskgen::Options& opt, std::string& error) {
    return testsupport::parseArgs(fskgen::parseOptions, "fskgen", std::move(args), opt, error);
}

}  // namespace

TEST(Fskgen, RejectsBadOptionsNamingThem) {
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
        {{"--bits", "1", "--mark", "40", "--mark-hz", "3750", "--rate", "48000"}, "not both"},
        {{"--text", "hi", "--data-bits", "9"}, "--data-bits"},
        {{"--text-file", "/nonexistent/file"}, "/nonexistent/file"},
        {{"--bits", "1", "--frobnicate"}, "--frobnicate"},
        {{"--bits", "1", "-x"}, "-x"},
    };
    for (const auto& c : cases) {
        fskgen::Options opt;
        std::string error;
        EXPECT_FALSE(parse(c.args, opt, error)) << testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.named), std::string::npos)
            << testing::PrintToString(c.args) << ": " << error;
    }
}

TEST(Fskgen, TextIsSentAsSerialFrames) {
    // 'A' = 0x41: idle, start 0, data 1000 0010 (least significant first), stop 1, idle.
    // clang-format off
    EXPECT_EQ(fskgen::textToBits("A", 8, 3, 2), "111" "0" "10000010" "1" "11");
    EXPECT_EQ(fskgen::textToBits("\xff", 5, 0, 0), "0" "11111" "1");
    fskgen::Options opt;
    std::string error;
    ASSERT_TRUE(parse({"--text", "A", "--idle", "2"}, opt, error)) << error;
    EXPECT_EQ(opt.bits, "11" "0100000101" "1111");
    // clang-format on
}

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
    const auto s = testsupport::generate(
        {"--bits", "10", "--symbol-samples", "512", "--lead-in", "7", "--amplitude", "10000"});
    ASSERT_EQ(s.size(), 7u + 1024u);
    // A sine whose phase advances 2π·bin/512 per sample, one phase through every symbol.
    double phase = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double bins = i < 7 + 512 ? 40 : 61;
        ASSERT_NEAR(s[i], 10000 * std::sin(phase), 0.5 + 1e-6) << i;
        phase += 2 * std::numbers::pi * bins / 512;
    }
}

TEST(Fskgen, SeedsMakeSignalsRepeatable) {
    const auto a = testsupport::generate({"--random", "50", "--seed", "9", "--snr", "6"});
    const auto b = testsupport::generate({"--random", "50", "--seed", "9", "--snr", "6"});
    const auto c = testsupport::generate({"--random", "50", "--seed", "10", "--snr", "6"});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(Fskgen, NoiseHasThePowerTheSnrAsks) {
    const auto clean = testsupport::generate({"--random", "200", "--amplitude", "8000"});
    const auto noisy =
        testsupport::generate({"--random", "200", "--amplitude", "8000", "--snr", "10"});
    double noise = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const double d = noisy[i] - clean[i];
        noise += d * d;
    }
    noise /= static_cast<double>(clean.size());
    const double snr_db = 10 * std::log10(8000.0 * 8000.0 / 2 / noise);
    EXPECT_NEAR(snr_db, 10.0, 0.1);
}
