// UDP input of fskrx: signed 16-bit little-endian mono samples in datagrams, as SDR programs
// and packet modems send their audio. Each datagram is taken on its own: a datagram of odd
// length loses its last byte (never half a sample carried into the next one), so a damaged
// datagram never shifts the samples after it.
//
// Plain UDP carries no sequence numbers, so a datagram lost on the way cannot be told from a
// pause of the sender, nor from a sender that sends in bursts; what can be told is counted:
// datagrams of odd length, and datagrams the system dropped because fskrx did not read them in
// time (Linux's SO_RXQ_OVFL count).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fskrx_lib.h"

namespace fskrx {

class UdpInput : public SampleSource {
  public:
    // `where`: "[HOST:]PORT" (an IPv6 host in brackets); HOST defaults to 127.0.0.1, PORT 0
    // takes any free port (name() tells which). Throws InputError (kStatusUsage for a bad
    // address, kStatusInput when it cannot be bound).
    UdpInput(const std::string& where, int rate);
    ~UdpInput() override;
    UdpInput(const UdpInput&) = delete;
    UdpInput& operator=(const UdpInput&) = delete;

    const AudioInfo& info() const override { return info_; }
    const std::string& name() const override { return name_; }
    // Waits for datagrams until `max` samples have come, as a pipe's read waits for bytes,
    // so that the receiver is fed the same blocks as from a pipe. On a stop signal, the
    // datagrams already queued are read, then the input ends.
    std::size_t read(int16_t* out, std::size_t max) override;
    std::string summary() const override;

    struct Counts {
        uint64_t datagrams = 0;
        uint64_t samples = 0;
        uint64_t odd = 0;        // of odd length: the last byte dropped
        uint64_t truncated = 0;  // longer than the buffer (never from a UDP datagram's size)
        uint64_t dropped = 0;    // dropped by the system, its receive buffer full
    };
    const Counts& counts() const { return counts_; }

  private:
    // Receives one datagram into pending_; false when none is waiting (`wait` false) or the
    // input was stopped.
    bool receive(bool wait);

    int fd_ = -1;
    AudioInfo info_;
    std::string name_;
    std::vector<unsigned char> buffer_;
    std::vector<int16_t> pending_;  // samples of the last datagram not yet delivered
    std::size_t taken_ = 0;         // of pending_
    bool draining_ = false;         // stopped: reading what is queued, without waiting
    uint64_t drained_ = 0;          // datagrams read since
    Counts counts_;
};

}  // namespace fskrx
