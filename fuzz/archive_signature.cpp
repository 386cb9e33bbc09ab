// Fuzzes the archive-level signature checks: opens the input as an archive and runs the weak check,
// the strong check with the built-in key and with a caller's key taken from the input's tail, and the
// combined check. None may crash, read outside the input or leave the archive changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzArchive.h"
#include "packages/ruzak/KFile.h"

using namespace Tarnvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KFileArchive archive = FuzzArchive::Open(data, size);
    if (archive == nullptr)
        return 0;
    int32_t level = 0;
    KFileAuthenticateArchiveCrypto(archive, &level);
    KFileAuthenticateArchiveEx(archive, &level, nullptr, 0, nullptr, 0, nullptr);
    KFileAuthenticateArchive(archive, nullptr);
    // A caller's key: odd, even, tiny or zero moduli and short exponents, from the last bytes.
    const uint32_t modulusLength = uint32_t(std::min<size_t>(size, 1 + data[size - 1]));
    const uint32_t exponentLength = std::min<uint32_t>(modulusLength, 3);
    const uint8_t* modulus = data + size - modulusLength;
    KFileAuthenticateArchiveEx(archive, &level, modulus, modulusLength, modulus, exponentLength, "text");
    KFileCloseArchive(archive);
    return 0;
}
