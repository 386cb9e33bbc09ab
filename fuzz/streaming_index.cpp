// Fuzz target: storage index bytes parsed into storage records.
#include "FuzzStreaming.h"

#include "system/streaming/Storage.h"

// Parses the input as a storage index and traps if one shorter than 8 bytes is accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tarnvale;
    // ParseIndex is given a 32-bit size, which the cast would truncate.
    if (size > UINT32_MAX)
        return 0;
    static const bool started = [] {
        FuzzStreaming::ResetDrive();
        return Storage::InitializeWithoutIndex();
    }();
    if (!started)
        return 0;
    if (Storage::ParseIndex(data, uint32_t(size)) && size < 8)
        __builtin_trap();
    Storage::Shutdown();
    return 0;
}
