// The sample ring: constant-time put/get with overwrite of the oldest sample when full.
#include "driver/sample_ring.h"

namespace fsk {

// Contents are left uninitialised: every slot is written by put before get can read it.
SampleRing::SampleRing(std::size_t cap) : buf(new int16_t[cap]), capacity(cap) {}

void SampleRing::put(int16_t sample) {
    buf[head] = sample;
    if (full) {
        tail = (tail + 1) % capacity;
    }
    head = (head + 1) % capacity;
    full = head == tail;
}

int16_t SampleRing::get() {
    if (empty()) {
        return 0;
    }
    int16_t sample = buf[tail];
    full = false;
    tail = (tail + 1) % capacity;
    return sample;
}

std::size_t SampleRing::size() const {
    if (full) {
        return capacity;
    }
    return head >= tail ? head - tail : capacity + head - tail;
}

}  // namespace fsk
