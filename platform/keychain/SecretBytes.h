// SecretBytes: a byte vector that wipes every buffer it gives back, so key
// material and passwords do not linger in freed memory.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace OM {

template <typename T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <typename U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, std::size_t count) noexcept
    {
        OPENSSL_cleanse(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }
    template <typename U>
    bool operator==(const CleansingAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const CleansingAllocator<U>&) const noexcept
    {
        return false;
    }
};

using SecretBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

} // namespace OM
