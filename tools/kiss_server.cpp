// The KISS-over-TCP server: listening, accepting, bounded buffers and non-blocking sends.
#include "tools/kiss_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace fsktools {

namespace {

// Serves frames to TCP clients from a single thread of control, without threads of its own. send()
// appends the escaped frame to each client's buffer, and round() does the socket work for send(),
// serve(), waitReadable() and close(): one poll, then reading, writing and accepting. Bytes a
// socket does not take stay in the client's buffer for a later round, so the caller has to keep
// calling. listen() comes first, as clients are accepted only through its socket.
constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;

}  // namespace

std::vector<uint8_t> kissFrame(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out{kFend, 0x00};
    for (uint8_t b : frame) {
        // Escaping keeps 0xC0 out of the body, so it can only mark a frame's ends. The frame C0 01
        // DB goes out as C0 00 DB DC 01 DB DD C0.
        if (b == kFend) {
            out.insert(out.end(), {kFesc, kTfend});
        } else if (b == kFesc) {
            out.insert(out.end(), {kFesc, kTfesc});
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kFend);
    return out;
}

KissServer::~KissServer() {
    // A timeout of 0 means no waiting: bytes still in the buffers are given up.
    close(0);
}

bool KissServer::listen(const std::string& where, std::string& error) {
    std::string host = "127.0.0.1", service = where;
    // Splits at the last colon, as an IPv6 host has colons of its own: "[::1]:8001" gives "[::1]"
    // and "8001", and the brackets are then removed.
    if (const auto colon = where.rfind(':'); colon != std::string::npos) {
        host = where.substr(0, colon);
        service = where.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
    }
    // Limiting the length to five digits before std::stoul keeps it from throwing on a huge
    // number; 99999 then fails the range check.
    const bool numeric = !service.empty() && service.size() <= 5 &&
                         service.find_first_not_of("0123456789") == std::string::npos;
    if (!numeric || std::stoul(service) > 65535 || host.empty()) {
        error = "'" + where + "': expected [HOST:]PORT, PORT from 0 to 65535";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "'" + where + "': " + ::gai_strerror(rc);
        return false;
    }
    std::string cause = "no address";
    // Tries the addresses in turn and keeps the first that can be bound and listened on. `cause`
    // holds the latest failure, for the message if none works.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            cause = std::strerror(errno);
            continue;
        }
        // Lets a restarted program bind the port while old connections to it linger in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
            cause = std::strerror(errno);
            ::close(fd);
            continue;
        }
        // Asks the socket for its address, because with port 0 the system has only now chosen the
        // real port.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        char text[INET6_ADDRSTRLEN] = "";
        if (bound.ss_family == AF_INET6) {
            const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&bound);
            ::inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
            port_ = ntohs(s6->sin6_port);
            address_ = std::string("[") + text + "]:" + std::to_string(port_);
        } else {
            const auto* s4 = reinterpret_cast<const sockaddr_in*>(&bound);
            ::inet_ntop(AF_INET, &s4->sin_addr, text, sizeof text);
            port_ = ntohs(s4->sin_port);
            address_ = std::string(text) + ":" + std::to_string(port_);
        }
        listen_fd_ = fd;
        break;
    }
    ::freeaddrinfo(found);
    if (listen_fd_ < 0) {
        error = "cannot listen on '" + where + "': " + cause;
        return false;
    }
    return true;
}

// Erasing moves the later clients down one place, so loops that may drop clients run from the last
// to the first.
void KissServer::drop(std::size_t i) {
    ::close(clients_[i].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
}

void KissServer::send(const std::vector<uint8_t>& frame) {
    const std::vector<uint8_t> kiss = kissFrame(frame);
    for (std::size_t i = clients_.size(); i-- > 0;) {
        auto& pending = clients_[i].pending;
        // Checked before anything is added, so a frame is queued whole or the client is dropped.
        if (pending.size() + kiss.size() > kMaxBufferedBytes) {
            ++dropped_;
            drop(i);
            continue;
        }
        pending.insert(pending.end(), kiss.begin(), kiss.end());
    }
    round(0, -1);
}

// The poll list holds the listening socket, the clients in order, then `extra`; the code after the
// poll finds its slots by that order.
bool KissServer::round(int timeout_ms, int extra) {
    std::vector<pollfd> fds;
    if (listen_fd_ >= 0) {
        fds.push_back({listen_fd_, POLLIN, 0});
    }
    for (const auto& c : clients_) {
        // Asks for POLLOUT only when bytes wait; an idle socket is nearly always writable and
        // would end every poll at once.
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.pending.empty() ? 0 : POLLOUT)), 0});
    }
    if (extra >= 0) {
        fds.push_back({extra, POLLIN, 0});
    }
    if (fds.empty()) {
        return false;
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        return false;  // EINTR: the caller comes round again
    }
    const std::size_t first_client = listen_fd_ >= 0 ? 1 : 0;
    // The clients first, from the last, so that dropping one leaves the others' slots alone.
    for (std::size_t i = clients_.size(); i-- > 0;) {
        const short ev = fds[first_client + i].revents;
        Client& c = clients_[i];
        bool gone = (ev & (POLLERR | POLLNVAL)) != 0;
        if (!gone && (ev & (POLLIN | POLLHUP))) {
            uint8_t scratch[4096];
            // What arrives is thrown away; reading serves to notice the end of the stream (0) or a
            // real error. Anything beyond 4096 bytes makes the next poll return again.
            const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
            gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        if (!gone && !c.pending.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
            // SIGPIPE, which by default ends the process. A partial send removes only the bytes
            // taken.
            const ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.pending.erase(c.pending.begin(), c.pending.begin() + n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                gone = true;
            }
        }
        if (gone) {
            drop(i);
        }
    }
    if (listen_fd_ >= 0 && (fds[0].revents & POLLIN)) {
        // Accepts until the non-blocking call fails, normally because the queue is empty. This
        // follows the client loop because new clients have no slot in `fds`.
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            clients_.push_back({fd, {}});
        }
    }
    // Any event counts, including hang-up or error, so waitReadable() does not wait forever on a
    // finished descriptor.
    return extra >= 0 && fds.back().revents != 0;
}

void KissServer::serve(int timeout_ms) {
    round(timeout_ms, -1);
}

void KissServer::waitReadable(int fd) {
    // Activity of the clients alone also ends a round, hence the loop.
    while (!round(-1, fd)) {
    }
}

void KissServer::close(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool pending = false;
        for (const auto& c : clients_) {
            pending = pending || !c.pending.empty();
        }
        // Worked out anew each time, so that many short rounds together still keep to the one
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!pending || left <= 0) {
            break;
        }
        round(static_cast<int>(left), -1);
    }
    for (std::size_t i = clients_.size(); i-- > 0;) {
        // Ends the stream before closing, so that a client reads every byte and then the end.
        // What it sent is read first: closing on unread bytes would reset the connection.
        ::shutdown(clients_[i].fd, SHUT_WR);
        uint8_t scratch[4096];
        // The sockets are non-blocking, so this stops once nothing more is waiting.
        while (::recv(clients_[i].fd, scratch, sizeof scratch, 0) > 0) {
        }
        drop(i);
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        // Marks the socket as closed, so that the destructor's close() does not close the same
        // number again after an explicit call.
        listen_fd_ = -1;
    }
}

}  // namespace fsktools
