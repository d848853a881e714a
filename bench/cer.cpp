// fskbench-cer: character error rate of a decoded text against the reference, as the edit
// distance (insertions, deletions, substitutions of bytes) divided by the reference length.
//   cer REFERENCE DECODED
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cer: cannot open %s\n", path);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cer REFERENCE DECODED\n");
        return 2;
    }
    const std::string ref = slurp(argv[1]);
    const std::string got = slurp(argv[2]);
    std::vector<std::size_t> row(got.size() + 1), next(got.size() + 1);
    for (std::size_t j = 0; j <= got.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= got.size(); ++j) {
            next[j] = std::min(
                {row[j] + 1, next[j - 1] + 1, row[j - 1] + (ref[i - 1] == got[j - 1] ? 0 : 1)});
        }
        std::swap(row, next);
    }
    std::printf("%.5f\n", ref.empty() ? 0.0 : static_cast<double>(row[got.size()]) / ref.size());
    return 0;
}
