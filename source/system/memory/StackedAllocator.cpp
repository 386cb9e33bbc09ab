// StackedAllocator.cpp - the allocator front end, the standard handlers and the stack they form.
//
// The block layout as the caller sees it: the address lies kHeaderSize bytes into a runtime-library
// heap block whose first 4 bytes hold the size that was asked for. The header is 16 bytes, not 4, so
// that every block keeps the heap's 16-byte alignment on 64-bit builds.
#include "system/memory/StackedAllocator.h"

#include "system/debug/Debug.h"
#include "system/module/Using.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace Tarnvale::Memory {
namespace {

// The heap entries compare the size with the header included, so the largest block a caller can
// get is 4294967279 bytes: 16 more make 4294967295, just under the limit. One byte more reaches
// 4294967296 and is fatal. This is also why the 32-bit size in the header never loses bits.
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
constexpr std::uint64_t kHeaderSize = 16;
// Callers get the address kHeaderSize past a malloc block, so the header must not be smaller than
// the strictest ordinary alignment.
static_assert(kHeaderSize >= alignof(std::max_align_t));

// Tags of the requests that carry no caller's tag.
constexpr int kLineAllocateDefault = 124;
constexpr int kLineFreeDefault = 162;
constexpr int kLineGetSize = 250;

int Index(MemoryOperation operation) { return static_cast<int>(operation); }

// --- Runtime-library heap ---------------------------------------------------------------------

bool HeapAllocate(MemoryHandler*, MemoryRequest& request) {
    if (request.size >= k4GiB)
        Debug::Fatal("malloc cannot allocate a block this big");
    request.pointer = std::malloc(request.size);
    return request.pointer != nullptr;
}

// The runtime heap has no portable way to ask for a size, so the answer is all ones for "unknown".
// In the standard stack HeaderGetSize answers first and does not pass the request on.
bool HeapGetSize(MemoryHandler*, MemoryRequest& request) {
    request.size = ~std::uint64_t{0};
    return true;
}

bool HeapFree(MemoryHandler*, MemoryRequest& request) {
    // The heap cannot tell the old size; HeaderFree replaces the -1 with the stored one on the way
    // back up.
    request.oldSize = -1;
    std::free(request.pointer);
    return request.pointer != nullptr;
}

bool HeapReallocate(MemoryHandler*, MemoryRequest& request) {
    if (request.size >= k4GiB)
        Debug::Fatal("realloc cannot allocate a block this big");
    request.oldSize = -1;
    // Noted before realloc, which may move the block. When realloc fails, the result is false and
    // the old block still exists.
    request.oldPointer = request.pointer;
    request.pointer = std::realloc(request.pointer, request.size);
    return request.pointer != nullptr;
}

bool HeapShutdown(MemoryHandler*, MemoryRequest&) { return true; }

constexpr MemoryHandler kHeapHandler = {
    &kHeapHandler, nullptr, {HeapAllocate, HeapGetSize, HeapFree, HeapReallocate, HeapShutdown}};

// --- Size header ------------------------------------------------------------------------------

std::uint32_t StoredSize(const void* block) {
    std::uint32_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(block) - kHeaderSize, sizeof size);
    return size;
}

// The heap block is larger by the header; a size that would wrap stays too big for the heap.
std::uint64_t WithHeader(std::uint64_t size) {
    // A request for 0 bytes becomes 16, so neither malloc nor realloc ever sees a zero size from
    // here, and an empty block still has an address of its own. A size within 16 of the 64-bit
    // maximum is pinned to the maximum, which the heap entries refuse, instead of wrapping to a
    // tiny allocation.
    return size > ~std::uint64_t{0} - kHeaderSize ? ~std::uint64_t{0} : size + kHeaderSize;
}

void* WriteHeader(void* heapBlock, std::uint64_t size) {
    auto stored = static_cast<std::uint32_t>(size);
    std::memcpy(heapBlock, &stored, sizeof stored);
    return static_cast<unsigned char*>(heapBlock) + kHeaderSize;
}

bool HeaderAllocate(MemoryHandler* handler, MemoryRequest& request) {
    std::uint64_t size = request.size;
    // The size is raised only for the handlers below and restored afterwards, so that the fill
    // handler above touches the caller's bytes alone.
    request.size = WithHeader(size);
    bool ok = PassOn(handler, request);
    request.size = size;
    if (ok)
        request.pointer = WriteHeader(request.pointer, size);
    return ok;
}

bool HeaderGetSize(MemoryHandler*, MemoryRequest& request) {
    request.size = StoredSize(request.pointer);
    return true;
}

bool HeaderFree(MemoryHandler* handler, MemoryRequest& request) {
    void* block = request.pointer;
    // Read before the request goes down, because the header is gone once the heap has freed the
    // block. The caller's address is put back afterwards for the handlers above.
    std::uint32_t stored = StoredSize(block);
    request.pointer = static_cast<unsigned char*>(block) - kHeaderSize;
    bool ok = PassOn(handler, request);
    request.pointer = block;
    request.oldSize = stored;
    return ok;
}

bool HeaderReallocate(MemoryHandler* handler, MemoryRequest& request) {
    // A null block has no header to read; its old size counts as 0, so FillReallocate treats the
    // whole new block as added bytes.
    std::uint32_t stored = 0;
    if (request.pointer != nullptr) {
        stored = StoredSize(request.pointer);
        request.pointer = static_cast<unsigned char*>(request.pointer) - kHeaderSize;
    }
    std::uint64_t size = request.size;
    request.size = WithHeader(size);
    bool ok = PassOn(handler, request);
    request.size = size;
    request.oldSize = stored;
    // The heap noted its own address; the handlers above expect the caller's, which lies past the
    // header. It stays null when there was no block before.
    if (request.oldPointer != nullptr)
        request.oldPointer = static_cast<unsigned char*>(request.oldPointer) + kHeaderSize;
    // Realloc carries the old header along with the contents, so the new size has to be written
    // over it.
    if (ok)
        request.pointer = WriteHeader(request.pointer, size);
    return ok;
}

constexpr MemoryHandler kSizeHeaderHandler = {
    &kSizeHeaderHandler, nullptr, {HeaderAllocate, HeaderGetSize, HeaderFree, HeaderReallocate, nullptr}};

// --- Fill -------------------------------------------------------------------------------------

void FillByFlags(void* block, std::uint64_t from, std::uint64_t to, std::uint32_t flags) {
    if (to - from >= k4GiB)
        Debug::Fatal("MemFill currently cannot handle a block this big");
    unsigned char* start = static_cast<unsigned char*>(block) + from;
    // Zeroing wins when both flags are set; with neither, the bytes stay as the heap returned
    // them.
    if (flags & kFlagZero)
        std::memset(start, 0, to - from);
    else if (flags & kFlagDebugFill)
        std::memset(start, 0xDD, to - from);
}

bool FillAllocate(MemoryHandler* handler, MemoryRequest& request) {
    if (!PassOn(handler, request))
        return false;
    FillByFlags(request.pointer, 0, request.size, request.flags);
    return true;
}

bool FillFree(MemoryHandler* handler, MemoryRequest& request) {
    // This GetSize is a fresh request that starts at the top of the stack, inside the running
    // Free. It takes the allocator lock a second time on the same thread, which is why that lock
    // is recursive. The overwrite must come before the request goes on, while the block still
    // belongs to us.
    if (request.flags & kFlagDebugFill)
        std::memset(request.pointer, 0xBB, GetSize(request.pointer));
    return PassOn(handler, request);
}

bool FillReallocate(MemoryHandler* handler, MemoryRequest& request) {
    if (!PassOn(handler, request))
        return false;
    // Only growth is filled: from 10 to 16 bytes, bytes 10 to 15 are written and the first 10 keep
    // their contents. Shrinking adds nothing, and an old size of -1 means that the start of the
    // added bytes is unknown.
    if (request.oldSize >= 0 && request.size > static_cast<std::uint64_t>(request.oldSize))
        FillByFlags(request.pointer, static_cast<std::uint64_t>(request.oldSize), request.size, request.flags);
    return true;
}

constexpr MemoryHandler kFillHandler = {
    &kFillHandler, nullptr, {FillAllocate, nullptr, FillFree, FillReallocate, nullptr}};

// --- Lock -------------------------------------------------------------------------------------

// The allocator lock is built on first use inside static storage (building it must not allocate).
// The first caller builds it; the others sleep until it is ready.
alignas(std::recursive_mutex) unsigned char g_lockStorage[sizeof(std::recursive_mutex)];
// Chooses the builder: only the caller that raises it from 0 constructs the mutex.
std::atomic<int> g_lockCallers{0};
std::atomic<bool> g_lockReady{false};

std::recursive_mutex& AllocatorLock() {
    if (!g_lockReady.load(std::memory_order_acquire)) {
        if (g_lockCallers.fetch_add(1, std::memory_order_acq_rel) == 0) {
            ::new (g_lockStorage) std::recursive_mutex;
            // The release store pairs with the acquire loads, so a thread that sees true also sees
            // the finished mutex.
            g_lockReady.store(true, std::memory_order_release);
        } else {
            while (!g_lockReady.load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(g_lockStorage));
}

bool LockRun(MemoryHandler* handler, MemoryRequest& request) {
    // Held until every handler below has returned, so the fill and the header write belong to the
    // same locked step as the heap call.
    std::lock_guard<std::recursive_mutex> hold(AllocatorLock());
    return PassOn(handler, request);
}

bool LockShutdown(MemoryHandler* handler, MemoryRequest& request) {
    // A lock that was never used was never built and must not be destroyed. Clearing both the flag
    // and the counter lets a later first use build it again.
    if (g_lockReady.load(std::memory_order_acquire)) {
        std::launder(reinterpret_cast<std::recursive_mutex*>(g_lockStorage))->~recursive_mutex();
        g_lockReady.store(false, std::memory_order_release);
        g_lockCallers.store(0, std::memory_order_release);
    }
    return PassOn(handler, request);
}

constexpr MemoryHandler kLockHandler = {
    &kLockHandler, nullptr, {LockRun, LockRun, LockRun, LockRun, LockShutdown}};

// --- The stack --------------------------------------------------------------------------------

bool Bootstrap(MemoryHandler* handler, MemoryRequest& request);

// Until the first request the top is this handler, all of whose entries build the standard stack.
constinit MemoryHandler g_bootstrapHandler = {
    &g_bootstrapHandler, nullptr, {Bootstrap, Bootstrap, Bootstrap, Bootstrap, Bootstrap}};
// The one entry point of all requests. It moves from the bootstrap handler to the built stack and,
// in Shutdown, to null, which makes Allocate fatal, Free do nothing and the operators use the
// after-shutdown pair.
std::atomic<MemoryHandler*> g_top{&g_bootstrapHandler};

MemoryHandler* Top() { return g_top.load(std::memory_order_acquire); }

// Takes raw malloc, not the global operators, because those would send a request back into the
// stack that is being built.
void PushOnto(MemoryHandler** top, const MemoryHandler* handlerTemplate) {
    auto* copy = static_cast<MemoryHandler*>(std::malloc(sizeof(MemoryHandler)));
    if (copy == nullptr)
        Debug::Fatal("allocation failed");
    *copy = *handlerTemplate;
    copy->next = *top;
    for (int entry = 0; entry < kMemoryOperationCount; ++entry) {
        if (handlerTemplate->entries[entry] != nullptr)
            continue;
        // Walks down from the new copy, letting each handler take over the entry of the one below,
        // and leaves the bottom empty. Pushing the size header over the heap moves HeapShutdown
        // into the header's slot and clears the heap's. Copying the entry up without clearing it
        // would make a function that passes on run twice, since PassOn would find it again one
        // place lower. Handlers already in the stack are changed by this.
        for (MemoryHandler* h = copy; h != nullptr; h = h->next)
            h->entries[entry] = h->next == nullptr ? nullptr : h->next->entries[entry];
    }
    *top = copy;
}

bool RunOn(MemoryHandler* top, MemoryRequest& request) {
    MemoryFunction function = top == nullptr ? nullptr : top->entries[Index(request.operation)];
    return function != nullptr && function(top, request);
}

bool Run(MemoryRequest& request) { return RunOn(Top(), request); }

// Builds the standard stack aside and publishes it whole, so that a request racing the first one
// never sees a half-built stack.
void BuildStack() {
    static std::atomic<int> state{0}; // 0 not built, 1 building, 2 built
    int expected = 0;
    // One thread wins the change from 0 to 1 and builds; the others wait for 2. The state never
    // returns to 0, so a shutdown does not lead to a second build.
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        MemoryHandler* stack = nullptr;
        // Listed bottom to top, since each push lands above the previous one: the heap must be
        // there first and the lock ends on top.
        for (const MemoryHandler* handler : {&kHeapHandler, &kSizeHeaderHandler, &kFillHandler, &kLockHandler})
            PushOnto(&stack, handler);
        g_top.store(stack, std::memory_order_release);
        state.store(2, std::memory_order_release);
        return;
    }
    while (state.load(std::memory_order_acquire) != 2)
        std::this_thread::yield();
}

// Ignores the handler it was called with and runs the same request again from the new top, so the
// very first request gets the full treatment of the standard stack.
bool Bootstrap(MemoryHandler*, MemoryRequest& request) {
    BuildStack();
    return Run(request);
}

// What the global operators run once the stack is gone: the size header over the runtime heap, without
// lock (the heap has its own) and without fill.
constexpr MemoryHandler Over(MemoryHandler handler, MemoryHandler* next) {
    handler.next = next;
    return handler;
}
// Both handlers are static and constant-initialised, so they need no allocation and work at any
// point of process start or exit. Using the same header as the normal stack lets a block allocated
// before the shutdown be freed after it.
constinit MemoryHandler g_afterShutdownHeap = kHeapHandler;
constinit MemoryHandler g_afterShutdownHeader = Over(kSizeHeaderHandler, &g_afterShutdownHeap);

MemoryRequest MakeRequest(MemoryOperation operation, std::uint64_t size, void* pointer, std::uint32_t flags,
                          const char* file, int line, const char* name) {
    // The old size starts as unknown and the old pointer as null, so handlers can tell when
    // nothing below filled them in.
    return {operation, size, pointer, flags, file, line, name, -1, nullptr};
}

void* AllocateOn(MemoryHandler* top, std::uint64_t size, std::uint32_t flags, const char* file, int line,
                 const char* name) {
    MemoryRequest request = MakeRequest(MemoryOperation::Allocate, size, nullptr, flags, file, line, name);
    if (!RunOn(top, request))
        Debug::Fatal("allocation failed");
    return request.pointer;
}

void FreeOn(MemoryHandler* top, void* block, std::uint32_t flags, const char* file, int line, const char* name) {
    // A null block stops here, before HeaderFree would read a header in front of it. A null top
    // means the stack is gone, and the block is simply left alone.
    if (block == nullptr || top == nullptr)
        return;
    MemoryRequest request = MakeRequest(MemoryOperation::Free, 0, block, flags, file, line, name);
    RunOn(top, request);
}

MemoryHandler* TopForOperator() {
    MemoryHandler* top = Top();
    return top == nullptr ? &g_afterShutdownHeader : top;
}

} // namespace

void* Allocate(std::uint32_t size, std::uint32_t flags, const char* file, int line, const char* name) {
    return AllocateOn(Top(), size, flags, file, line, name);
}

void* AllocateForOperator(std::uint64_t size, std::uint32_t flags, const char* file, int line, const char* name) {
    return AllocateOn(TopForOperator(), size, flags, file, line, name);
}

void FreeForOperator(void* block, std::uint32_t flags, const char* file, int line, const char* name) {
    FreeOn(TopForOperator(), block, flags, file, line, name);
}

// A null block travels down as it is and ends as an allocation in realloc. Unlike the operator
// forms this one has no fallback: after the shutdown it is fatal.
void* Reallocate(void* block, std::uint32_t size, std::uint32_t flags, const char* file, int line,
                 const char* name) {
    MemoryRequest request = MakeRequest(MemoryOperation::Reallocate, size, block, flags, file, line, name);
    if (!Run(request))
        Debug::Fatal("reallocation failed");
    return request.pointer;
}

std::uint32_t GetSize(const void* block) {
    // Answered here because the header lookup would read memory before the null address.
    if (block == nullptr)
        return 0;
    MemoryRequest request = MakeRequest(MemoryOperation::GetSize, 0, const_cast<void*>(block), 0, __FILE__,
                                        kLineGetSize, "");
    if (!Run(request))
        Debug::Fatal("get size failed");
    return static_cast<std::uint32_t>(request.size);
}

void Free(void* block, std::uint32_t flags, const char* file, int line, const char* name) {
    FreeOn(Top(), block, flags, file, line, name);
}

// Passes no flags, so the new bytes are neither zeroed nor filled.
void* AllocateDefault(std::uint32_t size) { return Allocate(size, 0, __FILE__, kLineAllocateDefault, ""); }

void FreeDefault(void* block) { Free(block, 0, __FILE__, kLineFreeDefault, ""); }

void FreeWithSource(const char* file, int line, void* block) { Free(block, 0, file, line, "free"); }

// Building first makes sure that the new handler lands above the standard ones; on the bootstrap
// handler it would be lost when the stack is published.
void PushHandler(const MemoryHandler* handlerTemplate) {
    BuildStack();
    MemoryHandler* top = Top();
    PushOnto(&top, handlerTemplate);
    g_top.store(top, std::memory_order_release);
}

bool PassOn(MemoryHandler* handler, MemoryRequest& request) {
    // The search starts at the handler passed in, not at the template that owns the calling
    // function. A function must therefore hand on the handler it received, because PushOnto may
    // have moved it to another place.
    MemoryHandler* next = handler->next;
    MemoryFunction function = next == nullptr ? nullptr : next->entries[Index(request.operation)];
    return function != nullptr && function(next, request);
}

void Shutdown() {
    MemoryRequest request = MakeRequest(MemoryOperation::Shutdown, 0, nullptr, 0, __FILE__, __LINE__, "");
    // The handlers get their Shutdown call while the stack still stands; only then is the top
    // cleared, so later requests no longer find it, and the copies are freed.
    Run(request);
    MemoryHandler* handler = g_top.exchange(nullptr, std::memory_order_acq_rel);
    // The copies came from malloc in PushOnto and go back the same way. The bootstrap handler is
    // static and must never reach free.
    while (handler != nullptr && handler != &g_bootstrapHandler) {
        MemoryHandler* next = handler->next;
        std::free(handler);
        handler = next;
    }
}

void Fill(void* destination, std::uint32_t size, std::uint8_t value) { std::memset(destination, value, size); }

void Copy(void* destination, const void* source, std::uint32_t size) { std::memmove(destination, source, size); }

namespace {

struct Registration {
    Registration() {
        Using::BeginUse("Tarnvale::Memory");
        Using::SetShutdownCallback("Tarnvale::Memory", Shutdown);
        // Raises the use count of the debug module, so it stays up until the memory callback has
        // returned; Fatal is still needed during that time.
        Using::AddDependency("Tarnvale::Memory", "Tarnvale::Debug");
    }
    // Gives up only this use. The callback runs when no other user or dependent module is left,
    // which may be now or in a later pass.
    ~Registration() { Using::EndUse("Tarnvale::Memory"); }
} registration;

} // namespace
} // namespace Tarnvale::Memory
