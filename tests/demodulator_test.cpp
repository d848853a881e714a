// The public Demodulator: one frame per pass, the per-frame report, and instances that share
// nothing, interleaved in one thread and running on several threads at once.
#include <fskdemod/demodulator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demod/engine.h"
#include "tests/test_support.h"

using testsupport::generate;

namespace {

// Signals that lock, slip, lose the carrier and move the frame boundaries differently.
std::vector<std::vector<int16_t>> signals() {
    auto noisy = generate({"--random", "300", "--seed", "21", "--snr", "4", "--lead-in", "137"});
    auto offset = generate(
        {"--random", "250", "--seed", "22", "--mark", "70", "--space", "91", "--lead-in", "300"});
    auto gap = generate({"--random", "120", "--seed", "23"});
    gap.insert(gap.end(), 480 * 7 + 55, 0);
    const auto more = generate({"--random", "120", "--seed", "24", "--snr", "10"});
    gap.insert(gap.end(), more.begin(), more.end());
    return {generate({"--bits", testsupport::kReferenceBits, "--lead-in", "150"}), noisy, offset,
            gap};
}

std::vector<std::string> singleRuns(const std::vector<std::vector<int16_t>>& inputs) {
    std::vector<std::string> out;
    for (const auto& s : inputs) {
        out.push_back(fsk::Demodulator().decode(s));
    }
    return out;
}

}  // namespace

TEST(Demodulator, OnePassRunsAtMostOneFrame) {
    const auto s = generate({"--random", "10", "--seed", "3"});
    fsk::Demodulator demod;
    EXPECT_FALSE(demod.pass({s.data(), 479}).has_value());
    EXPECT_TRUE(demod.pass({s.data() + 479, 480}).has_value());
    EXPECT_EQ(fsk::engineOf(demod).ring.size(), 479u);
    EXPECT_EQ(demod.report().index, 0u);
    EXPECT_FALSE(demod.pass({}).has_value());
    EXPECT_TRUE(demod.pass({s.data() + 959, 1}).has_value());
    EXPECT_EQ(demod.report().index, 1u);
}

TEST(Demodulator, PassRefusesMoreThanOneBlock) {
    const auto s = generate({"--random", "20", "--seed", "3"});
    fsk::Demodulator demod;
    EXPECT_THROW(demod.pass({s.data(), 481}), std::invalid_argument);
    EXPECT_THROW(demod.pass({s.data(), 4096}), std::invalid_argument);
    // Nothing of a refused block went in: the stream carries on as if it had not been offered.
    EXPECT_EQ(fsk::engineOf(demod).ring.size(), 0u);
    // Nor may a block go in past samples that feed() holds back.
    EXPECT_EQ(demod.feed({s.data(), 100}), "");
    EXPECT_THROW(demod.pass({s.data() + 100, 380}), std::logic_error);
    EXPECT_EQ(demod.feed({s.data() + 100, s.size() - 100}), fsk::Demodulator().decode(s));
}

TEST(Demodulator, ReportFollowsEveryFrame) {
    // 150 samples of lead-in put the symbol boundaries off the block grid, so the synchroniser
    // moves the frames.
    const auto s = generate({"--bits", testsupport::kReferenceBits, "--lead-in", "150"});
    fsk::Demodulator demod;
    std::string chars;
    bool moved = false, recorded_mark = false, recorded_space = false;
    for (std::size_t i = 0; i < s.size(); i += 480) {
        const std::size_t n = std::min<std::size_t>(480, s.size() - i);
        const auto c = demod.pass({s.data() + i, n});
        if (!c) {
            EXPECT_LT(n, 480u);  // only the last, short block
            continue;
        }
        const fsk::FrameReport& r = demod.report();
        chars += *c;
        SCOPED_TRACE(testing::Message() << "frame " << r.index);
        EXPECT_EQ(r.index, i / 480);
        EXPECT_EQ(r.character, *c);
        EXPECT_EQ(r.locked, *c != '.');
        // The first sample this frame took from the input sits where `position` says: after
        // a move earlier, k positions in.
        const int k = std::max(0, -r.adjustment);
        const auto& e = fsk::engineOf(demod);
        ASSERT_LT(r.position + k, static_cast<int64_t>(s.size()));
        EXPECT_EQ(e.signal[k].re,
                  static_cast<double>(static_cast<float>(s[r.position + k]) * e.window[k]));
        moved = moved || r.adjustment != 0;
        if (r.locked) {
            // Mark on bin 40, space on bin 61.
            EXPECT_EQ(r.bin, *c == '1' ? 40 : 61);
            EXPECT_GT(r.magnitude, 100000.0);
            if (r.recorded) {
                EXPECT_LT(r.opposite_magnitude, r.magnitude);
                (*c == '1' ? recorded_mark : recorded_space) = true;
            }
        } else {
            EXPECT_EQ(r.bin, 40);  // the first frame makes the carrier the reference
        }
    }
    EXPECT_EQ(chars, testsupport::referenceOutput());
    EXPECT_TRUE(moved);
    EXPECT_TRUE(recorded_mark && recorded_space);
}

TEST(Demodulator, ShiftsAreReported) {
    const auto s = generate({"--bits", "1101"});
    fsk::Demodulator demod;
    std::vector<int32_t> shifts;
    for (std::size_t i = 0; i < s.size(); i += 480) {
        demod.pass({s.data() + i, 480});
        shifts.push_back(demod.report().shift);
    }
    EXPECT_EQ(demod.decode({}), "");
    EXPECT_EQ(shifts, (std::vector<int32_t>{0, 0, 21, -21}));
}

TEST(Demodulator, InterleavedInstancesMatchTheirSingleRuns) {
    const auto inputs = signals();
    const auto want = singleRuns(inputs);
    std::vector<fsk::Demodulator> demods(inputs.size());
    std::vector<std::string> got(inputs.size());
    for (std::size_t i = 0;; i += 480) {
        bool any = false;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            if (i >= inputs[k].size()) {
                continue;
            }
            any = true;
            const std::size_t n = std::min<std::size_t>(480, inputs[k].size() - i);
            if (const auto c = demods[k].pass({inputs[k].data() + i, n})) {
                got[k] += *c;
            }
        }
        if (!any) {
            break;
        }
    }
    EXPECT_EQ(got, want);
    // The signals really differ, so an instance that leaked into another would show.
    for (std::size_t k = 1; k < want.size(); ++k) {
        EXPECT_NE(want[k], want[0]);
    }
}

TEST(Demodulator, InstancesOnSeveralThreadsMatchTheirSingleRuns) {
    const auto inputs = signals();
    // The threads are the first in this process to decode (each CTest entry runs on its own), so
    // they also race to build the shared window and transform tables; ThreadSanitizer (the tsan
    // preset) watches that too.
    std::vector<std::vector<std::string>> rounds;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> got(inputs.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            threads.emplace_back([&, k] {
                for (int repeat = 0; repeat < 3; ++repeat) {
                    got[k] = fsk::Demodulator().decode(inputs[k]);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        rounds.push_back(got);
    }
    const auto want = singleRuns(inputs);
    for (const auto& got : rounds) {
        EXPECT_EQ(got, want);
    }
}

TEST(Demodulator, MovedInstanceCarriesOn) {
    const auto s = generate({"--random", "60", "--seed", "9"});
    const std::string want = fsk::Demodulator().decode(s);
    fsk::Demodulator a;
    const std::size_t half = 480 * 30;
    std::string got = a.decode({s.data(), half});
    fsk::Demodulator b = std::move(a);
    got += b.decode({s.data() + half, s.size() - half});
    EXPECT_EQ(got, want);
    EXPECT_STREQ(fsk::version(), FSKDEMOD_TEST_VERSION);
}

// The first frame compares with no tone yet (reference -1): only a tone 17 to 25 bins or at most
// 4 bins above it is accepted. A tone off both windows is not accepted on its own bin; what a
// later try finds among its neighbours the table says.
TEST(Demodulator, FirstFrameAcceptanceWindows) {
    const struct {
        const char* tone;
        bool locked;
        int32_t bin;
    } cases[] = {
        {"16", true, 16},  // 17 above the reference: the lowest shift
        {"24", true, 24},  // 25 above: the highest shift
        {"25", true, 24},  // 26 above: its neighbour 24 in a later try
        {"3", true, 3},    // 4 above: the widest drift
        {"4", true, 3},    // 5 above: its neighbour 3 in a later try
        {"40", false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tone on bin " << c.tone);
        const auto s = generate({"--bits", "1", "--mark", c.tone});
        fsk::Demodulator demod;
        ASSERT_TRUE(demod.pass(s).has_value());
        const fsk::FrameReport& r = demod.report();
        EXPECT_EQ(r.locked, c.locked);
        EXPECT_EQ(r.bin, c.bin);
        EXPECT_EQ(r.shift, c.locked ? c.bin + 1 : 0);
    }
}

// The frame whose pass of the synchroniser sets a move reports it: for the reference bits with
// 150 samples of lead-in the first pass comes in frame 17, a move of +64, and the next frame
// says it moved by what the frame before reported.
TEST(Demodulator, ReportsTheMoveTheSynchroniserDecides) {
    const auto s = generate({"--bits", testsupport::kReferenceBits, "--lead-in", "150"});
    fsk::Demodulator demod;
    std::vector<int32_t> next;
    int32_t previous_next = 0;
    for (std::size_t i = 0; i + 480 <= s.size(); i += 480) {
        ASSERT_TRUE(demod.pass({s.data() + i, 480}).has_value());
        const fsk::FrameReport& r = demod.report();
        EXPECT_EQ(r.adjustment, previous_next) << "frame " << r.index;
        previous_next = r.next_adjustment;
        next.push_back(r.next_adjustment);
    }
    ASSERT_GT(next.size(), 18u);
    EXPECT_EQ(std::count(next.begin(), next.begin() + 17, 0), 17);
    EXPECT_EQ(next[17], 64);
}

// Frames that add no tone record say so: a steady mark records four marks (frames 1 to 4) and
// then nothing, and no magnitude is reported for a record not made.
TEST(Demodulator, ReportsNoRecordOnceTheToneHasFour) {
    const auto s = generate({"--bits", "1111111111"});
    fsk::Demodulator demod;
    for (std::size_t i = 0; i + 480 <= s.size(); i += 480) {
        demod.pass({s.data() + i, 480});
        const fsk::FrameReport& r = demod.report();
        SCOPED_TRACE(testing::Message() << "frame " << r.index);
        EXPECT_EQ(r.locked, r.index > 0);
        EXPECT_EQ(r.recorded, r.index >= 1 && r.index <= 4);
        if (!r.recorded) {
            EXPECT_EQ(r.opposite_magnitude, 0.0);
        } else {
            EXPECT_GT(r.opposite_magnitude, 0.0);
        }
    }
}

// The spectrum handed out is the one the tracker chose from, and a sine's level in it comes out
// right against the full-scale reference: a tone at half of full scale on a bin's centre
// stands at half the reference, 6 dB below.
TEST(Demodulator, MagnitudesGiveASineItsLevelAgainstFullScale) {
    fsk::Demodulator demod;
    const auto before = demod.magnitudes();
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](double m) { return m == 0; }));

    constexpr int kBin = 16;  // locks in the first frame
    std::vector<int16_t> s(fsk::FRAME_SAMPLES);
    for (std::size_t n = 0; n < s.size(); ++n) {
        s[n] = static_cast<int16_t>(std::lround(
            16384 * std::sin(2 * M_PI * kBin * static_cast<double>(n) / fsk::FFT_SIZE)));
    }
    ASSERT_TRUE(demod.pass(s).has_value());
    const auto m = demod.magnitudes();
    EXPECT_EQ(std::max_element(m.begin(), m.end()) - m.begin(), kBin);
    EXPECT_NEAR(m[kBin] / fsk::fullScaleMagnitude(), 0.5, 0.005);
    ASSERT_TRUE(demod.report().locked);
    EXPECT_DOUBLE_EQ(demod.report().magnitude, m[kBin]);
}
