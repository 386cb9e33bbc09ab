// The portable half of the file units' host side: a read straight from disk widened to whole pages.
#include "packages/iounit/IOFilePlatform.h"

#include "system/memory/StackedAllocator.h"

#include <algorithm>
#include <cstring>

namespace Tarnvale::IOFilePlatform {

bool ReadDirect(const char* path, void* buffer, int64_t offset, uint32_t size, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    if (offset < 0)
        return false;
    DirectFile file = OpenDirect(path);
    if (file == kNoDirectFile)
        return false;
    uint64_t start = uint64_t(offset) & ~uint64_t(kDirectReadPage - 1);
    uint32_t lead = uint32_t(uint64_t(offset) - start);
    uint64_t length = (uint64_t(lead) + size + kDirectReadPage - 1) & ~uint64_t(kDirectReadPage - 1);
    // Unbuffered reads need a buffer aligned like the range, so the block is over-allocated by a page.
    auto* raw = static_cast<uint8_t*>(
        Memory::Allocate(uint32_t(length + kDirectReadPage), 0, __FILE__, __LINE__, "IOFileUnit"));
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kDirectReadPage - 1) &
                                               ~uintptr_t(kDirectReadPage - 1));
    size_t done = 0;
    bool read = ReadDirectAt(file, aligned, size_t(length), start, &done);
    if (read) {
        uint32_t copied = done > lead ? uint32_t(std::min<uint64_t>(size, done - lead)) : 0;
        std::memcpy(buffer, aligned + lead, copied);
        if (count != nullptr)
            *count = copied;
    }
    Memory::Free(raw, 0, __FILE__, __LINE__, "IOFileUnit");
    CloseDirect(file);
    return read;
}

} // namespace Tarnvale::IOFilePlatform
