// StackedAllocator.h - the tagged allocator: every allocation of the system, the global allocation
// operators included, runs down one stack of memory handlers.
//
// Each request carries a source tag (file, line, name) and flags. The standard stack, built by the
// first request of the process, is, top to bottom: lock, fill, size header, runtime-library heap.
// Allocation never returns null: a request that cannot be met ends the process with a message on
// standard error ("allocation failed", ...). Callers never test for null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale {

enum class MemoryOperation : std::uint8_t { Allocate, GetSize, Free, Reallocate, Shutdown };
inline constexpr int kMemoryOperationCount = 5;

// The parameter block that travels down the stack.
struct MemoryRequest {
    MemoryOperation operation;
    std::uint64_t size;  // requested size (Allocate, Reallocate); the answer of GetSize
    void* pointer;       // input of Free, GetSize, Reallocate; output of Allocate, Reallocate
    std::uint32_t flags; // Memory::kFlag...
    const char* file;    // the source tag; no standard handler reads it
    std::int32_t line;
    const char* name;
    std::int64_t oldSize; // output of Free and Reallocate: the size before the call, -1 when not known
    void* oldPointer;     // output of Reallocate
};

struct MemoryHandler;
// A handler entry: does its part and passes the request on with Memory::PassOn; true on success.
using MemoryFunction = bool (*)(MemoryHandler* handler, MemoryRequest& request);

// Pushed handlers are heap copies of static templates. An entry may be empty; pushing such a handler
// moves that operation's functions one place up the stack, so that a function is called with the
// handler above its own and every providing function runs exactly once per request.
struct MemoryHandler {
    const MemoryHandler* identity; // the template this was copied from
    MemoryHandler* next;           // the handler below, none at the bottom
    MemoryFunction entries[kMemoryOperationCount]; // indexed by MemoryOperation
};

namespace Memory {

inline constexpr std::uint32_t kFlagZero = 0x1;            // zero the bytes that the request adds
inline constexpr std::uint32_t kFlagDebugFill = 0x4;       // 0xDD into added bytes, 0xBB over freed blocks
inline constexpr std::uint32_t kFlagGlobalOperator = 0x80; // from a global allocation operator

void* Allocate(std::uint32_t size, std::uint32_t flags, const char* file, int line, const char* name);
// A null block allocates. Keeps the prefix; the added bytes are filled by the flags.
void* Reallocate(void* block, std::uint32_t size, std::uint32_t flags, const char* file, int line,
                 const char* name);
// The size that was asked for (not the heap's rounded size); 0 for null.
std::uint32_t GetSize(const void* block);
// Null does nothing, and so does any block once the stack has been shut down.
void Free(void* block, std::uint32_t flags, const char* file, int line, const char* name);

// The forms of the global operators, which also serve the runtime library, test frameworks and
// sanitizer runtimes that run on after "Tarnvale::Memory" has shut down. While the stack stands they
// are Allocate and Free with the full 64-bit size (4 GiB or more ends the process, never cut to 32
// bits); afterwards they use the runtime heap directly, with the same block layout, so that every
// block can still be freed either way.
void* AllocateForOperator(std::uint64_t size, std::uint32_t flags, const char* file, int line, const char* name);
void FreeForOperator(void* block, std::uint32_t flags, const char* file, int line, const char* name);

void* AllocateDefault(std::uint32_t size);
void FreeDefault(void* block);
void FreeWithSource(const char* file, int line, void* block);

// Copies the template to the heap and makes the copy the top of the stack.
void PushHandler(const MemoryHandler* handlerTemplate);
// Runs the request's operation on the handler below; false when there is none.
bool PassOn(MemoryHandler* handler, MemoryRequest& request);

// Shutdown callback of "Tarnvale::Memory": runs Shutdown down the stack and frees every handler.
void Shutdown();

void Fill(void* destination, std::uint32_t size, std::uint8_t value);
// Copies as memmove does when the ranges overlap.
void Copy(void* destination, const void* source, std::uint32_t size);

} // namespace Memory
} // namespace Tarnvale

// Tagged forms of the global allocation operators; the flags gain kFlagGlobalOperator.
void* operator new(std::size_t size, std::uint32_t flags, const char* file, int line, const char* name);
void* operator new[](std::size_t size, std::uint32_t flags, const char* file, int line, const char* name);
void operator delete(void* block, std::uint32_t flags, const char* file, int line, const char* name) noexcept;
void operator delete[](void* block, std::uint32_t flags, const char* file, int line, const char* name) noexcept;
