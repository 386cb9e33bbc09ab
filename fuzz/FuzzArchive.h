// The fuzz input as an archive: the bytes in a memory unit, opened through the library.
#pragma once
#include <cstddef>
#include <cstdint>

#include "packages/iounit/IOMemoryUnit.h"
#include "packages/ruzak/KFile.h"

namespace FuzzArchive {

// The archive that the input holds, or null when it is none; the caller closes it.
inline Tarnvale::KFileArchive Open(const uint8_t* data, size_t size)
{
    using namespace Tarnvale;
    IOUnit* unit = IOMemoryUnit::Create();
    if (size > 0 && !unit->Write(data, 0, uint32_t(size))) {
        IOUnit::Release(unit);
        return nullptr;
    }
    KFileArchive archive = nullptr;
    const bool opened = KFileOpenArchiveOnUnit(unit, "fuzz.ruz", 0, 0, &archive);
    IOUnit::Release(unit);
    return opened ? archive : nullptr;
}

} // namespace FuzzArchive
