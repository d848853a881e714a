// fskrx's library parts: audio conversion compared with sox's sample for sample, the decode
// picture read back from its PNG pixels, and --json's objects parsed back.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demod/engine.h"
#include "tools/fskgen_lib.h"
#include "tools/fskrx_lib.h"
#include "tools/json_output.h"
#include "tools/plot.h"
#include "tools/plot_draw.h"

namespace {

namespace fs = std::filesystem;

fs::path tempPath(const std::string& name) {
    return fs::temp_directory_path() / ("fskrx_test_" + std::to_string(::getpid()) + "_" + name);
}

bool haveSox() {
    return std::system("command -v sox >/dev/null 2>&1") == 0;
}

// Writes `values` (full scale ±2^31, or ±1.0 for float formats) as a mono 48000 Hz file.
void writeFile(const fs::path& path, int format, const std::vector<int32_t>& ints,
               const std::vector<double>& floats) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (floats.empty()) {
        ASSERT_EQ(sf_write_int(f, ints.data(), static_cast<sf_count_t>(ints.size())),
                  static_cast<sf_count_t>(ints.size()));
    } else {
        ASSERT_EQ(sf_write_double(f, floats.data(), static_cast<sf_count_t>(floats.size())),
                  static_cast<sf_count_t>(floats.size()));
    }
    sf_close(f);
}

std::vector<int16_t> readAll(const fs::path& path) {
    fskrx::AudioInput in(path.string(), {});
    std::vector<int16_t> out;
    int16_t block[480];
    while (const std::size_t n = in.read(block, 480)) {
        out.insert(out.end(), block, block + n);
    }
    return out;
}

// What `sox -D` (no dither) makes of the file as raw signed 16-bit little-endian samples.
std::vector<int16_t> soxConvert(const fs::path& path) {
    const fs::path raw = tempPath("sox.raw");
    const std::string cmd = "sox -V1 -D '" + path.string() +
                            "' -t raw -e signed-integer -b 16 -L '" + raw.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove(raw);
    std::vector<int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

// Every value of the format's top bits and the cases where rounding and clipping differ from
// a plain shift: halves, either side of them, both ends of the range.
std::vector<int32_t> intCases(int bits) {
    std::vector<int32_t> v;
    const int step_shift = 32 - bits;
    for (int64_t x = INT32_MIN; x <= INT32_MAX; x += int64_t{1} << std::max(step_shift, 20)) {
        v.push_back(static_cast<int32_t>(x));
    }
    for (const int64_t base : {int64_t{0}, int64_t{-65536 * 7}, int64_t{65536 * 300},
                               int64_t{INT32_MIN}, int64_t{INT32_MAX} - 65535}) {
        for (const int64_t off : {0, 0x7F00, 0x7FFF, 0x8000, 0x8100, 0xFF00, 0xFFFF}) {
            const int64_t x = base + off;
            if (x >= INT32_MIN && x <= INT32_MAX) {
                // Only what the format can hold: its low bits are zero.
                v.push_back(static_cast<int32_t>(x) & static_cast<int32_t>(~0u << step_shift));
            }
        }
    }
    v.push_back(INT32_MAX);
    return v;
}

std::vector<double> floatCases() {
    std::vector<double> v = {0.0, 1.0, -1.0, 1.5, -1.5, 0.99999, -0.99999, 2e-5, -2e-5};
    for (int k = -40; k <= 40; ++k) {
        // Exactly half a 16-bit step, and a hair either side in float and in double.
        const double half = (k + 0.5) / 32768.0;
        const auto f = static_cast<float>(half);
        v.insert(v.end(), {half, std::nextafter(f, 1.0f), std::nextafter(f, -1.0f), half + 1e-12,
                           half - 1e-12});
    }
    for (int i = 0; i < 2000; ++i) {
        v.push_back(std::sin(0.013 * i * i) * 0.9);
    }
    // Negative values a whole or half internal step below a 16-bit boundary.
    for (const double x : {-32769.0, -32768.5, -32767.5, -98304.5, -98305.0}) {
        v.push_back(x / 2147483648.0);
    }
    return v;
}

// Every channel of an interleaved file as its own samples: channel c holds
// `values[i] * (c + 1) / channels`.
fs::path writeChannels(const std::string& name, int format, int channels,
                       const std::vector<double>& values) {
    const fs::path path = tempPath(name);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> frames;
    for (const double v : values) {
        for (int c = 0; c < channels; ++c) {
            frames.push_back(v * (c + 1) / channels);
        }
    }
    EXPECT_EQ(sf_writef_double(f, frames.data(), static_cast<sf_count_t>(values.size())),
              static_cast<sf_count_t>(values.size()));
    sf_close(f);
    return path;
}

std::vector<int16_t> readChannel(const fs::path& path, int channel) {
    fskrx::InputOptions options;
    options.channel = channel;
    fskrx::AudioInput in(path.string(), options);
    std::vector<int16_t> out;
    int16_t block[480];
    while (const std::size_t n = in.read(block, 480)) {
        out.insert(out.end(), block, block + n);
    }
    return out;
}

// sox's rounding of 64-bit floats, which differs from the 32-bit one: to the nearest internal
// step with halves away from zero (below zero too), then to 16 bits with halves upward.
TEST(FskrxConversion, DoublesRoundAsSoxDoes) {
    constexpr double kStep = 1.0 / 2147483648.0;  // one internal step, full scale 2^31
    const struct {
        double value;
        int16_t sample;
    } cases[] = {
        {-32769 * kStep, -1},    // below the half of the first 16-bit step down
        {-32768.5 * kStep, -1},  // rounds away from zero to -32769 first
        {-32768 * kStep, 0},     // exactly half a 16-bit step: upward
        {-32767.5 * kStep, 0},   // rounds to -32768
        {-98304.5 * kStep, -2},  // to -98305, below the half of the second step
        {32767.5 * kStep, 1},    // to 32768, half a step: upward
        {32767.4 * kStep, 0},   {-1.0, -32768}, {-1.5, -32768}, {1.0, 32767}, {0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value / kStep << " internal steps");
        EXPECT_EQ(fskrx::sampleToInt16(fskrx::doubleToSample(c.value)), c.sample);
    }
}

// Each channel of a multi-channel file comes out on its own, for every kind of sample read.
TEST(FskrxInput, EveryChannelOfAMultiChannelFile) {
    std::vector<double> values;
    for (int i = 0; i < 1500; ++i) {
        values.push_back(0.9 * std::sin(0.05 * i));
    }
    const struct {
        const char* name;
        int format;
    } cases[] = {
        {"three-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"three-double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"three-s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = writeChannels(c.name, c.format, 3, values);
        const std::vector<int16_t> mono[] = {readChannel(path, 1), readChannel(path, 2),
                                             readChannel(path, 3)};
        EXPECT_THROW(readChannel(path, 0), fskrx::InputError);
        fs::remove(path);
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(testing::Message() << "channel " << ch + 1);
            ASSERT_EQ(mono[ch].size(), values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Within a 16-bit step or two of the value written (libsndfile writes 16-bit
                // samples at a full scale of 32767): each channel has its own scale.
                ASSERT_NEAR(mono[ch][i], values[i] * (ch + 1) / 3 * 32768.0, 2.0) << "sample " << i;
            }
        }
    }
}

// Raw input has one channel: asking for another is a usage error (status 2).
TEST(FskrxInput, RawInputHasNoSecondChannel) {
    const fs::path path = tempPath("one.raw");
    std::ofstream(path, std::ios::binary) << std::string(960, '\0');
    fskrx::InputOptions options;
    options.raw = true;
    options.raw_rate = 48000;
    options.channel = 2;
    try {
        fskrx::AudioInput in(path.string(), options);
        ADD_FAILURE() << "channel 2 of raw input opened";
    } catch (const fskrx::InputError& e) {
        EXPECT_EQ(e.status(), fskrx::kStatusUsage) << e.what();
        EXPECT_NE(std::string(e.what()).find("no channel 2"), std::string::npos) << e.what();
    }
    options.channel = 1;
    EXPECT_EQ(fskrx::AudioInput(path.string(), options).info().channels, 1);
    fs::remove(path);
}

TEST(FskrxConversion, EqualsSoxWithoutDither) {
    if (!haveSox()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "sox is not installed";
        }
        GTEST_SKIP() << "sox is not installed";
    }
    const struct {
        const char* name;
        int format;
        int bits;  // 0: float
    } cases[] = {
        {"wav-u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
        {"wav-s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"wav-s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"wav-s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
        {"flac-s24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
        {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {"wav-double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
        {"aiff-s24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int type = c.format & SF_FORMAT_TYPEMASK;
        const char* ext = type == SF_FORMAT_FLAC   ? ".flac"
                          : type == SF_FORMAT_AIFF ? ".aiff"
                                                   : ".wav";
        const fs::path path = tempPath(c.name + std::string(ext));
        if (c.bits == 0) {
            writeFile(path, c.format, {}, floatCases());
        } else {
            writeFile(path, c.format, intCases(c.bits), {});
        }
        const auto ours = readAll(path);
        const auto sox = soxConvert(path);
        fs::remove(path);
        ASSERT_EQ(ours.size(), sox.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] != sox[i] && differ++ < 5) {
                ADD_FAILURE() << "sample " << i << ": " << ours[i] << ", sox " << sox[i];
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

// A known two-tone signal with a gap of silence: marks and spaces at bins 40 and 61, the
// carrier lost in the gap and found again after it.
std::vector<int16_t> signalWithGap() {
    fskgen::Options opt;
    opt.bits =
        "1111111111"
        "0110100110010110"
        "1111";
    std::vector<int16_t> samples;
    auto render = [&] {
        fskgen::Generator gen(opt);
        int16_t block[480];
        while (const std::size_t n = gen.next(block, 480)) {
            samples.insert(samples.end(), block, block + n);
        }
    };
    render();
    samples.insert(samples.end(), 480 * 8, 0);
    render();
    return samples;
}

struct Png {
    cairo_surface_t* surface;
    explicit Png(const fs::path& path)
        : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(surface); }
    fskplot::Rgb at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const auto p = *reinterpret_cast<const uint32_t*>(
            data + y * cairo_image_surface_get_stride(surface) + x * 4);
        return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                static_cast<uint8_t>(p)};
    }
};

bool same(fskplot::Rgb a, fskplot::Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(FskrxPlot, TrackedBinAndLockDrawnWhereTheFramesSayInThePng) {
    const auto samples = signalWithGap();
    fsk::Demodulator demod;
    fskplot::Recorder recorder;
    std::vector<fsk::FrameReport> reports;
    for (std::size_t i = 0; i < samples.size(); i += 480) {
        if (demod.pass({samples.data() + i, std::min<std::size_t>(480, samples.size() - i)})) {
            recorder.add(demod);
            reports.push_back(demod.report());
        }
    }
    const fs::path path = tempPath("plot.png");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fskplot::Picture picture;
    picture.rate = 48000;
    picture.title = "test";
    ASSERT_EQ(fskplot::draw(recorder, picture, out, false), "");
    ASSERT_EQ(std::fclose(out), 0);
    fskplot::releaseCaches();
    const Png png(path);
    fs::remove(path);
    ASSERT_EQ(cairo_surface_status(png.surface), CAIRO_STATUS_SUCCESS);
    const fskplot::Geometry g = fskplot::layout(recorder, picture);
    ASSERT_EQ(g.frames_per_column, 1u);
    ASSERT_EQ(cairo_image_surface_get_width(png.surface), g.width());

    int locked = 0;
    int unlocked = 0;
    int on_tones = 0;
    for (std::size_t f = 0; f < reports.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Every row of the column drawn, every pixel of each bin: the overlay is on exactly
        // the accepted bin, which for this signal is the mark's or the space's.
        std::vector<int> tracked_bins;
        for (int b = g.bin_low; b <= g.bin_high; ++b) {
            const bool top = same(png.at(g.columnLeft(f), g.binTop(b)), fskplot::kTrackedColour);
            for (int y = 1; y < g.bin_px; ++y) {
                EXPECT_EQ(same(png.at(g.columnLeft(f), g.binTop(b) + y), fskplot::kTrackedColour),
                          top)
                    << "bin " << b << ", row " << y;
            }
            if (top) {
                tracked_bins.push_back(b);
            }
        }
        const auto lock = png.at(g.columnLeft(f), g.lockTop() + fskplot::Geometry::kLockHeight / 2);
        if (reports[f].locked) {
            ++locked;
            ASSERT_EQ(tracked_bins, std::vector<int>{reports[f].bin});
            on_tones += reports[f].bin == 40 || reports[f].bin == 61;
            EXPECT_TRUE(same(lock, fskplot::kLockedColour));
        } else {
            ++unlocked;
            EXPECT_TRUE(tracked_bins.empty());
            EXPECT_TRUE(same(lock, fskplot::kUnlockedColour));
        }
    }
    // The gap and the first frame are without lock; the rest locked.
    EXPECT_GE(unlocked, 6);
    EXPECT_GE(locked, 40);
    // All on the mark's or the space's row but the frame where a transmission's end bleeds
    // into the gap.
    EXPECT_GE(on_tones, locked - 1);
}

TEST(FskrxPlot, LongInputsKeepBoundedColumnsAndTheirMarks) {
    const struct {
        std::size_t frames;
        std::size_t max_columns;
        std::size_t columns;
        std::size_t frames_per_column;
    } cases[] = {
        {10, 16, 10, 1}, {16, 16, 16, 1}, {17, 16, 9, 2}, {100, 16, 13, 8}, {1000, 7, 4, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames in " + std::to_string(c.max_columns));
        fskplot::Recorder rec(c.max_columns);
        std::vector<double> mags(fsk::SEARCH_BINS, 1.0);
        for (std::size_t f = 0; f < c.frames; ++f) {
            fsk::FrameReport r;
            // One frame without lock, the third; all others locked on bin 50.
            r.locked = f != 2;
            r.bin = 50;
            mags[7] = static_cast<double>(f);
            rec.add(r, mags);
        }
        EXPECT_EQ(rec.columns().size(), c.columns);
        EXPECT_EQ(rec.geometry().frames_per_column, c.frames_per_column);
        EXPECT_TRUE(rec.columns()[2 / c.frames_per_column].unlocked);
        // A merged column keeps the loudest value of a bin.
        EXPECT_EQ(rec.columns().back().magnitude[7], static_cast<float>(c.frames - 1));
    }
}

// The bit strip shows 1 high and 0 low; the move strip shows a boundary moved later above its
// middle and one moved earlier below.
TEST(FskrxPlot, BitAndMoveStripsTheRightWayUp) {
    const struct {
        char bit;
        int32_t move;
    } frames[] = {{'1', 64}, {'0', -64}, {'1', 0}, {'.', 0}};
    fskplot::Recorder recorder;
    const std::vector<double> mags(fsk::SEARCH_BINS, 1.0);
    for (const auto& f : frames) {
        fsk::FrameReport r;
        r.locked = f.bit != '.';
        r.bin = 40;
        r.character = f.bit;
        r.next_adjustment = f.move;
        recorder.add(r, mags);
    }
    const fs::path path = tempPath("strips.png");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fskplot::Picture picture;
    picture.rate = 48000;
    picture.title = "strips";
    ASSERT_EQ(fskplot::draw(recorder, picture, out, false), "");
    ASSERT_EQ(std::fclose(out), 0);
    fskplot::releaseCaches();
    const Png png(path);
    fs::remove(path);
    ASSERT_EQ(cairo_surface_status(png.surface), CAIRO_STATUS_SUCCESS);
    const fskplot::Geometry g = fskplot::layout(recorder, picture);
    using G = fskplot::Geometry;
    const int high = g.bitTop() + 4, low = g.bitTop() + G::kBitHeight - 4;
    const int mid = g.alignTop() + G::kAlignHeight / 2;
    for (std::size_t c = 0; c < std::size(frames); ++c) {
        SCOPED_TRACE(testing::Message() << "column " << c);
        const int x = g.columnLeft(c);
        EXPECT_EQ(same(png.at(x, high), fskplot::kBitColour), frames[c].bit == '1');
        EXPECT_EQ(same(png.at(x, low), fskplot::kBitColour), frames[c].bit == '0');
        EXPECT_EQ(same(png.at(x, mid - 2), fskplot::kMoveColour), frames[c].move > 0);
        EXPECT_EQ(same(png.at(x, mid + 2), fskplot::kMoveColour), frames[c].move < 0);
    }
}

// A column that merges a locked frame with a later one without lock keeps the locked frame's
// bin, not the reference the unlocked frame reports.
TEST(FskrxPlot, MergedColumnKeepsTheLockedBin) {
    fskplot::Recorder recorder(2);
    const std::vector<double> mags(fsk::SEARCH_BINS, 1.0);
    const struct {
        bool locked;
        int32_t bin;
    } frames[] = {{true, 50}, {false, 90}, {true, 60}, {false, 95}};
    for (const auto& f : frames) {
        fsk::FrameReport r;
        r.locked = f.locked;
        r.bin = f.bin;
        r.character = f.locked ? '1' : '.';
        recorder.add(r, mags);
    }
    ASSERT_EQ(recorder.geometry().frames_per_column, 2u);
    ASSERT_EQ(recorder.columns().size(), 2u);
    EXPECT_EQ(recorder.columns()[0].bin, 50);
    EXPECT_EQ(recorder.columns()[1].bin, 60);
    EXPECT_TRUE(recorder.columns()[0].unlocked);
}

}  // namespace

// The receiver's lines: the measured tones solid across the spectrogram at their rows, the
// band's edges dashed, and the accepted bin over the tone lines where they cross; a framing
// error as a red bar in the text strip at its frame; a legend of every colour.
TEST(FskrxPlot, MeasuredTonesBandAndFramingErrorsDrawnWhereSaid) {
    const auto samples = signalWithGap();
    fsk::Demodulator demod;
    fskplot::Recorder recorder;
    std::vector<fsk::FrameReport> reports;
    for (std::size_t i = 0; i < samples.size(); i += 480) {
        if (demod.pass({samples.data() + i, std::min<std::size_t>(480, samples.size() - i)})) {
            recorder.add(demod);
            reports.push_back(demod.report());
        }
    }
    recorder.addByte(20, 'A');
    recorder.addFramingError(30);
    const fs::path path = tempPath("lines.png");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Bins 40 and 61 for the tones, 30 and 71 for the band.
    fskplot::Picture picture;
    picture.rate = 48000;
    picture.title = "test";
    picture.lines = {40 * 93.75, 61 * 93.75, 30 * 93.75, 71 * 93.75, {}};
    ASSERT_EQ(fskplot::draw(recorder, picture, out, false), "");
    ASSERT_EQ(std::fclose(out), 0);
    fskplot::releaseCaches();
    const Png png(path);
    fs::remove(path);
    const fskplot::Geometry g = fskplot::layout(recorder, picture);
    // In the margin left of the spectrogram, where nothing else is drawn, each line on the
    // row through its bin's middle.
    const int x = fskplot::Geometry::kLeft - 3;
    for (int bin : {40, 61}) {
        EXPECT_TRUE(same(png.at(x, g.binRow(bin)), fskplot::kToneColour)) << bin;
    }
    for (int bin : {30, 71}) {
        const auto c = png.at(x, g.binRow(bin));
        EXPECT_TRUE(same(c, fskplot::kBandColour) || same(c, {255, 255, 255})) << bin;
        EXPECT_FALSE(same(c, fskplot::kToneColour)) << bin;
    }
    EXPECT_FALSE(same(png.at(x, g.binRow(50)), fskplot::kToneColour));
    // Where the tracker accepted a tone's bin, the accepted bin hides the tone's line.
    int crossings = 0;
    for (std::size_t f = 0; f < reports.size(); ++f) {
        if (reports[f].locked && (reports[f].bin == 40 || reports[f].bin == 61)) {
            ++crossings;
            EXPECT_TRUE(
                same(png.at(g.columnLeft(f), g.binRow(reports[f].bin)), fskplot::kTrackedColour))
                << "frame " << f;
        }
    }
    EXPECT_GE(crossings, 40);
    const int text_y = g.textTop() + fskplot::Geometry::kTextHeight / 2;
    EXPECT_TRUE(same(png.at(g.columnLeft(30) + g.column_px / 2, text_y), fskplot::kErrorColour));
    EXPECT_FALSE(same(png.at(g.columnLeft(25) + g.column_px / 2, text_y), fskplot::kErrorColour));
    // The legend: a swatch of each colour in rows of four, under the time axis.
    const double legend_column = (g.width() - 8) / 4.0;
    const fskplot::Rgb swatches[3][3] = {
        {fskplot::kTrackedColour, fskplot::kLockedColour, fskplot::kUnlockedColour},
        {fskplot::kToneColour, fskplot::kBandColour, fskplot::kMoveColour},
        {fskplot::kMutedColour, {0, 0, 0}, fskplot::kStrongColour}};
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; i < 3; ++i) {
            const int sx = static_cast<int>(4 + i * legend_column) + 1;
            const int sy = g.legendTop() + 8 + fskplot::Geometry::kLegendRowHeight * row;
            // A hatched swatch shows its grey somewhere on its row.
            bool found = false;
            for (int dx = 0; dx < 16 && !found; ++dx) {
                found = same(png.at(sx + dx, sy), swatches[row][i]);
            }
            EXPECT_TRUE(found) << "legend row " << row << ", entry " << i;
        }
    }
}

// By default the spectrogram shows the band around the measured tones, with taller bins; the
// full band on request; without a measurement, around the bins the tracker accepted.
TEST(FskrxPlot, BandAroundTheTonesByDefaultFullBandOnRequest) {
    const auto samples = signalWithGap();
    fsk::Demodulator demod;
    fskplot::Recorder recorder;
    for (std::size_t i = 0; i < samples.size(); i += 480) {
        if (demod.pass({samples.data() + i, std::min<std::size_t>(480, samples.size() - i)})) {
            recorder.add(demod);
        }
    }
    fskplot::Picture picture;
    picture.rate = 48000;
    picture.lines = {40 * 93.75, 61 * 93.75, 36.8 * 93.75, 64.2 * 93.75, {}};
    const struct {
        const char* name;
        bool full_band;
        bool measured;
    } cases[] = {{"measured", false, true}, {"full band", true, true}, {"as it is", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fskplot::Picture p = picture;
        p.full_band = c.full_band;
        if (!c.measured) {
            p.lines = {};
        }
        const fskplot::Geometry g = fskplot::layout(recorder, p);
        if (c.full_band) {
            EXPECT_EQ(g.bin_low, 0);
            EXPECT_EQ(g.bin_high, fsk::SEARCH_BINS - 1);
            EXPECT_EQ(g.bin_px, fskplot::Geometry::kMinBinPx);
            continue;
        }
        // Both tones and the band's edges, with room either side, and not much more.
        EXPECT_LE(g.bin_low, 36 - fskplot::kBandMarginBins);
        EXPECT_GE(g.bin_high, 65 + fskplot::kBandMarginBins - 1);
        EXPECT_LE(g.bin_high - g.bin_low + 1,
                  std::max(fskplot::kLeastBandBins, 61 - 40 + 4 * fskplot::kBandMarginBins));
        EXPECT_GT(g.bin_px, fskplot::Geometry::kMinBinPx);
        EXPECT_GE(g.spectrumHeight(), fskplot::Geometry::kSpectrumPx / 2);
    }
}

// Frames the squelch muted (zeros where the input had sound) are hatched grey, never black;
// frames of digital silence stay black; a frame with sound is drawn as it is.
TEST(FskrxPlot, MutedFramesHatchedSilenceBlack) {
    fskplot::Recorder recorder;
    const std::vector<double> zeros(fsk::SEARCH_BINS, 0.0);
    std::vector<double> tone(fsk::SEARCH_BINS, 1.0);
    tone[40] = 1000;
    const struct {
        bool sound;
        bool heard;
        const char* what;
    } frames[] = {{false, true, "muted"},   {false, true, "muted"}, {false, false, "silent"},
                  {false, false, "silent"}, {true, true, "tone"},   {true, false, "tone"}};
    for (const auto& f : frames) {
        fsk::FrameReport r;
        recorder.add(r, f.sound ? tone : zeros, f.heard);
    }
    fskplot::Picture picture;
    picture.rate = 48000;
    const fs::path path = tempPath("muted.png");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fskplot::draw(recorder, picture, out, false), "");
    ASSERT_EQ(std::fclose(out), 0);
    fskplot::releaseCaches();
    const Png png(path);
    fs::remove(path);
    const fskplot::Geometry g = fskplot::layout(recorder, picture);
    for (std::size_t c = 0; c < std::size(frames); ++c) {
        SCOPED_TRACE(testing::Message() << "column " << c << ", " << frames[c].what);
        EXPECT_EQ(recorder.columns()[c].muted, std::string(frames[c].what) == "muted");
        int black = 0, grey = 0, hatch = 0;
        for (int y = g.spectrumTop(); y < g.spectrumTop() + g.spectrumHeight(); ++y) {
            for (int x = g.columnLeft(c); x < g.columnLeft(c) + g.column_px; ++x) {
                const auto p = png.at(x, y);
                black += same(p, {0, 0, 0});
                grey += same(p, fskplot::kMutedColour);
                hatch += same(p, fskplot::kHatchColour);
            }
        }
        const int all = g.column_px * g.spectrumHeight();
        if (std::string(frames[c].what) == "muted") {
            EXPECT_EQ(black, 0);
            EXPECT_GT(grey, all / 2);
            EXPECT_GT(hatch, all / 20);
        } else if (std::string(frames[c].what) == "silent") {
            EXPECT_EQ(black, all);
        } else {
            EXPECT_EQ(grey + hatch, 0);
        }
    }
}

// fskrx --plot on "Hello", a gap, "world": with noise in the gaps, which the squelch mutes,
// they are hatched; with digital silence there, nothing is. Through a pipe as from a file.
TEST(FskrxPlot, ProgramHatchesWhatTheSquelchMuted) {
    const fs::path raw = tempPath("gap.raw"), png_path = tempPath("gap.png");
    const struct {
        const char* name;
        const char* noise;  // after the signal, before fskrx
        const char* input;  // how fskrx reads it
        bool hatched;
    } cases[] = {
        {"noise, file", " | " FSKNOISE_BIN " --sigma 1500 --seed 4", " --raw '%s'", true},
        {"noise, pipe", " | " FSKNOISE_BIN " --sigma 1500 --seed 4", " --raw - < '%s'", true},
        {"digital silence, file", "", " --raw '%s'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string make =
            std::string("{ head -c 61000 /dev/zero; " FSKGEN_BIN
                        " --text Hello --idle 40; head -c 96000 /dev/zero; " FSKGEN_BIN
                        " --text world --idle 40; }") +
            c.noise + " > '" + raw.string() + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        char input[512];
        std::snprintf(input, sizeof input, c.input, raw.c_str());
        const std::string rx =
            std::string(FSKRX_BIN " --plot '") + png_path.string() + "'" + input + " > /dev/null";
        ASSERT_EQ(std::system(rx.c_str()), 0) << rx;
        const Png png(png_path);
        ASSERT_EQ(cairo_surface_status(png.surface), CAIRO_STATUS_SUCCESS);
        // Above the time axis and the legend, whose swatch is hatched too.
        const int w = cairo_image_surface_get_width(png.surface);
        const int h = cairo_image_surface_get_height(png.surface) - 100;
        int hatch = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                hatch += same(png.at(x, y), fskplot::kHatchColour);
            }
        }
        if (c.hatched) {
            EXPECT_GT(hatch, 1000);
        } else {
            EXPECT_EQ(hatch, 0);
        }
    }
    fs::remove(raw);
    fs::remove(png_path);
}

// A short decode gets wide columns and the picture its least width, so that its time labels
// and title have room.
TEST(FskrxPlot, ShortInputsAreDrawnWide) {
    fskplot::Recorder recorder;
    const std::vector<double> magnitudes(fsk::SEARCH_BINS, 1.0);
    fsk::FrameReport report;
    for (int f = 0; f < 20; ++f) {
        report.index = f;
        recorder.add(report, magnitudes);
    }
    const fskplot::Geometry g = recorder.geometry();
    EXPECT_GE(g.column_px * 20, 400);
    EXPECT_GE(g.width(), fskplot::Geometry::kMinWidth);
}

// The picture's title says which samples are drawn: the conditioned stream at its rate, the
// input as it is at its own, or the input alone where nothing was measured.
TEST(FskrxPlot, TitleSaysWhatIsDrawn) {
    const struct {
        bool conditioned;
        int taps;
        int rate;
        bool transplanted;
        const char* title;
    } cases[] = {
        {true, 0, 48000, false, "fskrx: a.wav, 48000 Hz, as it is"},
        {true, 127, 48000, false, "fskrx: a.wav, conditioned to 48000 Hz"},
        {true, 127, 45937, false, "fskrx: a.wav, conditioned to 45937 Hz"},
        {false, 0, 44100, false, "fskrx: a.wav, 44100 Hz"},
        {true, 0, 576000, true, "fskrx: a.wav, conditioned to 576000 Hz, tones transplanted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fskrx::plotTitle("a.wav", c.rate, c.conditioned, c.taps, c.transplanted),
                  c.title);
    }
}

// --json's objects.

// Decoded bytes become JSON text that any parser takes and that gives the bytes back: valid
// UTF-8 as it is, every byte outside a valid sequence as \xNN, a backslash doubled.
TEST(FskrxJson, TextEscapedReversibly) {
    const struct {
        std::string bytes, escaped;
    } cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"caf\xc3\xa9 \xe6\xb8\xa9 \xf0\x9f\x93\xbb", "caf\xc3\xa9 \xe6\xb8\xa9 \xf0\x9f\x93\xbb"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\x80 lone continuation", "\\x80 lone continuation"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},  // a sequence that ends early
        {"\xe2\x82"
         "A",
         "\\xE2\\x82A"},                               // ... or meets ASCII
        {"\xc0\xaf overlong", "\\xC0\\xAF overlong"},  // '/' in two bytes
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // '/' in three
        {"\xed\xa0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},    // above U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},        // U+10FFFF itself
        {"back\\slash \\x41", "back\\\\slash \\\\x41"},  // not read as an escape
        {std::string("nul \0 tab \t", 11), std::string("nul \0 tab \t", 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string escaped = fskrx::json::escapeText(c.bytes);
        EXPECT_EQ(escaped, c.escaped);
        // Through a JSON writer and a strict parser, and back to the bytes.
        const std::string dumped = nlohmann::json(escaped).dump();
        const std::string parsed = nlohmann::json::parse(dumped).get<std::string>();
        EXPECT_EQ(fskrx::json::unescapeText(parsed), c.bytes);
    }
    EXPECT_EQ(fskrx::json::unescapeText("a\\qb"), std::nullopt);
    EXPECT_EQ(fskrx::json::unescapeText("a\\x4"), std::nullopt);
}

// Every string of one or two bytes, and longer ones made of the pieces UTF-8 is made of,
// comes back as it was.
TEST(FskrxJson, EveryShortByteStringRoundTrips) {
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
        }
    }
    const char* pieces[] = {"a",    "\\",   "\x80",     "\xbf",        "\xc2", "\xe0",
                            "\xed", "\xf0", "\xf4",     "\x90",        "\xa0", "\xff",
                            "x",    "4",    "\xc3\xa9", "\xe2\x9c\x93"};
    uint32_t seed = 1;
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (int n = 1 + i % 7; n > 0; --n) {
            seed = seed * 1664525u + 1013904223u;
            s += pieces[(seed >> 16) % std::size(pieces)];
        }
        inputs.push_back(s);
    }
    for (const std::string& s : inputs) {
        const std::string dumped = nlohmann::json(fskrx::json::escapeText(s)).dump();
        const auto back =
            fskrx::json::unescapeText(nlohmann::json::parse(dumped).get<std::string>());
        ASSERT_EQ(back, s) << dumped;
    }
}

TEST(FskrxJson, ModeNamesTheSerialFormat) {
    const struct {
        fsk::rx::SerialFormat format;
        const char* mode;
    } cases[] = {
        {{}, "8N1"},
        {{7, 1, 4, false}, "7N2"},
        {{5, 1, 3, true}, "ITA2 5N1.5"},
        {{8, 2, 2, false}, "8N1, 2 start bits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fskrx::json::modeName(c.format), c.mode);
    }
}

TEST(FskrxJson, UtcToTheMillisecond) {
    using namespace std::chrono;
    EXPECT_EQ(fskrx::json::utcString(system_clock::time_point(milliseconds(1797570453123))),
              "2026-12-18T05:07:33.123Z");
    EXPECT_EQ(fskrx::json::utcString(system_clock::time_point(microseconds(999))),
              "1970-01-01T00:00:00.000Z");
}

// A receiver's frames and events as the receiver gives them: each frame's events before the
// frame itself. Frame i begins at 0.01 * i - 0.02 s (the first two before the input's start, as
// padding is).
class FakeReceiver {
  public:
    explicit FakeReceiver(fskrx::json::Report& report) : report_(report) {}
    static double time(uint64_t frame) { return 0.01 * static_cast<double>(frame) - 0.02; }

    // Frames up to `to` (excluded) with this character; `bytes`: a byte whose stop bit is that
    // frame, or 0x100 for a framing error there.
    void frames(char c, uint64_t to, const std::vector<std::pair<uint64_t, int>>& bytes = {}) {
        for (; next_ < to; ++next_) {
            for (const auto& [at, value] : bytes) {
                if (at == next_) {
                    fsk::rx::Event e;
                    e.kind = value == 0x100 ? fsk::rx::Event::Kind::FramingError
                                            : fsk::rx::Event::Kind::Byte;
                    e.index = at;
                    e.byte = static_cast<uint8_t>(value);
                    report_.event(e);
                }
            }
            fsk::rx::Frame f;
            f.report.character = c;
            f.report.locked = c != '.';
            f.input_time = time(next_);
            report_.frame(f);
        }
    }

  private:
    fskrx::json::Report& report_;
    uint64_t next_ = 0;
};

// Each written object parsed, after checking that it is one line of its own.
std::vector<nlohmann::json> parseObjects(const std::vector<std::string>& written) {
    std::vector<nlohmann::json> out;
    for (const std::string& w : written) {
        EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
        out.push_back(nlohmann::json::parse(w));
        EXPECT_TRUE(out.back().is_object()) << w;
        for (const char* key :
             {"type", "time", "mode", "mark_hz", "space_hz", "baud", "snr_db", "clock_error_ppm"}) {
            EXPECT_TRUE(out.back().contains(key)) << key << " missing from " << w;
        }
        EXPECT_GE(out.back()["time"].get<double>(), 0.0) << w;
    }
    return out;
}

fskrx::json::Signal testSignal() {
    return {1200.0, 2200.0, 300.0, 20.0, -12.0, std::nullopt};
}

// Through a stream: a line ends at its line feed (carriage returns before it are part of the
// end) and begins at its first byte's start bit; a lost carrier ends the transmission and its
// partial line; a short lock without bytes is no transmission, a long one is.
TEST(FskrxJson, StreamLinesAndTransmissionsAsTheyEnd) {
    std::vector<std::string> written;
    fskrx::json::Report::Options o;
    fskrx::json::Report report([&](std::string_view s) { written.emplace_back(s); }, o,
                               [](double) { return testSignal(); });
    FakeReceiver rx(report);
    rx.frames('.', 1);
    rx.frames('1', 30, {{10, 'a'}, {12, 0x100}, {20, '\r'}, {25, '\n'}, {28, 0xff}});
    ASSERT_EQ(written.size(), 1u);  // the line, as soon as its line feed came
    rx.frames('.', 31);
    rx.frames('1', 36);  // 5 frames: noise
    rx.frames('.', 37);
    rx.frames('0', 50, {{49, 0x100}});
    report.finish(0.6);
    const auto objects = parseObjects(written);
    ASSERT_EQ(objects.size(), 4u);
    const struct {
        const char* type;
        double time;
        const char* text;  // text: its text; transmission: its start
        double end;
        int bytes, framing_errors;
    } expected[] = {
        {"text", 0.0, "a", 0, 0, 1},  // began at -0.01 s
        {"text", FakeReceiver::time(19), "\\xFF", 0, 0, 0},
        {"transmission", 0.0, nullptr, FakeReceiver::time(30), 4, 1},
        {"transmission", FakeReceiver::time(37), nullptr, 0.6, 0, 1},
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& j = objects[i];
        const auto& e = expected[i];
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(j["type"], e.type);
        EXPECT_NEAR(j["time"].get<double>(), e.time, 1e-9);
        EXPECT_FALSE(j.contains("utc"));
        EXPECT_EQ(j["mode"], "8N1");
        EXPECT_EQ(j["mark_hz"], 1200.0);
        EXPECT_EQ(j["space_hz"], 2200.0);
        EXPECT_EQ(j["baud"], 300.0);
        EXPECT_EQ(j["snr_db"], 20.0);
        EXPECT_EQ(j["clock_error_ppm"], -12.0);
        EXPECT_EQ(j["framing_errors"], e.framing_errors);
        if (e.text) {
            EXPECT_EQ(j["text"], e.text);
            EXPECT_EQ(j.size(), 10u);
        } else {
            EXPECT_EQ(j["start"], j["time"]);
            EXPECT_NEAR(j["end"].get<double>(), e.end, 1e-9);
            EXPECT_EQ(j["bytes"], e.bytes);
            EXPECT_EQ(j.size(), 12u);
        }
    }
}

// A file read whole: the receiver reports a transmission once the next has begun; the lines
// that began before its end come before it, the later ones after it; figures not measured are
// null.
TEST(FskrxJson, FileLinesComeBeforeTheirTransmission) {
    std::vector<std::string> written;
    fskrx::json::Report::Options o;
    o.whole = true;
    fskrx::json::Report report([&](std::string_view s) { written.emplace_back(s); }, o,
                               [](double) { return testSignal(); });
    FakeReceiver rx(report);
    rx.frames('1', 20, {{15, '1'}, {19, '\n'}});
    rx.frames('.', 30);
    rx.frames('1', 60, {{45, '2'}, {55, '\n'}, {59, '3'}});
    fsk::rx::Transmission first;
    first.start_seconds = 0;
    first.end_seconds = 0.25;
    first.bytes = 2;
    report.transmission(first, testSignal());
    fsk::rx::Transmission second = first;
    second.start_seconds = 0.25;
    second.end_seconds = 0.6;
    second.bytes = 3;
    report.transmission(second, {});
    report.finish(0.6);
    const auto objects = parseObjects(written);
    ASSERT_EQ(objects.size(), 5u);
    const char* expected[] = {"1", "first", "2", "3", "second"};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(objects[i].dump());
        if (expected[i] == std::string("first") || expected[i] == std::string("second")) {
            EXPECT_EQ(objects[i]["type"], "transmission");
        } else {
            EXPECT_EQ(objects[i]["type"], "text");
            EXPECT_EQ(objects[i]["text"], expected[i]);
        }
    }
    EXPECT_EQ(objects[4]["bytes"], 3);
    for (const char* key : {"mark_hz", "space_hz", "baud", "snr_db", "clock_error_ppm"}) {
        EXPECT_TRUE(objects[4][key].is_null()) << key;
    }
}

// Live input: "utc" is when the read that brought the object's first sample returned.
TEST(FskrxJson, LiveObjectsCarryTheirSamplesArrival) {
    using namespace std::chrono;
    std::vector<std::string> written;
    const system_clock::time_point t0(milliseconds(1797570453123));
    int reads = 0;
    fskrx::json::Report::Options o;
    o.live = true;
    o.rate = 1000;
    o.now = [&] { return t0 + seconds(reads); };
    fskrx::json::Report report([&](std::string_view s) { written.emplace_back(s); }, o,
                               [](double) { return testSignal(); });
    FakeReceiver rx(report);
    // 100 samples a read, a second apart; frame i begins at sample 10 * i - 20.
    for (reads = 1; reads <= 6; ++reads) {
        report.arrived(static_cast<uint64_t>(100 * reads));
    }
    rx.frames('1', 40, {{35, 'x'}, {39, '\n'}});  // begins at frame 26: 0.24 s, the third read
    report.finish(0.6);
    const auto objects = parseObjects(written);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["utc"], "2026-12-18T05:07:36.123Z");
    EXPECT_EQ(objects[1]["utc"], "2026-12-18T05:07:34.123Z");  // the transmission, at 0
}
