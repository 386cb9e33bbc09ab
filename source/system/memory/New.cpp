// New.cpp - the global allocation operators, routed through the tagged allocator.
//
// Every form is replaced (sized, nothrow) so that no block crosses between this allocator and the
// runtime's. The size is passed whole: 4 GiB or more ends the process instead of being cut to 32 bits.
// Allocation never fails back to the caller, so the nothrow forms never answer null either. After the
// memory module has shut down the operators keep working on the runtime heap (AllocateForOperator).
#include "system/memory/StackedAllocator.h"

#include <new>

using Tarnvale::Memory::kFlagGlobalOperator;

// The core library's link options name this symbol as undefined, so that the linker always takes
// this file, also where a sanitizer runtime brings weak operators of its own.
extern "C" void TarnvaleGlobalOperators() {}

namespace {

constexpr int kLineNew = 137;
constexpr int kLineDelete = 141;
constexpr int kLineNewArray = 145;
constexpr int kLineDeleteArray = 149;

void* New(std::size_t size) {
    return Tarnvale::Memory::AllocateForOperator(size, kFlagGlobalOperator, __FILE__, kLineNew, "new");
}

void* NewArray(std::size_t size) {
    return Tarnvale::Memory::AllocateForOperator(size, kFlagGlobalOperator, __FILE__, kLineNewArray, "new[]");
}

void Delete(void* block) { Tarnvale::Memory::FreeForOperator(block, kFlagGlobalOperator, __FILE__, kLineDelete, "delete"); }

void DeleteArray(void* block) {
    Tarnvale::Memory::FreeForOperator(block, kFlagGlobalOperator, __FILE__, kLineDeleteArray, "delete[]");
}

} // namespace

void* operator new(std::size_t size) { return New(size); }
void* operator new[](std::size_t size) { return NewArray(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return New(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewArray(size); }

void operator delete(void* block) noexcept { Delete(block); }
void operator delete[](void* block) noexcept { DeleteArray(block); }
void operator delete(void* block, std::size_t) noexcept { Delete(block); }
void operator delete[](void* block, std::size_t) noexcept { DeleteArray(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { DeleteArray(block); }

void* operator new(std::size_t size, std::uint32_t flags, const char* file, int line, const char* name) {
    return Tarnvale::Memory::AllocateForOperator(size, flags | kFlagGlobalOperator, file, line, name);
}

void* operator new[](std::size_t size, std::uint32_t flags, const char* file, int line, const char* name) {
    return Tarnvale::Memory::AllocateForOperator(size, flags | kFlagGlobalOperator, file, line, name);
}

void operator delete(void* block, std::uint32_t flags, const char* file, int line, const char* name) noexcept {
    Tarnvale::Memory::FreeForOperator(block, flags | kFlagGlobalOperator, file, line, name);
}

void operator delete[](void* block, std::uint32_t flags, const char* file, int line, const char* name) noexcept {
    Tarnvale::Memory::FreeForOperator(block, flags | kFlagGlobalOperator, file, line, name);
}
