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
//   cer --kinds REFERENCE DECODED
//     the edits of one least alignment by kind: bytes with one bit wrong, bytes with more
//     wrong, bytes inserted, bytes lost, then the edits that lie in bursts (three or more, each
//     within two characters of the last) and the number of bursts. A bit wrong here and there
//     is noise deciding a bit; a burst is a lost framing or a slip of the symbol clock
#include <algorithm>
#include <cstdint>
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

// One least alignment's edits, traced back through the whole table.
void printKinds(const std::string& ref, const std::string& got) {
    const std::size_t n = ref.size(), m = got.size();
    std::vector<uint32_t> d((n + 1) * (m + 1));
    auto at = [&](std::size_t i, std::size_t j) -> uint32_t& { return d[i * (m + 1) + j]; };
    for (std::size_t j = 0; j <= m; ++j)
        at(0, j) = static_cast<uint32_t>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        at(i, 0) = static_cast<uint32_t>(i);
        for (std::size_t j = 1; j <= m; ++j) {
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + (ref[i - 1] == got[j - 1] ? 0u : 1u)});
        }
    }
    std::size_t one_bit = 0, more_bits = 0, inserted = 0, lost = 0;
    std::vector<std::size_t> edits;  // where in the reference, from its end back
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + (ref[i - 1] == got[j - 1] ? 0u : 1u)) {
            if (ref[i - 1] != got[j - 1]) {
                const auto x = static_cast<unsigned>(static_cast<unsigned char>(ref[i - 1]) ^
                                                     static_cast<unsigned char>(got[j - 1]));
                ++((x & (x - 1)) == 0 ? one_bit : more_bits);
                edits.push_back(i - 1);
            }
            --i;
            --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            ++lost;
            edits.push_back(--i);
        } else {
            ++inserted;
            edits.push_back(i);
            --j;
        }
    }
    std::size_t in_bursts = 0, bursts = 0;
    for (std::size_t k = 0; k < edits.size();) {
        std::size_t e = k + 1;
        while (e < edits.size() && edits[e - 1] - edits[e] <= 2)
            ++e;
        if (e - k >= 3) {
            in_bursts += e - k;
            ++bursts;
        }
        k = e;
    }
    std::printf("%zu %zu %zu %zu %zu %zu\n", one_bit, more_bits, inserted, lost, in_bursts, bursts);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--kinds") == 0) {
        printKinds(slurp(argv[2]), slurp(argv[3]));
        return 0;
    }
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
                     "usage: cer REFERENCE DECODED\n       cer --outside DECODED MESSAGE...\n"
                     "       cer --kinds REFERENCE DECODED\n");
        return 2;
    }
    const std::string ref = slurp(argv[1]);
    const std::string got = slurp(argv[2]);
    std::printf("%.5f\n",
                ref.empty() ? 0.0 : static_cast<double>(editDistance(ref, got)) / ref.size());
    return 0;
}
