// The real fskdemod and fskgen binaries through pipes: banner, closing line, one character
// per block, chunked and streaming input, and how read and write errors end the program.
#include <fcntl.h>
#include <fskdemod/demodulator.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "demod/engine.h"
#include "tests/test_support.h"

using testsupport::generate;
using testsupport::kReferenceBits;
using testsupport::run;
using testsupport::toBytes;

namespace {

// Runs the compiled demodulator, generator and text decoder as child processes and checks their
// exit status, standard output and standard error. Most tests hand run() the whole input and
// compare the complete output, often passing one program's output to the next. The streaming test
// builds its own pipes instead, because it must see when each character appears. The split test
// takes the program's output as the expected result for the in-process library.
const std::string kBanner =
    "\n**  ZR  fskdemod 1.0.0 (2026-12-15), two-tone FSK demodulator\n"
    "**  ZR  FSK_SHIFT: 21 bins\n"
    "**  ZR  FSK_ERR  :  4 bins\n\n";
// The leading newline ends the row of decoded characters, so expected output is the characters
// followed directly by this string.
const std::string kClosing = "\n-- FIN\n";

testsupport::ProcessResult demod(const std::string& bytes) {
    return run({FSKDEMOD_BIN}, bytes);
}

// A signal cut where the synchroniser has moved a frame earlier, so that the ring still holds
// samples when the input ends in a short block that completes one more frame.
std::vector<int16_t> endingInACompletedShortBlock() {
    auto s = generate({"--random", "400", "--seed", "31", "--lead-in", "137", "--snr", "8"});
    fsk::Demodulator demod;
    for (std::size_t used = 0; used + 480 <= s.size(); used += 480) {
        demod.pass({s.data() + used, 480});
        const std::size_t held = fsk::engineOf(demod).ring.size();
        // At least 32 held samples keep the last block at 455 samples or fewer, so it is clearly
        // short of 480.
        if (held >= 32) {
            // With 64 samples held, the last block has 423: together they make 487, enough for one
            // frame with 7 samples left over.
            s.resize(used + 480 + (480 - held) + 7);  // the last block: 487 − held samples
            return s;
        }
    }
    ADD_FAILURE() << "the synchroniser never moved a frame earlier";
    return s;
}

}  // namespace

// The library's feed() gives the program's characters however the stream is split: the
// program's own reads wait for whole blocks too.
TEST(Program, FeedMatchesTheProgramForAnySplit) {
    const struct {
        const char* name;
        std::vector<int16_t> samples;
        std::size_t last_short_frames;  // frames the last, short block completes
    } inputs[] = {
        {"clean", generate({"--bits", kReferenceBits, "--lead-in", "150"}), 0},
        {"noisy", generate({"--random", "300", "--seed", "41", "--snr", "3", "--lead-in", "77"}),
         0},
        {"shifted tones",
         generate({"--random", "200", "--seed", "42", "--mark", "70", "--space", "91", "--lead-in",
                   "333", "--snr", "10"}),
         0},
        {"ends in a short block that completes a frame", endingInACompletedShortBlock(), 1},
    };
    // The fixed seed gives the same piece sizes on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    // The range includes empty pieces as well as pieces that span several 480-sample blocks.
    std::uniform_int_distribution<std::size_t> any(0, 5000);
    std::vector<std::size_t> random_sizes;
    for (int i = 0; i < 200; ++i) {
        random_sizes.push_back(any(rng));
    }
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;  // taken in turn, round and round
    } splits[] = {
        {"1", {1}},
        {"479", {479}},
        {"480", {480}},
        {"481", {481}},
        {"4096", {4096}},
        {"whole", {~std::size_t{0}}},
        {"random", random_sizes},
    };
    for (const auto& in : inputs) {
        const auto program = demod(toBytes(in.samples));
        ASSERT_EQ(program.status, 0);
        ASSERT_GE(program.out.size(), kClosing.size());
        // feed() and finish() are compared on decoded characters alone, so the program's closing
        // line is cut off. The size check before this keeps the subtraction from wrapping around.
        const std::string want = program.out.substr(0, program.out.size() - kClosing.size());
        // Checks the program's own count first, one character per whole block plus the frames the
        // short block completes, so that a wrong count cannot become the expected value.
        ASSERT_EQ(want.size(), in.samples.size() / 480 + in.last_short_frames) << in.name;
        for (const auto& split : splits) {
            SCOPED_TRACE(testing::Message() << in.name << ", pieces of " << split.name);
            fsk::Demodulator d;
            std::string got;
            std::span<const int16_t> rest(in.samples);
            for (std::size_t k = 0; !rest.empty(); ++k) {
                // The sizes repeat in turn, and the last piece is cut to what remains; the maximum
                // value used for "whole" therefore sends everything in one call.
                const std::size_t n = std::min(split.sizes[k % split.sizes.size()], rest.size());
                got += d.feed(rest.first(n));
                rest = rest.subspan(n);
            }
            // Finishing is part of the comparison, since the last input ends in a short block that
            // still yields a character.
            got += d.finish();
            EXPECT_EQ(got, want);
        }
    }
}

TEST(Program, OutputForInputLengths) {
    // This tone decodes as 0 from its first frame, so the number of zeros in the output counts the
    // frames decoded.
    const std::string tone = toBytes(generate({"--bits", "11111", "--mark", "22"}));
    // A sample takes two bytes, so a frame is 960 bytes. The 1919 bytes of "just under two frames"
    // hold 959 samples and an odd byte, which complete only one frame.
    const struct {
        const char* name;
        std::string input;
        std::string out;
    } cases[] = {
        {"empty", "", kClosing},
        {"under one frame", tone.substr(0, 2 * 479), kClosing},
        {"one frame", tone.substr(0, 2 * 480), "0" + kClosing},
        {"one frame and an odd byte", tone.substr(0, 2 * 480 + 1), "0" + kClosing},
        {"just under two frames", tone.substr(0, 2 * 960 - 1), "0" + kClosing},
        {"five frames", tone, "00000" + kClosing},
        {"silence", std::string(2 * 480 * 3, '\0'), "..." + kClosing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = demod(c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        // The banner is expected on standard error even for empty input, which leaves standard
        // output to the characters and the closing line.
        EXPECT_EQ(r.err, kBanner);
    }
}

TEST(Program, ReferenceSignalFromTheGenerator) {
    const std::string want = testsupport::referenceOutput() + kClosing;
    // A lead-in of 150 samples puts the symbols out of step with the 480-sample blocks, yet the
    // expected characters are the same.
    for (const char* lead : {"0", "150"}) {
        const auto gen = run({FSKGEN_BIN, "--bits", kReferenceBits, "--lead-in", lead}, "");
        ASSERT_EQ(gen.status, 0) << gen.err;
        EXPECT_EQ(demod(gen.out).out, want) << "lead-in " << lead;
    }
}

TEST(Program, ArgumentsAreIgnored) {
    // 960 zero bytes are one silent frame, so the single dot shows that decoding still ran despite
    // --help.
    const auto r = run({FSKDEMOD_BIN, "--help", "x"}, std::string(960, '\0'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "." + kClosing);
}

TEST(Program, ReadErrorIsReportedAfterTheClosingLine) {
    // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
    // read error without any special device.
    const auto r = run({FSKDEMOD_BIN}, "",
                       testsupport::stdinFrom(std::filesystem::temp_directory_path().string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kClosing);
    EXPECT_EQ(r.err, kBanner + "fskdemod: read error on standard input: Is a directory\n");
}

TEST(Program, WriteErrorIsReported) {
    // Writes to /dev/full fail with ENOSPC. Standard output is redirected there, so only the
    // status and standard error are checked.
    const auto r =
        run({FSKDEMOD_BIN}, std::string(2 * 480 * 4, '\0'), testsupport::stdoutTo("/dev/full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              kBanner + "fskdemod: write error on standard output: No space left on device\n");
}

// Input arrives in odd-sized pieces with pauses, and each frame's character must come out
// before the input ends: the output is neither held back by buffering nor changed by chunking.
TEST(Program, StreamsCharactersAsFramesComplete) {
    const std::string input = toBytes(generate({"--bits", kReferenceBits}));
    const std::string want = testsupport::referenceOutput();

    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        // After dup2 the child must drop these originals. If it kept its own copy of the input
        // pipe's write end, it would never see the end of its input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
            close(fd);
        execl(FSKDEMOD_BIN, FSKDEMOD_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    // The parent's copy of the write end must go too, or the final read loop would wait forever
    // for the end of the output.
    close(out_pipe[1]);
    // If the child dies early, write() then returns an error that the assertion can report,
    // instead of a signal ending the whole test run.
    signal(SIGPIPE, SIG_IGN);

    std::string got;
    std::size_t sent = 0;
    std::size_t piece = 1;
    for (std::size_t frame = 0; frame < want.size(); ++frame) {
        // Send exactly one more frame's bytes, in pieces of 1, 3, 5, … bytes.
        const std::size_t end = (frame + 1) * 960;
        while (sent < end) {
            const std::size_t n = std::min(piece, end - sent);
            ASSERT_EQ(write(in_pipe[1], input.data() + sent, n), static_cast<ssize_t>(n));
            sent += n;
            // Sizes run 1, 3, 5 up to 997, then 2, 4 up to 998, then from 3 again. Odd sizes also
            // split samples between writes.
            piece = piece % 997 + 2;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        // No byte of the next frame has been sent yet, so a program that holds its output back
        // fails here after ten seconds.
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "no character for frame " << frame;
        char c;
        ASSERT_EQ(read(out_pipe[0], &c, 1), 1);
        got += c;
    }
    // Closing the last write end signals the end of input, and only then is the closing line
    // expected.
    close(in_pipe[1]);
    char buf[64];
    std::string rest;
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
        rest.append(buf, n);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(rest, kClosing);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Program, TextRoundTripThroughAllThreePrograms) {
    // These 18 bytes include a newline, control characters and values above 127, so the round trip
    // covers more than printable text.
    const std::string message = "Hello,\nworld! \x01\x7f\x80\xff";
    const auto gen = run({FSKGEN_BIN, "--text", message, "--lead-in", "211", "--snr", "12"}, "");
    ASSERT_EQ(gen.status, 0) << gen.err;
    const auto chars = demod(gen.out);
    // The text decoder gets the demodulator's whole output, closing line included, and must add
    // nothing to the message because of it.
    const auto text = run({FSKTEXT_BIN, "-v"}, chars.out);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, message);
    EXPECT_EQ(text.err,
              "fsktext: transmission 1: carrier found at character 1\n"
              "fsktext: transmission 1: framing found, start bit at character 20\n"
              "fsktext: transmission 1: ended after 204 characters: 18 bytes, 0 framing errors, "
              "0 re-acquisitions, 0 aborted\n"
              "fsktext: 1 transmissions, 18 bytes, 0 framing errors, 0 re-acquisitions, "
              "0 aborted\n");
}

TEST(Program, BundledExampleDecodesToItsText) {
    std::ifstream raw(EXAMPLES_DIR "/hello.raw", std::ios::binary);
    std::ifstream txt(EXAMPLES_DIR "/hello.txt", std::ios::binary);
    const std::string signal{std::istreambuf_iterator<char>(raw), {}};
    const std::string text{std::istreambuf_iterator<char>(txt), {}};
    // A missing file reads as an empty string; without this check, two missing files could compare
    // equal and pass.
    ASSERT_FALSE(signal.empty());
    EXPECT_EQ(run({FSKTEXT_BIN}, demod(signal).out).out, text);
}

TEST(Program, GeneratorRejectsBadOptionsWithoutOutput) {
    // The bit string is valid, so the amplitude alone must cause the refusal. Standard output must
    // stay empty, since it would otherwise carry samples.
    const auto r = run({FSKGEN_BIN, "--bits", "101", "--amplitude", "-5"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--amplitude"), std::string::npos) << r.err;
    const auto h = run({FSKGEN_BIN, "--help"}, "");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Usage: fskgen"), std::string::npos);
}
