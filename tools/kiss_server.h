// A KISS server over TCP: every frame handed to it goes to every connected client as a KISS
// data frame (FEND 0xC0, the command byte 0x00 for data on port 0, the frame with 0xC0 sent
// as 0xDB 0xDC and 0xDB as 0xDB 0xDD, FEND), as packet radio programs expect of a TNC.
//
// The server never blocks its caller: every socket is non-blocking, and what a client has not
// taken yet waits in a buffer of at most kMaxBufferedBytes; a client that falls further
// behind is dropped (and counted) rather than holding up the decoder. Clients may connect and
// disconnect at any time; what they send is read and discarded. Only the calls below do
// anything: the caller calls serve() or waitReadable() often enough to accept clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fsktools {

// The KISS data frame for `frame` on port 0.
std::vector<uint8_t> kissFrame(const std::vector<uint8_t>& frame);

class KissServer {
  public:
    static constexpr std::size_t kMaxBufferedBytes = 1 << 20;

    KissServer() = default;
    KissServer(const KissServer&) = delete;
    KissServer& operator=(const KissServer&) = delete;
    ~KissServer();

    // Listens on "[HOST:]PORT" (HOST a numeric address or a name, IPv6 in brackets; the
    // loopback 127.0.0.1 when absent; PORT 0 picks a free port). False with a message naming
    // the address and the cause.
    bool listen(const std::string& where, std::string& error);
    // The address listened on, as HOST:PORT with the port chosen.
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

    // Queues the KISS frame of `frame` for every client and sends what the sockets take now.
    void send(const std::vector<uint8_t>& frame);
    // Accepts waiting clients, reads and discards what they sent, sends what they can take;
    // waits up to timeout_ms for something to happen (0: not at all).
    void serve(int timeout_ms = 0);
    // Serves the clients until `fd` is readable (or at its end or in error).
    void waitReadable(int fd);
    // Serves the clients until every buffer is empty or timeout_ms have passed, then closes
    // every connection and the listening socket.
    void close(int timeout_ms);

    std::size_t clients() const { return clients_.size(); }
    uint64_t dropped() const { return dropped_; }  // clients dropped for falling behind

  private:
    struct Client {
        int fd = -1;
        std::vector<uint8_t> pending;
    };
    // One round of poll on the listening socket, the clients and `extra` (-1: none); returns
    // whether `extra` became readable.
    bool round(int timeout_ms, int extra);
    void drop(std::size_t i);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::string address_;
    std::vector<Client> clients_;
    uint64_t dropped_ = 0;
};

}  // namespace fsktools
