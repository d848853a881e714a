// Audio input of fskrx: opening, checking and reading files through libsndfile or as raw
// samples, and sox's conversion to signed 16-bit.
#include "tools/fskrx_lib.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace fskrx {

int32_t floatToSample(float value) {
    constexpr double kFullScale = 2147483648.0;
    if (!std::isfinite(value)) {
        return 0;
    }
    const double d = static_cast<double>(value) * kFullScale;
    if (d < -kFullScale) {
        return std::numeric_limits<int32_t>::min();
    }
    if (d >= kFullScale) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(d);
}

int32_t doubleToSample(double value) {
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    if (!std::isfinite(value)) {
        return 0;
    }
    const double d = value * (kMax + 1.0);
    if (d < 0) {
        return d <= kMin - 0.5 ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(d - 0.5);
    }
    return d >= kMax + 0.5 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(d + 0.5);
}

int16_t sampleToInt16(int32_t sample) {
    if (sample > std::numeric_limits<int32_t>::max() - (1 << 15)) {
        return std::numeric_limits<int16_t>::max();
    }
    // Adding half a step and keeping the top 16 bits rounds halves upward, negative values too.
    return static_cast<int16_t>(static_cast<uint32_t>(sample + (1 << 15)) >> 16);
}

namespace {

std::string describe(int format) {
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO sub{};
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string text =
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 ? major.name : "audio";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0) {
        text += std::string(", ") + sub.name;
    }
    return text;
}

// How samples are read: 64-bit floats as double, formats that libsndfile decodes to floating
// point as float, 16-bit samples as they are, other integer formats as 32-bit values with the
// sample in the top bits.
enum class SampleKind { Short, Int, Float, Double };

SampleKind sampleKind(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return SampleKind::Short;
        case SF_FORMAT_DOUBLE:
            return SampleKind::Double;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return SampleKind::Float;
        default:
            return SampleKind::Int;
    }
}

// Bytes a frame of one channel takes in formats stored as plain samples; 0 for the others
// (compressed, or of varying size), whose promised length is not checked.
int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// A length this large is a pipe writer's "unknown" (sox writes 0x7ffff000, others 0xffffffff),
// not a promise.
constexpr uint64_t kUnknownLength = 0x7ffff000;

// The bytes of samples the header promised. From a file, libsndfile shortens a data chunk that
// runs past the file's end to what the file holds and says so only in its log, as
// "data : 96000 (should be 75999)" (WAV), "SSND : ..." (AIFF), " Data Size : ..." (AU); from a
// pipe it cannot know the end and keeps the header's length. 0: not known.
uint64_t promisedBytes(SNDFILE* file, const SF_INFO& sf, int bytes_per_frame) {
    std::vector<char> log(1 << 15);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    for (const char* line = log.data(); *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? end : line + std::strlen(line));
        line = end != nullptr ? end + 1 : line + text.size();
        const std::size_t label = text.find_first_not_of(' ');
        const std::size_t colon = text.find(" : ");
        if (label == std::string::npos || colon == std::string::npos || colon < label) {
            continue;
        }
        std::string name = text.substr(label, colon - label);
        name.erase(name.find_last_not_of(' ') + 1);
        unsigned long long said = 0, held = 0;
        if ((name == "data" || name == "SSND" || name == "Data Size") &&
            std::sscanf(text.c_str() + colon + 3, "%llu (should be %llu)", &said, &held) == 2) {
            // AIFF's SSND chunk begins with 8 bytes of offset and block size.
            return name == "SSND" ? said - std::min<unsigned long long>(said, 8) : said;
        }
    }
    if (sf.frames <= 0 || sf.frames == SF_COUNT_MAX ||
        static_cast<uint64_t>(sf.frames) > kUnknownLength) {
        return 0;
    }
    return static_cast<uint64_t>(sf.frames) * static_cast<uint64_t>(bytes_per_frame);
}

std::string seconds(uint64_t samples, int rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / rate);
    return text;
}

std::string samplesText(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " sample" : " samples");
}

}  // namespace

std::string plotTitle(const std::string& input_name, int rate, bool conditioned, int taps,
                      bool transplanted) {
    const bool changed = conditioned && (taps > 0 || transplanted);
    return "fskrx: " + input_name + (changed ? ", conditioned to " : ", ") + std::to_string(rate) +
           " Hz" +
           (transplanted ? ", tones transplanted" : (conditioned && taps == 0 ? ", as it is" : ""));
}

std::vector<std::string> describe(const InputDamage& damage, int rate) {
    std::vector<std::string> lines;
    if (damage.missing > 0) {
        const uint64_t held = damage.promised - damage.missing;
        lines.push_back("truncated: the header promises " + samplesText(damage.promised) + " (" +
                        seconds(damage.promised, rate) + "), the input ends after " +
                        std::to_string(held) + " (" + seconds(held, rate) +
                        "): " + samplesText(damage.missing) + " (" + seconds(damage.missing, rate) +
                        ") missing; what is there is decoded");
    }
    if (damage.nan > 0 || damage.infinite > 0) {
        std::string what;
        if (damage.nan > 0) {
            what = std::to_string(damage.nan) + " NaN";
        }
        if (damage.infinite > 0) {
            what += (what.empty() ? "" : " and ") + std::to_string(damage.infinite) + " infinite";
        }
        const uint64_t n = damage.nan + damage.infinite;
        lines.push_back(what + (n == 1 ? " sample" : " samples") + ", no level at all: read as 0 " +
                        "(silence)");
    }
    return lines;
}

struct AudioInput::Impl {
    int fd = -1;
    SNDFILE* sndfile = nullptr;
    SampleKind kind = SampleKind::Int;
    int channels = 1;
    int channel = 0;  // 0-based
    std::vector<int16_t> shorts;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<unsigned char> bytes;  // raw: bytes read and not yet delivered
    std::size_t held = 0;
    off_t start = 0;        // raw: where the input began in the file
    std::string error;      // a read error met after some samples, told on the next call
    uint64_t position = 0;  // frames delivered since the start (or the last rewind)
    uint64_t furthest = 0;  // frames delivered in the reading that went furthest
    uint64_t promised = 0;  // frames the header promised; 0: not known
    InputDamage damage;

    // The non-finite samples among `count` frames just read, those not seen in an earlier
    // reading.
    template <typename T>
    void countNonFinite(const T* frames, std::size_t count, std::size_t step, std::size_t pick) {
        const std::size_t from =
            furthest > position ? std::min<uint64_t>(furthest - position, count) : 0;
        for (std::size_t i = from; i < count; ++i) {
            const T v = frames[i * step + pick];
            if (std::isnan(v)) {
                ++damage.nan;
            } else if (std::isinf(v)) {
                ++damage.infinite;
            }
        }
    }

    void delivered(std::size_t count, bool at_end) {
        position += count;
        furthest = std::max(furthest, position);
        if (at_end && promised > position) {
            damage.promised = promised;
            damage.missing = promised - position;
        }
    }

    ~Impl() {
        if (sndfile != nullptr) {
            sf_close(sndfile);
        }
        if (fd > STDIN_FILENO) {
            ::close(fd);
        }
    }
};

AudioInput::AudioInput(const std::string& path, const InputOptions& options)
    : impl_(std::make_unique<Impl>()), name_(path == "-" ? "standard input" : path) {
    auto fail = [this](const std::string& cause, int status = kStatusInput) {
        throw InputError(name_ + ": " + cause, status);
    };
    if (path == "-") {
        impl_->fd = STDIN_FILENO;
    } else {
        impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (impl_->fd < 0) {
            fail(std::strerror(errno));
        }
    }
    struct stat st {};
    if (::fstat(impl_->fd, &st) != 0) {
        fail(std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        fail(std::strerror(EISDIR));
    }

    if (options.raw) {
        impl_->start = S_ISREG(st.st_mode) ? ::lseek(impl_->fd, 0, SEEK_CUR) : -1;
        if (options.channel > 1) {
            fail("raw input has 1 channel, no channel " + std::to_string(options.channel),
                 kStatusUsage);
        }
        info_ = {options.raw_rate, 1, "raw signed 16-bit little-endian mono"};
        return;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        fail("empty file, not audio");
    }

    SF_INFO sf{};
    // The descriptor stays ours to close, whether or not libsndfile accepts the file.
    impl_->sndfile = sf_open_fd(impl_->fd, SFM_READ, &sf, SF_FALSE);
    if (impl_->sndfile == nullptr) {
        std::string cause = sf_strerror(nullptr);
        while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) {
            cause.pop_back();
        }
        // Unrecognised, it may be raw samples. A format that was recognised and still failed
        // from a pipe is most likely one that libsndfile reads only from a file it can seek in
        // (FLAC): there the hint of --raw would mislead.
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
            fail("cannot be read as audio (" + cause + "); raw samples need --raw");
        }
        if (!S_ISREG(st.st_mode)) {
            fail("cannot be read as audio from a pipe (" + cause +
                 "); this format (FLAC among others) is read only from a file: name the file, "
                 "or convert it to WAV on the way (flac -dc, sox ... -t wav -)");
        }
        fail("cannot be read as audio (" + cause + ")");
    }
    info_ = {sf.samplerate, sf.channels, describe(sf.format)};
    if (sf.channels > 1 && options.channel == 0) {
        fail(std::to_string(sf.channels) + " channels; choose one with --channel N (1 to " +
                 std::to_string(sf.channels) + ")",
             kStatusUsage);
    }
    if (options.channel > sf.channels) {
        fail("has " + std::to_string(sf.channels) + (sf.channels == 1 ? " channel" : " channels") +
                 ", no channel " + std::to_string(options.channel),
             kStatusUsage);
    }
    impl_->kind = sampleKind(sf.format);
    if (const int bytes = bytesPerSample(sf.format) * sf.channels; bytes > 0) {
        const uint64_t promised = promisedBytes(impl_->sndfile, sf, bytes);
        if (promised < kUnknownLength) {
            impl_->promised = promised / static_cast<uint64_t>(bytes);
        }
    }
    impl_->channels = sf.channels;
    impl_->channel = options.channel > 0 ? options.channel - 1 : 0;
}

AudioInput::~AudioInput() = default;

int AudioInput::descriptor() const {
    return impl_->fd;
}

bool AudioInput::rewind() {
    Impl& in = *impl_;
    if (!in.error.empty()) {
        return false;
    }
    if (in.sndfile == nullptr) {
        if (in.start < 0 || ::lseek(in.fd, in.start, SEEK_SET) != in.start) {
            return false;
        }
        in.held = 0;
        return true;
    }
    if (sf_seek(in.sndfile, 0, SEEK_SET) != 0) {
        return false;
    }
    in.position = 0;
    return true;
}

const InputDamage& AudioInput::damage() const {
    return impl_->damage;
}

std::size_t AudioInput::read(int16_t* out, std::size_t max) {
    Impl& in = *impl_;
    if (!in.error.empty()) {
        throw InputError(in.error, kStatusInput);
    }
    if (in.sndfile == nullptr) {
        // Raw: wait for whole samples; a trailing odd byte at the end is never a sample.
        const std::size_t want = 2 * max;
        in.bytes.resize(std::max(in.bytes.size(), want));
        while (in.held < want) {
            const ssize_t n = ::read(in.fd, in.bytes.data() + in.held, want - in.held);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const std::string error = name_ + ": read error: " + std::strerror(errno);
                if (in.held < 2) {
                    throw InputError(error, kStatusInput);
                }
                // The samples read before the error are given out first.
                in.error = error;
                break;
            }
            in.held += static_cast<std::size_t>(n);
        }
        const std::size_t samples = std::min(in.held, want) / 2;
        for (std::size_t i = 0; i < samples; ++i) {
            out[i] = static_cast<int16_t>(
                static_cast<uint16_t>(in.bytes[2 * i] | (in.bytes[2 * i + 1] << 8)));
        }
        std::memmove(in.bytes.data(), in.bytes.data() + 2 * samples, in.held - 2 * samples);
        in.held -= 2 * samples;
        return samples;
    }

    const auto frames = static_cast<sf_count_t>(max);
    sf_count_t got = 0;
    const auto step = static_cast<std::size_t>(in.channels);
    const std::size_t pick = static_cast<std::size_t>(in.channel);
    switch (in.kind) {
        case SampleKind::Short:
            if (step == 1) {
                got = sf_readf_short(in.sndfile, out, frames);
                break;
            }
            in.shorts.resize(max * step);
            got = sf_readf_short(in.sndfile, in.shorts.data(), frames);
            for (sf_count_t i = 0; i < got; ++i) {
                out[i] = in.shorts[static_cast<std::size_t>(i) * step + pick];
            }
            break;
        case SampleKind::Int:
            in.ints.resize(max * step);
            got = sf_readf_int(in.sndfile, in.ints.data(), frames);
            for (sf_count_t i = 0; i < got; ++i) {
                out[i] = sampleToInt16(in.ints[i * step + pick]);
            }
            break;
        case SampleKind::Float:
            in.floats.resize(max * step);
            got = sf_readf_float(in.sndfile, in.floats.data(), frames);
            in.countNonFinite(in.floats.data(),
                              static_cast<std::size_t>(std::max<sf_count_t>(got, 0)), step, pick);
            for (sf_count_t i = 0; i < got; ++i) {
                out[i] = sampleToInt16(floatToSample(in.floats[i * step + pick]));
            }
            break;
        case SampleKind::Double:
            in.doubles.resize(max * step);
            got = sf_readf_double(in.sndfile, in.doubles.data(), frames);
            in.countNonFinite(in.doubles.data(),
                              static_cast<std::size_t>(std::max<sf_count_t>(got, 0)), step, pick);
            for (sf_count_t i = 0; i < got; ++i) {
                out[i] = sampleToInt16(doubleToSample(in.doubles[i * step + pick]));
            }
            break;
    }
    if (got < frames && sf_error(in.sndfile) != SF_ERR_NO_ERROR) {
        const std::string error = name_ + ": read error: " + sf_strerror(in.sndfile);
        if (got <= 0) {
            throw InputError(error, kStatusInput);
        }
        // The samples read before the error are given out first.
        in.error = error;
    }
    in.delivered(static_cast<std::size_t>(got), got < frames && in.error.empty());
    return static_cast<std::size_t>(got);
}

}  // namespace fskrx
