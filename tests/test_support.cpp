// Shared test helpers.
#include "tests/test_support.h"

#include <fcntl.h>
#include <fskdemod/demodulator.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// Gives the tests signal samples, a decoder call and a way to run a program as a child process.
// Samples made by the generator go either straight to the demodulator in this process or, turned
// into bytes, to a child's standard input. The small functions that return RunOptions each set one
// field and leave the rest at their defaults; run() reads those fields on both sides of the fork
// and collects the child's output, error text and exit status.
const std::string kReferenceBits =
    "1111111111"
    "0101100111000101"
    "1111";

// The length stays at 30 characters: only the first '1' gives way to a '.', and the other 29 are
// unchanged.
std::string referenceOutput() {
    std::string out = kReferenceBits;
    out[0] = '.';
    return out;
}

// A new demodulator for each call, so no state carries over from one decode to the next.
std::string decode(const std::vector<int16_t>& samples) {
    return fsk::Demodulator().decode(samples);
}

// Arguments that do not parse throw with the parser's message; otherwise blocks of up to 4096
// samples are appended until the generator returns 0.
std::vector<int16_t> generate(std::initializer_list<std::string> args) {
    fskgen::Options opt;
    std::string error;
    if (!parseArgs(fskgen::parseOptions, "fskgen", std::vector<std::string>(args), opt, error)) {
        throw std::invalid_argument(error);
    }
    fskgen::Generator gen(opt);
    std::vector<int16_t> samples;
    int16_t block[4096];
    while (std::size_t n = gen.next(block, 4096)) {
        samples.insert(samples.end(), block, block + n);
    }
    return samples;
}

// Low byte first whatever the host's byte order: -2 becomes 0xFFFE and is written as FE FF.
std::string toBytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

RunOptions stdinFrom(std::string path) {
    RunOptions o;
    o.stdin_path = std::move(path);
    return o;
}

RunOptions stdoutTo(std::string path) {
    RunOptions o;
    o.stdout_path = std::move(path);
    return o;
}

RunOptions stdoutClosed() {
    RunOptions o;
    o.stdout_closed = true;
    return o;
}

RunOptions withEnv(std::vector<std::string> settings) {
    RunOptions o;
    o.env = std::move(settings);
    return o;
}

// argv[0] must be a path, since execv does not search PATH. With stdin_path set, nothing reads the
// input pipe, so leave input empty; with stdout_path set, result.out stays empty.
ProcessResult run(const std::vector<std::string>& argv, const std::string& input,
                  const RunOptions& options) {
    const auto& stdin_path = options.stdin_path;
    const auto& stdout_path = options.stdout_path;
    // A child that stops reading early must not kill the test with SIGPIPE; the child
    // inherits the setting, as it would from a shell that ignores SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdin_path) {
            const int fd = open(stdin_path->c_str(), O_RDONLY);
            dup2(fd, 0);
        } else {
            dup2(in_pipe[0], 0);
        }
        if (stdout_path) {
            const int fd = open(stdout_path->c_str(), O_WRONLY);
            dup2(fd, 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        for (const auto& setting : options.env) {
            // putenv keeps the pointer rather than a copy; the strings in options outlive it here,
            // as they last until execv.
            putenv(const_cast<char*>(setting.c_str()));
        }
        // A write end of the input pipe left open in the child would keep it from ever seeing end
        // of file on its own input.
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    // The parent's copies of the write ends must go, or the reads below would never reach end of
    // file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    if (options.stdout_closed) {
        close(out_pipe[0]);
        out_open = false;
    }
    while (out_open || err_open || in_fd >= 0) {
        pollfd fds[3];
        int nfds = 0;
        if (out_open)
            fds[nfds++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[nfds++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0)
            fds[nfds++] = {in_fd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(nfds), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < nfds; ++i) {
            // A hang-up without data also passes this check, and the read then returns 0, which
            // marks the stream finished.
            if (fds[i].revents == 0)
                continue;
            char buf[65536];
            if (fds[i].fd == in_fd) {
                const ssize_t w = write(in_fd, input.data() + written,
                                        std::min<std::size_t>(65536, input.size() - written));
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // Closing the pipe gives the child its end of file; a failed write, as when the
                // child has stopped reading, ends the feeding without failing the run.
                if (w < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
            } else {
                const ssize_t r = read(fds[i].fd, buf, sizeof buf);
                if (r <= 0) {
                    if (fds[i].fd == out_pipe[0])
                        out_open = false;
                    else
                        err_open = false;
                } else {
                    (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, r);
                }
            }
        }
    }
    if (!options.stdout_closed) {
        close(out_pipe[0]);
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace testsupport
