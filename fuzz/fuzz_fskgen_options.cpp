// Fuzz target: fskgen's option parsing on arbitrary command lines (words separated by NUL
// bytes), and generation of what a valid command line asks for when it is small. Parsing only
// names a --text-file (loadTextFile reads it), so every command line can be tried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fskgen_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"fskgen"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    if (words.size() > 64) {
        return 0;
    }
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());

    fskgen::Options opt;
    std::string error;
    if (!fskgen::parseOptions(static_cast<int>(argv.size()), argv.data(), opt, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (opt.help || opt.version) {
        return 0;
    }
    const uint64_t total = static_cast<uint64_t>(opt.lead_in_samples) +
                           static_cast<uint64_t>(opt.symbol_samples) * opt.bits.size();
    if (total > 200000) {
        return 0;
    }
    fskgen::Generator gen(opt);
    int16_t block[1024];
    uint64_t produced = 0;
    while (std::size_t n = gen.next(block, 1024))
        produced += n;
    if (produced != total)
        std::abort();
    return 0;
}
