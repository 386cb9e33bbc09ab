// Sector-sized zlib compression and decompression take nothing from the heap once the thread's
// scratch arena exists. The count comes from replacing the C allocator of glibc in this test binary,
// so it is left out where a sanitizer owns the allocator, and on Windows.
#include "packages/ruzak/codec/System_KComp.h"

#include "ruzak/codec/CodecTestUtil.h"

#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
#define TARNVALE_COUNT_ALLOCATIONS 1
#endif

#ifdef TARNVALE_COUNT_ALLOCATIONS
#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool tCounting = false;
std::atomic<size_t> gAllocations{0};

void Count()
{
    if (tCounting)
        ++gAllocations;
}
} // namespace

extern "C" void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    Count();
    return __libc_realloc(block, size);
}

extern "C" void free(void* block)
{
    __libc_free(block);
}
#endif

using namespace Tarnvale::Ruzak;
using CodecTest::Bytes;

TEST(CodecAllocation, ZlibSectorsUseOnlyTheArena)
{
#ifndef TARNVALE_COUNT_ALLOCATIONS
    GTEST_SKIP() << "the C allocator cannot be replaced here";
#else
    constexpr uint32_t kSector = 4096;
    Bytes sector = CodecTest::MixedBytes(kSector, 5);
    Bytes packed(kSector);
    Bytes back(kSector);
    const CompressionPair pairs[] = {{kCompressionZlib, 0}, {kCompressionZlib, 1}, {0x22, 2}};
    auto roundTrip = [&] {
        uint32_t size = kSector;
        bool success = false;
        bool ok = System_KComp::Compress(packed.data(), &size, &success, sector.data(), kSector, 3, pairs);
        uint32_t backSize = kSector;
        ok = ok && System_KComp::Decompress(packed.data(), size, back.data(), &backSize);
        return ok && packed[0] != 0 && size < kSector && back == sector;
    };
    ASSERT_TRUE(roundTrip());  // makes the thread's arena
    gAllocations = 0;
    tCounting = true;
    bool ok = true;
    for (int i = 0; i < 10; ++i)
        ok = ok && roundTrip();
    tCounting = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(gAllocations.load(), 0u);

    // A piece larger than the local area needs its scratch from the heap: the count sees it.
    Bytes large = CodecTest::MixedBytes(40000, 6);
    Bytes largeOut(large.size());
    uint32_t size = uint32_t(large.size());
    bool success = false;
    tCounting = true;
    System_KComp::Compress(largeOut.data(), &size, &success, large.data(), uint32_t(large.size()), 3, pairs);
    tCounting = false;
    EXPECT_GT(gAllocations.load(), 0u);
#endif
}
