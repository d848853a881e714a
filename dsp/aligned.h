// An allocator for buffers that start on a 64-byte boundary: a cache line, and one 512-bit
// register, so that no vector load or store of the transform straddles two lines.
#pragma once

#include <cstddef>
#include <new>

namespace fsk {

template <typename T>
struct CacheAligned {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheAligned() = default;
    template <typename U>
    CacheAligned(const CacheAligned<U>&) noexcept {}

    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }

    template <typename U>
    bool operator==(const CacheAligned<U>&) const noexcept {
        return true;
    }
};

}  // namespace fsk
