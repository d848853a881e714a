// fskbench-cer: how well a decoded text matches what was sent.
//   cer REFERENCE DECODED
//     the character error rate: the edit distance (insertions, deletions, substitutions of
//     bytes) divided by the reference's length
//   cer --outside DECODED MESSAGE...
//     the number of decoded bytes outside the messages: each message is found where it
//     matches the decoded text best (the substring at the least edit distance from it), and
//     counts as found when that distance is at most half its length; every byte of DECODED
//     that no found message covers is garbage, whatever a receiver printed between, before
//     or after the transmissions
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::size_t editDistance(const std::string& ref, const std::string& got) {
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
    return row[got.size()];
}

struct Match {
    std::size_t distance, begin, end;
};

// The substring of got nearest to ref: an alignment that may start and end anywhere in got
// for free, with the start carried along each cell so that the span comes out at the end.
Match bestSubstring(const std::string& ref, const std::string& got) {
    const std::size_t m = got.size();
    std::vector<std::size_t> row(m + 1, 0), next(m + 1), from(m + 1), next_from(m + 1);
    for (std::size_t j = 0; j <= m; ++j)
        from[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        next[0] = i;
        next_from[0] = 0;
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t cost = row[j - 1] + (ref[i - 1] == got[j - 1] ? 0 : 1);
            std::size_t start = from[j - 1];
            if (row[j] + 1 < cost) {
                cost = row[j] + 1;
                start = from[j];
            }
            if (next[j - 1] + 1 < cost) {
                cost = next[j - 1] + 1;
                start = next_from[j - 1];
            }
            next[j] = cost;
            next_from[j] = start;
        }
        std::swap(row, next);
        std::swap(from, next_from);
    }
    Match best{row[0], 0, 0};
    for (std::size_t j = 1; j <= m; ++j) {
        if (row[j] < best.distance)
            best = {row[j], from[j], j};
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--outside") == 0) {
        const std::string got = slurp(argv[2]);
        std::vector<bool> covered(got.size(), false);
        for (int k = 3; k < argc; ++k) {
            const std::string message = slurp(argv[k]);
            const Match match = bestSubstring(message, got);
            if (2 * match.distance <= message.size()) {
                std::fill(covered.begin() + match.begin, covered.begin() + match.end, true);
            }
        }
        std::printf("%zu\n",
                    static_cast<std::size_t>(std::count(covered.begin(), covered.end(), false)));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: cer REFERENCE DECODED\n       cer --outside DECODED MESSAGE...\n");
        return 2;
    }
    const std::string ref = slurp(argv[1]);
    const std::string got = slurp(argv[2]);
    std::printf("%.5f\n",
                ref.empty() ? 0.0 : static_cast<double>(editDistance(ref, got)) / ref.size());
    return 0;
}
