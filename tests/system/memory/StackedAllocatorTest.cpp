// Tests of the tagged allocator: the block layout, the flag table, the handler stack and its chains,
// the global operators and the fatal stops. Anything that changes the process-wide stack runs in a
// child process (EXPECT_EXIT / EXPECT_DEATH).
#include "system/memory/StackedAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Tarnvale {
namespace {

// Checks the half-open range from `from` up to but not including `to`; an empty range passes,
// which blocks of size 0 rely on.
bool AllBytes(const void* block, std::uint32_t from, std::uint32_t to, unsigned char value) {
    for (std::uint32_t i = from; i < to; ++i) {
        if (static_cast<const unsigned char*>(block)[i] != value)
            return false;
    }
    return true;
}

// Keeps the compiler from removing new/delete pairs whose result is otherwise unused.
void* volatile g_sink;

// A size beyond 32 bits, or the largest size where sizes have 32 bits: either is more than the heap gives.
constexpr uint64_t kFourGiB = uint64_t(1) << 32;
constexpr std::size_t SizeOrLargest(uint64_t size)
{
    // The minimum is taken in 64 bits, before the cast. Where sizes have 32 bits, casting 4 GiB
    // directly would give 0, a request the heap can meet.
    return std::size_t(std::min<uint64_t>(size, SIZE_MAX));
}

// The sizes lie on both sides of the 16-byte step, and the size reported must be the one asked
// for, not a rounded one.
TEST(StackedAllocator, BlocksKeepTheRequestedSize) {
    for (std::uint32_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 1u << 20}) {
        void* block = Memory::Allocate(size, 0, __FILE__, __LINE__, "test");
        EXPECT_EQ(Memory::GetSize(block), size);
        Memory::Free(block, 0, __FILE__, __LINE__, "test");
    }
    // Empty blocks are real blocks with addresses of their own, and each must be freed. Null
    // counts as size 0, and freeing it does nothing.
    void* a = Memory::AllocateDefault(0);
    void* b = Memory::AllocateDefault(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(Memory::GetSize(a), 0u);
    Memory::FreeDefault(a);
    Memory::FreeWithSource(__FILE__, __LINE__, b);
    EXPECT_EQ(Memory::GetSize(nullptr), 0u);
    Memory::Free(nullptr, 0, __FILE__, __LINE__, "null");
    Memory::FreeDefault(nullptr);
}

TEST(StackedAllocator, EveryBlockIsSixteenByteAligned) {
    // All 80 blocks are held at once, so the check sees 80 different addresses rather than one
    // that is reused.
    std::vector<void*> blocks;
    for (std::uint32_t size = 0; size < 80; ++size)
        blocks.push_back(Memory::Allocate(size, 0, __FILE__, __LINE__, "align"));
    for (void* block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        if (Memory::GetSize(block) >= sizeof(long double))
            *static_cast<long double*>(block) = 1.5L; // UBSan checks the alignment of this store
    }
    // Taken by reference, since Reallocate may move the block and the old pointer is then invalid.
    for (void*& block : blocks) {
        // 33 is two steps of 16 and one byte, so the new size also differs from the old one in its
        // remainder.
        block = Memory::Reallocate(block, Memory::GetSize(block) + 33, 0, __FILE__, __LINE__, "align");
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        Memory::FreeDefault(block);
    }
    auto* wide = new long double[3]{1.0L, 2.0L, 3.0L};
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 16, 0u);
    delete[] wide;
}

struct FlagCase {
    std::uint32_t flags;
    int added; // the value of added bytes, -1 when the flags leave them alone
};

// Zero wins when both fills are asked for, and the global-operator flag changes nothing about the
// fill.
const FlagCase kFlagTable[] = {
    {0x0, -1}, {Memory::kFlagZero, 0x00}, {Memory::kFlagDebugFill, 0xDD},
    {Memory::kFlagZero | Memory::kFlagDebugFill, 0x00}, {Memory::kFlagGlobalOperator, -1},
    {Memory::kFlagDebugFill | Memory::kFlagGlobalOperator, 0xDD},
};

TEST(StackedAllocator, FlagsFillNewBytes) {
    for (const FlagCase& c : kFlagTable) {
        // Without a fill flag the new bytes are indeterminate, so there is nothing to compare.
        if (c.added < 0)
            continue;
        auto* block = static_cast<unsigned char*>(Memory::Allocate(100, c.flags, __FILE__, __LINE__, "flags"));
        EXPECT_TRUE(AllBytes(block, 0, 100, static_cast<unsigned char>(c.added))) << c.flags;
        // 0x5A differs from both fill values, so kept bytes can be told from added ones after the
        // block grows.
        std::memset(block, 0x5A, 100);
        // Growing from 100 to 300 must keep bytes 0 to 99 and fill only 100 to 299. Shrinking to
        // 50 afterwards must keep what remains.
        block = static_cast<unsigned char*>(Memory::Reallocate(block, 300, c.flags, __FILE__, __LINE__, "flags"));
        EXPECT_EQ(Memory::GetSize(block), 300u);
        EXPECT_TRUE(AllBytes(block, 0, 100, 0x5A)) << c.flags;
        EXPECT_TRUE(AllBytes(block, 100, 300, static_cast<unsigned char>(c.added))) << c.flags;
        block = static_cast<unsigned char*>(Memory::Reallocate(block, 50, c.flags, __FILE__, __LINE__, "flags"));
        EXPECT_EQ(Memory::GetSize(block), 50u);
        EXPECT_TRUE(AllBytes(block, 0, 50, 0x5A)) << c.flags;
        Memory::Free(block, c.flags, __FILE__, __LINE__, "flags");
    }
}

// Null acts as an empty old block, so all 40 bytes count as added and the zero flag covers them.
TEST(StackedAllocator, ReallocateOfNullAllocates) {
    void* block = Memory::Reallocate(nullptr, 40, Memory::kFlagZero, __FILE__, __LINE__, "null");
    EXPECT_EQ(Memory::GetSize(block), 40u);
    EXPECT_TRUE(AllBytes(block, 0, 40, 0));
    Memory::FreeDefault(block);
}

TEST(StackedAllocator, FillAndCopy) {
    char buffer[16] = "abcdefghijklmno";
    // The eight bytes abcdefgh land at offset 2, in front of the untouched klmno. A plain forward
    // byte loop would read bytes it had already overwritten and repeat "ab".
    Memory::Copy(buffer + 2, buffer, 8); // overlapping: as memmove
    EXPECT_STREQ(buffer, "ababcdefghklmno");
    char other[16];
    Memory::Copy(other, buffer, sizeof other);
    EXPECT_STREQ(other, "ababcdefghklmno");
    // The count comes before the value, the reverse of memset.
    Memory::Fill(buffer, 4, 'z');
    EXPECT_STREQ(buffer, "zzzzcdefghklmno");
}

TEST(StackedAllocatorConcurrency, ThreadsAllocateAndFreeTogether) {
    std::vector<std::thread> threads;
    // One element per thread, so the counters need no lock; they are read only after every thread
    // has been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 0 to 499. Thread 0 starts with 0, where doubling also gives 0 and
                // the fill checks see empty ranges.
                std::uint32_t size = static_cast<std::uint32_t>((i * 37 + t) % 500);
                auto* block = static_cast<unsigned char*>(
                    Memory::Allocate(size, Memory::kFlagZero, __FILE__, __LINE__, "thread"));
                if (!AllBytes(block, 0, size, 0) || Memory::GetSize(block) != size)
                    ++failures[t];
                // Marks the block with the thread's number, so a block handed to two threads at
                // once would show foreign bytes in the check after Reallocate.
                std::memset(block, t, size);
                block = static_cast<unsigned char*>(
                    Memory::Reallocate(block, size * 2, Memory::kFlagDebugFill, __FILE__, __LINE__, "thread"));
                if (!AllBytes(block, 0, size, static_cast<unsigned char>(t)) || !AllBytes(block, size, size * 2, 0xDD))
                    ++failures[t];
                Memory::Free(block, Memory::kFlagDebugFill, __FILE__, __LINE__, "thread");
                // Brings in the global operators as well: 100 characters do not fit inside the
                // string object, so its text takes a second block.
                delete new std::string(100, 'x');
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// --- Handler stack (child processes) ----------------------------------------------------------

// A spy that records what passes through it, then passes every request on.
struct Record {
    MemoryOperation operation;
    std::uint32_t flags;
    int line;
    std::string name;
};
// Null switches recording off. The pointer is neither atomic nor locked, so a case that sets it
// must stay on one thread.
std::vector<Record>* g_records;

bool SpyPass(MemoryHandler* handler, MemoryRequest& request) {
    if (g_records != nullptr) {
        std::vector<Record>* records = g_records;
        g_records = nullptr; // the record's own allocation must not be recorded
        // Copying the name into the record may call the global operator new and so enter this
        // function again; that inner call finds null and only passes its request on. A request
        // without a name is stored as an empty string.
        records->push_back({request.operation, request.flags, request.line, request.name ? request.name : ""});
        g_records = records;
    }
    return Memory::PassOn(handler, request);
}

// The first member points to the handler itself and gives its identity. The functions stand in the
// order of the operation numbers: 0 allocate, 1 get size, 2 free, 3 reallocate, 4 shutdown.
constinit const MemoryHandler kSpy = {&kSpy, nullptr, {SpyPass, SpyPass, SpyPass, SpyPass, SpyPass}};

std::string Describe(const std::vector<Record>& records) {
    std::string text;
    for (const Record& r : records) {
        char line[128];
        std::snprintf(line, sizeof line, "op%d flags=0x%x line=%d name=%s\n", static_cast<int>(r.operation),
                      r.flags, r.line, r.name.c_str());
        text += line;
    }
    return text;
}

TEST(StackedAllocatorDeathTest, GlobalOperatorsArriveTaggedWithFlag0x80) {
    EXPECT_EXIT(
        {
            Memory::PushHandler(&kSpy);
            std::vector<Record> records;
            records.reserve(16);
            g_records = &records;
            int* one = new int(5);
            g_sink = one;
            delete one;
            int* many = new int[4];
            g_sink = many;
            delete[] many;
            auto* tagged = new (Memory::kFlagZero, "caller.cpp", 7, "tagged") int;
            g_sink = tagged;
            operator delete(tagged, Memory::kFlagDebugFill, "caller.cpp", 8, "untagged");
            g_records = nullptr;
            std::fputs(Describe(records).c_str(), stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "op0 flags=0x80 line=137 name=new\n"
        "op2 flags=0x80 line=141 name=delete\n"
        "op0 flags=0x80 line=145 name=new\\[\\]\n"
        "op2 flags=0x80 line=149 name=delete\\[\\]\n"
        "op0 flags=0x81 line=7 name=tagged\n"
        "op2 flags=0x84 line=8 name=untagged\n"
        // The fill handler below the spy asks for the size of a block freed with debug fill.
        "op1 flags=0x0 line=250 name=\n$");
}

// Handlers that record which template's function ran and with which handler.
std::string g_trace;

// Declared ahead, because TraceRun compares with the addresses of both handlers while their
// definitions in turn need TraceRun.
extern const MemoryHandler kTraceA, kTraceB;

template <char Name>
bool TraceRun(MemoryHandler* handler, MemoryRequest& request) {
    const MemoryHandler* own = Name == 'A' ? &kTraceA : &kTraceB;
    // These appends happen inside a request, so g_trace needs its room reserved beforehand;
    // growing here would allocate and enter the handlers again.
    g_trace += Name;
    g_trace += static_cast<char>('0' + static_cast<int>(request.operation));
    g_trace += handler->identity == own ? "" : "^"; // called with the handler above its own
    g_trace += ' ';
    return Memory::PassOn(handler, request);
}

constinit const MemoryHandler kTraceA = {
    &kTraceA, nullptr, {TraceRun<'A'>, TraceRun<'A'>, TraceRun<'A'>, TraceRun<'A'>, TraceRun<'A'>}};
// Provides only allocate and free. For the empty places the function of the handler below runs,
// but is given this handler, which the trace shows as "^".
constinit const MemoryHandler kTraceB = {&kTraceB, nullptr, {TraceRun<'B'>, nullptr, TraceRun<'B'>, nullptr, nullptr}};

// The handler pushed last runs first, so an allocation gives "B0 A0". A size request gives only
// "A1^": A's function must not run a second time when the request is passed on. Building `trace`
// may itself allocate and add entries, so g_trace is cleared before each request under test.
TEST(StackedAllocatorDeathTest, EachProvidingFunctionRunsOncePerRequestInStackOrder) {
    EXPECT_EXIT(
        {
            g_trace.reserve(256);
            Memory::PushHandler(&kTraceA);
            Memory::PushHandler(&kTraceB);
            std::string trace;
            g_trace.clear();
            void* block = Memory::Allocate(8, 0, __FILE__, __LINE__, "a");
            trace += "alloc: " + g_trace + "\n";
            g_trace.clear();
            Memory::GetSize(block);
            trace += "size: " + g_trace + "\n";
            g_trace.clear();
            block = Memory::Reallocate(block, 16, 0, __FILE__, __LINE__, "r");
            trace += "realloc: " + g_trace + "\n";
            g_trace.clear();
            Memory::Free(block, 0, __FILE__, __LINE__, "f");
            trace += "free: " + g_trace + "\n";
            g_trace.clear();
            Memory::Shutdown(); // from here on nothing may allocate
            std::fputs(trace.c_str(), stderr);
            std::fprintf(stderr, "shutdown: %s\n", g_trace.c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "alloc: B0 A0 \nsize: A1\\^ \nrealloc: A3\\^ \nfree: B2 A2 \nshutdown: A4\\^ \n$");
}

// The block is allocated before the push, since afterwards every request fails. The patterns are
// anchored at both ends, so the message must be the whole error output.
TEST(StackedAllocatorDeathTest, AFailingHandlerStopsTheProcess) {
    static constexpr auto fail = [](MemoryHandler*, MemoryRequest&) { return false; };
    static constinit const MemoryHandler kFail = {&kFail, nullptr, {fail, fail, fail, fail, fail}};
    EXPECT_DEATH(
        {
            void* block = Memory::AllocateDefault(4);
            Memory::PushHandler(&kFail);
            Memory::FreeDefault(block); // Free has no failure path
            Memory::AllocateDefault(4);
        },
        "^allocation failed$");
    EXPECT_DEATH(
        {
            void* block = Memory::AllocateDefault(4);
            Memory::PushHandler(&kFail);
            Memory::Reallocate(block, 8, 0, __FILE__, __LINE__, "r");
        },
        "^reallocation failed$");
    EXPECT_DEATH(
        {
            void* block = Memory::AllocateDefault(4);
            Memory::PushHandler(&kFail);
            Memory::GetSize(block);
        },
        "^get size failed$");
}

// 4294967280 plus the 16-byte header is exactly 2^32, one more than 32 bits hold. Reallocating
// null stops with the message of realloc, although it only allocates.
TEST(StackedAllocatorDeathTest, RequestsTooBigForTheHeapStop) {
    EXPECT_DEATH(Memory::AllocateDefault(0xFFFFFFFFu), "^malloc cannot allocate a block this big$");
    EXPECT_DEATH(Memory::AllocateDefault(4294967292u), "^malloc cannot allocate a block this big$");
    // The 16-byte header moves the first size that cannot be met down to 4 GiB - 16.
    EXPECT_DEATH(Memory::AllocateDefault(4294967280u), "^malloc cannot allocate a block this big$");
    EXPECT_DEATH(Memory::Reallocate(nullptr, 0xFFFFFFFFu, 0, __FILE__, __LINE__, "r"),
                 "^realloc cannot allocate a block this big$");
    // The global operators never cut a size to 32 bits.
    EXPECT_DEATH(g_sink = operator new(SizeOrLargest(kFourGiB)), "^malloc cannot allocate a block this big$");
    // Cut to 32 bits this size would be 8 and the request would succeed unnoticed.
    EXPECT_DEATH(g_sink = operator new[](SizeOrLargest(kFourGiB + 8)), "^malloc cannot allocate a block this big$");
    volatile std::size_t largest = SIZE_MAX; // would wrap when the header is added
    EXPECT_DEATH(g_sink = operator new(largest), "^malloc cannot allocate a block this big$");
    // With the header this sum would wrap to 7. The nothrow form stops the process too, instead of
    // returning null.
    EXPECT_DEATH(g_sink = operator new(largest - 8, std::nothrow), "^malloc cannot allocate a block this big$");
}

// "freed" in the output shows that both frees returned, so the stop comes from the allocation
// after them.
TEST(StackedAllocatorDeathTest, AfterShutdownFreeDoesNothingAndAllocationStops) {
    EXPECT_DEATH(
        {
            void* block = Memory::AllocateDefault(4);
            Memory::Shutdown();
            Memory::FreeDefault(block);
            Memory::Free(nullptr, 0, __FILE__, __LINE__, "null");
            std::fputs("freed\n", stderr);
            Memory::AllocateDefault(4);
        },
        "^freed\nallocation failed$");
}

// Both strings are too long to be kept inside their objects, so their texts cross the shutdown as
// well: `before` is read and freed after it, `after` is allocated after it.
TEST(StackedAllocatorDeathTest, GlobalOperatorsOutliveTheShutdown) {
    EXPECT_EXIT(
        {
            auto* before = new std::string(100, 'b');
            Memory::Shutdown();
            auto* after = new std::string(200, 'a');
            bool ok = *before == std::string(100, 'b') && after->size() == 200;
            delete before;
            delete after;
            delete[] new char[3];
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_DEATH(
        {
            Memory::Shutdown();
            g_sink = operator new(SizeOrLargest(kFourGiB));
        },
        "^malloc cannot allocate a block this big$");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Reads a freed block on purpose, which only the runtime's own heap allows. glibc keeps its own links in the
// first bytes of a freed chunk, which the size header occupies, so the caller's bytes stay readable.
TEST(StackedAllocatorDeathTest, DebugFillMarksFreedBlocks) {
    // 0x11 differs from the expected 0xBB, so only the fill can make the check pass. Nothing is
    // allocated between the free and the check, as that could reuse the block.
    EXPECT_EXIT(
        {
            auto* block = static_cast<unsigned char*>(Memory::Allocate(64, 0, __FILE__, __LINE__, "f"));
            std::memset(block, 0x11, 64);
            Memory::Free(block, Memory::kFlagDebugFill, __FILE__, __LINE__, "f");
            std::_Exit(AllBytes(block, 0, 64, 0xBB) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace Tarnvale
