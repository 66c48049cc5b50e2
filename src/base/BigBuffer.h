#pragma once
// An allocator for whole-file sample buffers. Fresh memory costs a page fault per 4 KiB page touched,
// which on virtual machines can cost more than the arithmetic done on the samples; blocks of 4 MiB and
// more are aligned to 2 MiB and offered to the kernel as huge pages (a hint: nothing changes if it declines).
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace sonavell {

template <class T>
struct BigBufferAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    BigBufferAllocator() = default;
    template <class U>
    BigBufferAllocator(const BigBufferAllocator<U>&) noexcept {}

    static bool big(std::size_t n) { return n * sizeof(T) >= 2 * kHugePage; }

    T* allocate(std::size_t n) {
        if (!big(n)) return static_cast<T*>(::operator new(n * sizeof(T)));
        const std::size_t bytes = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, bytes);
        if (!p) throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (big(n)) {
            std::free(p);
        } else {
            ::operator delete(p);
        }
    }
    template <class U>
    bool operator==(const BigBufferAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using BigVector = std::vector<T, BigBufferAllocator<T>>;

}  // namespace sonavell
