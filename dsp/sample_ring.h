// Fixed-capacity FIFO of 16-bit samples between the block reads and the frame assembly.
// Writing never fails (a full ring drops its oldest sample); reading an empty ring yields 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fsk {

class SampleRing {
  public:
    explicit SampleRing(std::size_t capacity);

    void put(int16_t sample);
    // Returns 0 and leaves the ring untouched when it is empty.
    int16_t get();
    std::size_t size() const;

    // The same as put() of each sample in turn, in at most two copies.
    void put(const int16_t* samples, std::size_t count);
    // The same as `count` get() calls: returns how many samples were held and copied to `out`
    // (the rest of the calls would have found the ring empty).
    std::size_t take(int16_t* out, std::size_t count);
    // The next `count` samples where they lie in one piece of the buffer, to be read in place
    // before discard(count); null when fewer are held or they wrap around its end.
    const int16_t* contiguous(std::size_t count) const {
        return count <= size() && tail + count <= capacity ? &buf[tail] : nullptr;
    }
    // The same as `count` get() calls whose samples are dropped; returns how many were held.
    std::size_t discard(std::size_t count);
    bool empty() const { return !full && head == tail; }

    // Fields are public so that tests can check the index invariants directly.
    std::unique_ptr<int16_t[]> buf;
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t capacity;
    bool full = false;
};

}  // namespace fsk
