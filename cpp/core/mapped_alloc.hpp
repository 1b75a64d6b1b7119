// An allocator for large temporary arrays (snapshots of data with millions
// of entries): blocks from 1 MiB up are mapped pages of their own, given back
// to the system when freed. From the C library's heap such a block may stay
// with the process after it is freed, and the generator's peak memory would
// then count it again beside the program text made after it. A block of
// large-page size or more is mapped in whole large pages and asks for them
// (large_pages_for): a fault each instead of one a 4 KiB page, for arrays
// that are written whole.
#pragma once

#include "core/text_buf.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace zemlo {

template <typename T> struct MappedAllocator {
    using value_type = T;
    static constexpr std::size_t kMapped = std::size_t{1} << 20;

    MappedAllocator() = default;
    template <typename U> MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        void* p = nullptr;
        if (bytes >= kMapped) {
            const std::size_t mapped = mapped_size(bytes);
            p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            large_pages_for(p, mapped);
        } else {
            p = std::malloc(bytes ? bytes : 1);
            if (!p)
                throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kMapped)
            munmap(p, mapped_size(bytes));
        else
            std::free(p);
    }
    template <typename U> bool operator==(const MappedAllocator<U>&) const noexcept { return true; }

  private:
    // Whole large pages from their size on (the system then also places
    // the mapping at a large page's boundary); the pages past `bytes` are
    // never written and cost nothing.
    static std::size_t mapped_size(std::size_t bytes) {
        constexpr std::size_t kLargePage = std::size_t{2} << 20;
        if (bytes < kLargePagesFrom || bytes > static_cast<std::size_t>(-1) - kLargePage)
            return bytes;
        return (bytes + kLargePage - 1) & ~(kLargePage - 1);
    }
};

} // namespace zemlo
