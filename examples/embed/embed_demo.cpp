// embed_demo: decodes several raw sample files in one process, one fsk::Demodulator per file,
// feeding them a piece at a time in turn, and prints one line per file with its characters.
// It shows how a program that owns its input (a multi-channel receiver, say) embeds the
// demodulator; it uses nothing but the installed library.
#include <fskdemod/demodulator.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Channel {
    const char* name;
    std::FILE* file = nullptr;
    fsk::Demodulator demod;
    std::string characters;
    bool ended = false;
};

[[noreturn]] void fail(const char* name, const char* what, int err) {
    std::fprintf(stderr, "embed_demo: %s: %s%s\n", name, what, std::strerror(err));
    std::exit(1);
}

// Reads the channel's next piece of samples (signed 16-bit little-endian) and feeds it to its
// demodulator. Pieces of any size give fskdemod's characters: the demodulator holds a partial
// frame until the next piece, and finish() ends the stream as the end of fskdemod's input
// does. A trailing odd byte is not a sample.
void feedNextPiece(Channel& ch) {
    unsigned char bytes[2 * 1000];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, ch.file);
    if (got < sizeof bytes) {
        if (std::ferror(ch.file)) {
            fail(ch.name, "read error: ", errno);
        }
        ch.ended = true;
    }
    int16_t piece[sizeof bytes / 2];
    const std::size_t samples = got / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        piece[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    ch.characters += ch.demod.feed({piece, samples});
    if (ch.ended) {
        ch.characters += ch.demod.finish();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "Usage: embed_demo FILE...\n"
                     "Decodes each raw signed 16-bit little-endian mono FILE with its own\n"
                     "demodulator and prints one line of frame characters per FILE.\n");
        return 2;
    }
    std::vector<Channel> channels(static_cast<std::size_t>(argc - 1));
    for (std::size_t k = 0; k < channels.size(); ++k) {
        channels[k].name = argv[k + 1];
        channels[k].file = std::fopen(channels[k].name, "rb");
        if (channels[k].file == nullptr) {
            fail(channels[k].name, "", errno);
        }
    }

    // Round robin: every channel's first piece, then every channel's second piece, and so on.
    for (bool any = true; any;) {
        any = false;
        for (auto& ch : channels) {
            if (!ch.ended) {
                feedNextPiece(ch);
                any = true;
            }
        }
    }

    for (auto& ch : channels) {
        std::fclose(ch.file);
        std::printf("%s\n", ch.characters.c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail("standard output", "write error: ", errno);
    }
}
