// The serial frame decoder: bytes, framing errors, carrier loss and the end of input.
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tools/fsktext_lib.h"

namespace {

struct Decoded {
    std::string bytes;
    fsktext::Counts counts;
};

Decoded decodeAll(const std::string& chars, int data_bits = 8) {
    fsktext::Decoder d(data_bits);
    Decoded out;
    for (char c : chars) {
        if (auto b = d.feed(c))
            out.bytes += static_cast<char>(*b);
    }
    d.finish();
    out.counts = d.counts();
    return out;
}

bool parse(std::vector<std::string> args, fsktext::Options& opt, std::string& error) {
    return testsupport::parseArgs(fsktext::parseOptions, "fsktext", std::move(args), opt, error);
}

}  // namespace

TEST(TextDecoder, FramesToBytes) {
    // Characters are grouped as idle, start bit, data bits (least significant first), stop bit.
    // clang-format off
    const struct {
        const char* name;
        std::string chars;
        int data_bits;
        std::string bytes;
        uint64_t framing, aborted;
    } cases[] = {
        {"one byte after idle",           "11" "0" "10000010" "1" "1",                       8, "A",    0, 0},
        {"back to back",                  "1" "0100000101" "0010000101",                     8, "AB",   0, 0},
        {"no idle before the start bit",  "0" "10000010" "1",                                8, "",     0, 1},
        {"stop bit a space",              "1" "0" "10000010" "0" "1" "0111111111",           8, "\xff", 1, 0},
        {"carrier lost mid byte",         "1" "0" "1000" "." "00" "11" "0100000101",         8, "A",    0, 1},
        {"carrier lost needs idle again", "1" "." "0100000101",                              8, "",     0, 1},
        {"input ends mid byte",           "1" "0" "100",                                     8, "",     0, 1},
        {"closing line ends the input",   "1" "0100000101" "\n-- FIN\n" "10100000101",       8, "A",    0, 0},
        {"five data bits",                "1" "0" "10101" "1",                               5, "\x15", 0, 0},
        {"other characters are ignored",  "1" "0" "1000 0010" "1",                           8, "A",    0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decodeAll(c.chars, c.data_bits);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(got.counts.bytes, c.bytes.size());
        EXPECT_EQ(got.counts.framing_errors, c.framing);
        EXPECT_EQ(got.counts.aborted, c.aborted);
    }
}

TEST(TextDecoder, OptionErrorsNameTheOption) {
    const struct {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--data-bits"}, "--data-bits"},       {{"-b", "4"}, "-b"},
        {{"--data-bits=9"}, "--data-bits"},     {{"-b", "x"}, "-b"},
        {{"--data-bits", "-6"}, "--data-bits"}, {{"-q"}, "-q"},
    };
    for (const auto& c : cases) {
        fsktext::Options opt;
        std::string error;
        EXPECT_FALSE(parse(c.args, opt, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    fsktext::Options opt;
    std::string error;
    ASSERT_TRUE(parse({"-b", "7", "-v"}, opt, error)) << error;
    EXPECT_EQ(opt.data_bits, 7);
    EXPECT_TRUE(opt.verbose);
}
