/*
 * Checks, through glibc's count of mapped bytes, that a large allocation is still mapped after a
 * larger one was freed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/Allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Sanitizers put their own malloc in place of glibc's, so mallinfo2 would not describe these
// blocks.
#define SONAVELL_OWN_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONAVELL_OWN_MALLOC 1
#endif

namespace sonavell {
namespace {

// glibc would serve the 4 MiB block from the heap once a 16 MiB mapped block was freed.
TEST(Allocator, AFreedLargeBlockLeavesLaterLargeBlocksMapped) {
#if !defined(__GLIBC__) || defined(SONAVELL_OWN_MALLOC)
    GTEST_SKIP() << "glibc's own malloc only";
#else
    keepLargeBlocksMapped();
    // volatile keeps the compiler from dropping the malloc and free pair.
    void* volatile big = std::malloc(std::size_t{16} << 20);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 4096);
    std::free(big);
    // Read after the free, so the 16 MiB block is not in the baseline.
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* volatile mid = std::malloc(std::size_t{4} << 20);
    ASSERT_NE(mid, nullptr);
    // At least, not exactly, 4 MiB more: a mapping also holds malloc's header and is rounded up to
    // whole pages.
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + (std::size_t{4} << 20));
    std::free(mid);
#endif
}

}  // namespace
}  // namespace sonavell
