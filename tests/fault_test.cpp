// The real programs under faults and hostile input: failing input and output streams, inputs
// of every small length, random bytes and extreme samples. Whatever arrives, fskdemod writes
// exactly one of ".", "0", "1" per whole frame and then the closing line, and reports any
// failure with a message and status 1.
#include <fskdemod/demodulator.h>
#include <gtest/gtest.h>

#include <random>

#include "demod/engine.h"
#include "tests/test_support.h"

using testsupport::run;

namespace {

// The leading newline ends the row of frame characters, which are written without one, so input
// too short for a single frame still gives output that starts with an empty line.
const std::string kClosing = "\n-- FIN\n";

// Checks the output for `bytes` of input: one frame character per 480 whole samples.
void expectFrames(const testsupport::ProcessResult& r, std::size_t bytes) {
    // Both divisions round down, so an odd last byte and a last partial block add no character:
    // 1919 bytes are 959 samples and one frame, 1920 bytes are two.
    EXPECT_EQ(r.status, 0);
    const std::size_t frames = bytes / 2 / 480;
    // This has to be an ASSERT: substr below throws if the output is shorter than the frame count.
    // It leaves only this helper, so a caller that loops must check for failure itself.
    ASSERT_EQ(r.out.size(), frames + kClosing.size()) << bytes << " bytes";
    EXPECT_EQ(r.out.substr(frames), kClosing);
    // The first character outside the set must be the newline that opens the closing line, at
    // index `frames`; anything odd among the frame characters would be found earlier.
    EXPECT_EQ(r.out.find_first_not_of(".01"), frames) << bytes << " bytes";
}

// `at` is a plain function pointer, so only lambdas without captures fit, and they must spell out
// int16_t as their return type because a conditional on two int literals would return int.
std::string samplesOf(std::size_t count, int16_t (*at)(std::size_t)) {
    std::vector<int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = at(i);
    return testsupport::toBytes(s);
}

}  // namespace

// Bin 22 is 23 above the starting reference of -1, inside the 17 to 25 window, so the tone locks
// at once and no "." comes first.
TEST(Faults, InputThatFailsAfterSomeData) {
    // Three blocks of a steady tone on bin 22, which prints "0" from the first frame; the read
    // fails 100 bytes into the third block.
    const std::string input =
        testsupport::toBytes(testsupport::generate({"--bits", "111", "--mark", "22"}));
    // The limit counts bytes: two blocks of 960 plus 100 make 2020. AddressSanitizer normally
    // refuses to start when a preloaded library comes before its runtime, so that check is turned
    // off; builds without it ignore the variable.
    const auto r =
        run({FSKDEMOD_BIN}, input,
            testsupport::withEnv({"LD_PRELOAD=" READ_FAULT_LIB, "FSK_FAULT_READ_AFTER=2020",
                                  "ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1"}));
    EXPECT_EQ(r.status, 1);
    // The 50 samples that arrive from the third block do not complete a frame, so two characters
    // stand before the closing line.
    EXPECT_EQ(r.out, "00" + kClosing);
    EXPECT_NE(r.err.find("fskdemod: read error on standard input: Input/output error\n"),
              std::string::npos)
        << r.err;
}

// The samples that arrived before a read failed count first: here the ring holds samples left
// over from the synchroniser's moves earlier, so the failing read's partial block completes
// one more frame before the closing line and the error.
TEST(Faults, InputThatFailsAfterAPartialBlockThatCompletesAFrame) {
    const auto signal =
        testsupport::generate({"--random", "400", "--seed", "31", "--lead-in", "137"});
    // Runs the signal through an instance in this process to learn how many samples the ring holds
    // after each pass. A frame moved earlier reuses old samples and takes fewer new ones, so the
    // rest stay behind.
    fsk::Demodulator demod;
    std::size_t leftover = 0, used = 0;
    for (std::size_t i = 0; i + 480 <= signal.size() && leftover < 32; i += 480) {
        demod.pass({signal.data() + i, 480});
        leftover = fsk::engineOf(demod).ring.size();
        used = i + 480;
    }
    ASSERT_GE(leftover, 32u) << "the synchroniser never moved a frame earlier";
    ASSERT_LT(leftover, 480u);
    // The read fails after a partial block that fills the ring to exactly one frame.
    const std::size_t samples = used + (480 - leftover);
    const std::vector<int16_t> arrived(signal.begin(), signal.begin() + static_cast<long>(samples));
    const std::string want = fsk::Demodulator().decode(arrived);
    // One character for each pass made above and one for the frame that the partial block
    // completes. Without that extra frame the test would not reach the case it is meant for.
    ASSERT_EQ(want.size(), used / 480 + 1);

    // The whole signal is offered, so it is the fault and not the end of the input that stops the
    // reading. The limit is in bytes, two per sample.
    const auto r =
        run({FSKDEMOD_BIN}, testsupport::toBytes(signal),
            testsupport::withEnv({"LD_PRELOAD=" READ_FAULT_LIB,
                                  "FSK_FAULT_READ_AFTER=" + std::to_string(2 * samples),
                                  "ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want + kClosing);
    EXPECT_NE(r.err.find("fskdemod: read error on standard input: Input/output error\n"),
              std::string::npos)
        << r.err;
}

// Fifty frames of silence give the program output to write. SIGPIPE must be ignored in the closed
// pipe case, since its default action would kill the process before it could print a message or
// return 1.
TEST(Faults, OutputThatFails) {
    const std::string input(2 * 480 * 50, '\0');
    const struct {
        const char* name;
        testsupport::RunOptions options;
        const char* message;
    } cases[] = {
        {"full device", testsupport::stdoutTo("/dev/full"), "No space left on device"},
        {"closed pipe, SIGPIPE ignored", testsupport::stdoutClosed(), "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run({FSKDEMOD_BIN}, input, c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("fskdemod: write error on standard output: ") + c.message +
                             "\n"),
                  std::string::npos)
            << r.err;
    }
}

// Starts one process per length, 0 to 2000 bytes, so the lengths just below, at and above one
// block (960) and two (1920) are all met, with odd lengths that split a sample. The fixed seed
// gives the same bytes on every run.
TEST(Faults, EveryInputLengthUpToTwoThousandBytes) {
    std::mt19937 rng(3);
    std::string bytes(2000, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    for (std::size_t len = 0; len <= bytes.size(); ++len) {
        expectFrames(run({FSKDEMOD_BIN}, bytes.substr(0, len)), len);
        // Stops at the first bad length, so that one fault is not reported again for each of the
        // lengths after it.
        if (HasFailure())
            return;
    }
}

TEST(Faults, TenMegabytesOfRandomBytes) {
    std::mt19937_64 rng(17);
    // The odd size leaves a tail of both kinds: 5,000,000 whole samples make 10416 frames, with
    // 320 samples and a single byte over.
    std::string bytes(10'000'001, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    expectFrames(run({FSKDEMOD_BIN}, bytes), bytes.size());
}

// -32768 has no positive counterpart in 16 bits, so it is tried as a constant as well as in the
// swings between both limits: one on every sample, one as a square wave with a period of 12
// samples.
TEST(Faults, ExtremeSamples) {
    const std::size_t n = 480 * 20 + 7;
    expectFrames(run({FSKDEMOD_BIN}, samplesOf(n, [](std::size_t) -> int16_t { return -32768; })),
                 2 * n);
    expectFrames(run({FSKDEMOD_BIN}, samplesOf(n, [](std::size_t) -> int16_t { return 32767; })),
                 2 * n);
    expectFrames(run({FSKDEMOD_BIN},
                     samplesOf(n, [](std::size_t i) -> int16_t { return i % 2 ? 32767 : -32768; })),
                 2 * n);
    expectFrames(
        run({FSKDEMOD_BIN},
            samplesOf(n, [](std::size_t i) -> int16_t { return (i / 6) % 2 ? 32767 : -32768; })),
        2 * n);
}

TEST(Faults, ToolsRejectBadOptionsWithoutOutput) {
    // `named` is the text the error message must contain. It is not always an option that was
    // given: a lone --rate must lead to --raw, and fsknoise without arguments to --snr.
    const struct {
        std::vector<std::string> argv;
        const char* named;
    } cases[] = {
        {{FSKTEXT_BIN, "--data-bits"}, "--data-bits"},
        {{FSKTEXT_BIN, "--data-bits", "abc"}, "--data-bits"},
        {{FSKTEXT_BIN, "-b", "-7"}, "-b"},
        {{FSKTEXT_BIN, "-b", "9"}, "-b"},
        {{FSKTEXT_BIN, "--bogus"}, "--bogus"},
        {{FSKGEN_BIN, "--bits", "10", "--symbol-samples"}, "--symbol-samples"},
        {{FSKGEN_BIN, "--bits", "10", "--symbol-samples", "ten"}, "--symbol-samples"},
        {{FSKGEN_BIN, "--bits", "10", "--lead-in", "-480"}, "--lead-in"},
        {{FSKGEN_BIN, "--random", "1e9"}, "--random"},
        {{FSKGEN_BIN, "--random", "10", "--seed", "-1"}, "--seed"},
        {{FSKGEN_BIN, "--bits", "10", "--snr", "1e999"}, "--snr"},
        {{FSKGEN_BIN, "--bits", "10", "--noise-seed", "x"}, "--noise-seed"},
        {{FSKGEN_BIN, "--bits", "10", "--rate", "0", "--mark-hz", "100"}, "--rate"},
        {{FSKGEN_BIN, "--text", "x", "--idle", "-1"}, "--idle"},
        {{FSKGEN_BIN, "--bits", "10", "--wat"}, "--wat"},
        {{FSKGEN_BIN, "--bits", "10", "--space=40"}, "--space"},
        {{FSKGEN_BIN, "-b10", "-a"}, "--amplitude"},
        {{FSKNOISE_BIN}, "--snr"},
        {{FSKNOISE_BIN, "--snr", "x"}, "--snr"},
        {{FSKNOISE_BIN, "--sigma", "-1"}, "--sigma"},
        {{FSKNOISE_BIN, "--snr", "3", "--seed", "-2"}, "--seed"},
        {{FSKNOISE_BIN, "--snr=3", "--sigma=1"}, "--sigma"},
        {{FSKNOISE_BIN, "--snr"}, "--snr"},
        {{FSKNOISE_BIN, "--snr", "3", "extra"}, "extra"},
        {{FSKTEXT_BIN, "--rate=0"}, "--rate"},
        {{FSKTEXT_BIN, "-b7", "extra"}, "extra"},
        {{FSKRX_BIN, "--channel", "0"}, "--channel"},
        {{FSKRX_BIN, "--raw", "--rate=fast"}, "--rate"},
        {{FSKRX_BIN, "--rate", "8000"}, "--raw"},
        {{FSKRX_BIN, "--plot"}, "--plot"},
        {{FSKRX_BIN, "-x"}, "-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        // Every tool gets the same well-formed frame characters and closing line, so one that
        // carried on past its bad options would have input to work on.
        const auto r = run(c.argv, "1010\n-- FIN\n");
        // Status 2 keeps bad usage apart from the status 1 that fskdemod returns when reading or
        // writing fails.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // A substring search, so "-b" is also met by a message that says "--data-bits".
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}
