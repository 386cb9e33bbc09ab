// Fuzz target: the version reader of Windows executables over arbitrary bytes.
#include "engine/version/PEVersionReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PEMemorySource source(data, size);
    PEFixedVersion version;
    ReadPEFixedVersion(source, version);
    return 0;
}
