// fskbench-compare: times two commands reading the same kind of input, alternating A B A B
// over several runs, and prints per command the median CPU and wall time, peak resident
// memory, and the medians of the A/B CPU and wall time ratios taken pair by pair.
//
//   compare [--output null|file:PATH|pipe] RUNS SAMPLES INPUT_A CMD_A... --vs INPUT_B CMD_B...
//
// Each command runs with standard input from its input file, standard error to /dev/null and
// standard output to /dev/null (the default), to the file PATH (emptied before each run), or
// into a pipe that this program reads and throws away as the command writes, as a reader
// downstream would. The CPU time is the command's alone. SAMPLES is the number of samples in
// the signal, for the throughput figures at 48000 samples a second.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample {
    double cpu;    // user + system seconds
    double wall;   // seconds
    long rss_kib;  // peak resident set
};

// Where a command's standard output goes: "null", "file:PATH" or "pipe".
std::string output = "null";

Sample runOnce(const std::string& input, const std::vector<std::string>& cmd) {
    int fds[2] = {-1, -1};
    if (output == "pipe" && pipe(fds) != 0) {
        std::perror("compare: pipe");
        std::exit(1);
    }
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        int out = null;
        if (output == "pipe") {
            close(fds[0]);
            out = fds[1];
        } else if (output.rfind("file:", 0) == 0) {
            out = open(output.c_str() + 5, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (in < 0 || null < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : cmd)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (output == "pipe") {
        close(fds[1]);
        char buf[4096];
        while (read(fds[0], buf, sizeof buf) > 0) {
        }
        close(fds[0]);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "compare: %s failed (status %d)\n", cmd[0].c_str(), status);
        std::exit(1);
    }
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                       ru.ru_stime.tv_usec * 1e-6;
    const double wall = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    return {cpu, wall, ru.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--output") == 0) {
        output = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 6 || (output != "null" && output != "pipe" && output.rfind("file:", 0) != 0)) {
        std::fprintf(stderr,
                     "usage: compare [--output null|file:PATH|pipe] RUNS SAMPLES INPUT_A CMD_A... "
                     "--vs INPUT_B CMD_B...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const double samples = std::atof(argv[2]);
    std::string input_a = argv[3], input_b;
    std::vector<std::string> cmd_a, cmd_b;
    int i = 4;
    for (; i < argc && std::strcmp(argv[i], "--vs") != 0; ++i)
        cmd_a.push_back(argv[i]);
    if (i + 2 >= argc || runs < 1 || samples <= 0) {
        std::fprintf(stderr, "compare: bad arguments\n");
        return 2;
    }
    input_b = argv[i + 1];
    for (i += 2; i < argc; ++i)
        cmd_b.push_back(argv[i]);

    runOnce(input_a, cmd_a);  // warm-up: page cache and binaries
    runOnce(input_b, cmd_b);
    std::vector<Sample> a, b;
    std::vector<double> ratios, wall_ratios;
    for (int r = 0; r < runs; ++r) {
        a.push_back(runOnce(input_a, cmd_a));
        b.push_back(runOnce(input_b, cmd_b));
        ratios.push_back(a.back().cpu / b.back().cpu);
        wall_ratios.push_back(a.back().wall / b.back().wall);
    }
    auto report = [&](const char* name, const std::vector<Sample>& s) {
        std::vector<double> cpu, wall;
        long rss = 0;
        for (const auto& x : s) {
            cpu.push_back(x.cpu);
            wall.push_back(x.wall);
            rss = std::max(rss, x.rss_kib);
        }
        const double c = median(cpu);
        std::printf(
            "  %-10s cpu %7.3f s  wall %7.3f s  %8.2f Msamples/s  %6.0fx real time"
            "  peak %6.1f MB\n",
            name, c, median(wall), samples / c / 1e6, samples / 48000.0 / c, rss / 1024.0);
    };
    report(cmd_a[0].substr(cmd_a[0].rfind('/') + 1).c_str(), a);
    report(cmd_b[0].substr(cmd_b[0].rfind('/') + 1).c_str(), b);
    auto ratio = [&](const char* what, const std::vector<double>& r) {
        std::printf("  median %s ratio %s/%s over %d pairs: %.3f (min %.3f, max %.3f)\n", what,
                    cmd_a[0].substr(cmd_a[0].rfind('/') + 1).c_str(),
                    cmd_b[0].substr(cmd_b[0].rfind('/') + 1).c_str(), runs, median(r),
                    *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
    };
    ratio("cpu", ratios);
    ratio("wall", wall_ratios);
    return 0;
}
