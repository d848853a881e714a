// SIGINT and SIGTERM ending a live input: a flag, a self-pipe for poll(), and the input's
// descriptor swapped for /dev/null, each done with async-signal-safe calls only.
#include "tools/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace fskrx {
namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};
int g_stream = -1;
int g_null = -1;

void onStop(int sig) {
    const int saved = errno;
    if (g_signal == 0) {
        g_signal = sig;
    }
    if (g_stream >= 0 && g_null >= 0) {
        ::dup2(g_null, g_stream);
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void catchStopSignals(int stream) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;  // the signals keep their default action: the program ends, as before
    }
    if (stream >= 0 && g_null < 0) {
        g_null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    g_stream = stream;
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    // No SA_RESTART: a blocking call returns EINTR. SA_RESETHAND: a second signal, when the
    // first did not end the input soon enough for the user, takes its default action.
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

int stopSignal() {
    return g_signal;
}

int stopDescriptor() {
    return g_pipe[0];
}

}  // namespace fskrx
