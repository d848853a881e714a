// The sample ring: constant-time put/get with overwrite of the oldest sample when full.
#include "dsp/sample_ring.h"

#include <algorithm>
#include <cstring>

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

void SampleRing::put(const int16_t* samples, std::size_t count) {
    if (count == 0) {
        return;
    }
    const std::size_t held = size();
    const std::size_t end = (head + count % capacity) % capacity;
    // Of more samples than fit, only the last `capacity` survive, at the slots they would
    // have been written to one by one.
    if (count > capacity) {
        samples += count - capacity;
        count = capacity;
    }
    const std::size_t at = (end + capacity - count) % capacity;
    const std::size_t first = std::min(count, capacity - at);
    std::memcpy(&buf[at], samples, first * sizeof(int16_t));
    std::memcpy(&buf[0], samples + first, (count - first) * sizeof(int16_t));
    head = end;
    if (held + count >= capacity) {
        tail = head;
        full = true;
    }
}

std::size_t SampleRing::take(int16_t* out, std::size_t count) {
    count = std::min(count, size());
    const std::size_t first = std::min(count, capacity - tail);
    std::memcpy(out, &buf[tail], first * sizeof(int16_t));
    std::memcpy(out + first, &buf[0], (count - first) * sizeof(int16_t));
    return discard(count);
}

std::size_t SampleRing::discard(std::size_t count) {
    count = std::min(count, size());
    if (count > 0) {
        tail = (tail + count) % capacity;
        full = false;
    }
    return count;
}

}  // namespace fsk
