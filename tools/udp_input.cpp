// UDP input of fskrx: binding, receiving a datagram at a time and counting what was lost.
#include "tools/udp_input.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/stop_signal.h"
#include "tools/stream_io.h"

namespace fskrx {
namespace {

// The largest UDP payload (IPv4's 65507, IPv6's 65527) fits, so no datagram is truncated.
constexpr std::size_t kDatagramMax = 65536;
// Queued datagrams read after a stop signal, at most (a sender faster than fskrx would never
// let the queue run empty).
constexpr uint64_t kDrainMax = 4096;

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Splits and checks the address, binds the first resolved address that works, then asks the socket
// for its real name. fail() is called only while fd_ is -1: a constructor that throws never runs
// the destructor, so an open descriptor would leak.
UdpInput::UdpInput(const std::string& where, int rate) : buffer_(kDatagramMax) {
    std::string host = "127.0.0.1", port = where;
    // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:7355" gives
    // "[::1]" and "7355", and the brackets are then stripped for getaddrinfo().
    if (const auto colon = where.rfind(':'); colon != std::string::npos) {
        host = where.substr(0, colon);
        port = where.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
    }
    auto fail = [&](const std::string& cause, int status) {
        throw InputError("--udp " + where + ": " + cause, status);
    };
    // The order matters: std::stoi() throws on an empty or non-numeric word and on overflow, so it
    // runs only on one to five digits. 70000 gets that far and is refused by the range.
    if (port.empty() || host.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        port.size() > 5 || std::stoi(port) > 65535) {
        fail("expected [HOST:]PORT with a port from 0 to 65535", kStatusUsage);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int r = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); r != 0) {
        fail(std::string("no such host: ") + ::gai_strerror(r), kStatusUsage);
    }
    std::string error = "no address";
    // Ends at the first address bound, since fd_ is then no longer negative; otherwise `error`
    // keeps the cause of the last failure.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            error = std::strerror(errno);
            continue;
        }
        const int on = 1;
        // Where it exists (Linux), each datagram carries the count of those dropped so far.
#ifdef SO_RXQ_OVFL
        ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
        if (::bind(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            // Taken before close(), which may change errno.
            error = std::strerror(errno);
            ::close(fd_);
            // Back to -1, so that the loop tries the next address and the check after it sees the
            // failure.
            fd_ = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        fail("cannot listen there: " + error, kStatusInput);
    }
    // Read back from the socket because port 0 lets the system choose; the name then shows the
    // port actually bound.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    }
    const bool v6 = bound.ss_family == AF_INET6;
    name_ = std::string("UDP ") + (v6 ? "[" : "") + name + (v6 ? "]:" : ":") + service;
    info_ = {rate, 1, "raw signed 16-bit little-endian mono datagrams"};
}

UdpInput::~UdpInput() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Loops until a datagram is stored, the input is stopped or, without waiting, the queue is empty.
// It overwrites pending_, so read() calls it only once all of pending_ has been taken.
bool UdpInput::receive(bool wait) {
    for (;;) {
        if (wait) {
            // poll() ignores a negative descriptor, so a stopDescriptor() of -1 leaves just the
            // socket to wait for.
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopDescriptor(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;  // the stop descriptor tells whether it was a stop
                }
                throw InputError(name_ + ": " + std::strerror(errno), kStatusInput);
            }
            // The stop wins even when a datagram is ready too; read() then fetches that one while
            // draining.
            if (fds[1].revents != 0) {
                return false;
            }
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        iovec iov{buffer_.data(), buffer_.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, wait ? 0 : MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait) {
                    return false;
                }
                continue;
            }
            throw InputError(name_ + ": " + std::strerror(errno), kStatusInput);
        }
#ifdef SO_RXQ_OVFL
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                uint32_t dropped = 0;
                std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                // Assigned, not added, as the system's count is already a running total: 3 and
                // later 5 means 5 dropped, not 8.
                counts_.dropped = dropped;  // since the socket was opened
            }
        }
#endif
        const auto bytes = static_cast<std::size_t>(n);
        ++counts_.datagrams;
        counts_.odd += bytes % 2;
        counts_.truncated += (msg.msg_flags & MSG_TRUNC) != 0;
        // Rounds down: 5 bytes give 2 samples and count as odd. An empty datagram gives none but
        // still returns true, and read() goes on to the next.
        pending_.resize(bytes / 2);
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            pending_[i] = fsktools::fromLittleEndian(buffer_.data() + 2 * i);
        }
        taken_ = 0;
        counts_.samples += pending_.size();
        return true;
    }
}

// Fills `out` across datagram borders: with `max` 480 and datagrams of 320 samples, it copies 320,
// then 160, and leaves 160 for the next call. It returns fewer than `max` only after a stop.
std::size_t UdpInput::read(int16_t* out, std::size_t max) {
    std::size_t got = 0;
    while (got < max) {
        if (taken_ == pending_.size()) {
            // Once set, draining_ stays set, so no later call waits again.
            draining_ = draining_ || stopSignal() != 0;
            if (draining_) {
                // drained_ is a member, so the limit holds over all calls after the stop, not for
                // each one.
                if (drained_ >= kDrainMax || !receive(false)) {
                    break;
                }
                ++drained_;
            } else if (!receive(true)) {
                // The loop goes round once more and now reads the queue without waiting.
                draining_ = true;  // stopped while waiting
            }
            continue;
        }
        const std::size_t n = std::min(max - got, pending_.size() - taken_);
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out + got);
        taken_ += n;
        got += n;
    }
    return got;
}

std::string UdpInput::summary() const {
    std::string s = name_ + ": " + plural(counts_.datagrams, "datagram", "datagrams") + ", " +
                    plural(counts_.samples, "sample", "samples") + "; " +
                    plural(counts_.odd, "datagram", "datagrams") +
                    " of odd length (the last byte dropped), " +
                    plural(counts_.dropped, "datagram", "datagrams") +
                    " dropped by the system (fskrx read too late)";
    // Mentioned only when it happened, unlike the odd and dropped counts, which are shown even
    // when 0.
    if (counts_.truncated > 0) {
        s += ", " + plural(counts_.truncated, "datagram", "datagrams") + " truncated";
    }
    return s + "; datagrams lost on the way are not seen";
}

}  // namespace fskrx
