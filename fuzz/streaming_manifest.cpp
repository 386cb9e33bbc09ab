// Fuzz target: manifest text read as a file, source or transport manifest (the first byte chooses),
// then the lookups a streamed open makes. Inputs naming other locations ("://") are skipped: the fuzzer
// must not reach out to the network.
#include "FuzzStreaming.h"

#include "system/streaming/Manifest.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tarnvale;
    if (size < 1 || size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find("://") != std::string::npos)
        return 0;
    FuzzStreaming::ResetDrive();
    FileManifest::Initialize(nullptr);
    switch (data[0] % 3) {
    case 0:
        FileManifest::ReadDirectFileFromBuffer(text.data(), uint32_t(text.size()));
        break;
    case 1:
        SourceManifest::ReadDirectFileFromBuffer(text.data(), uint32_t(text.size()));
        break;
    default:
        Transport::ReadDirectFileFromBuffer(text.data(), uint32_t(text.size()));
        break;
    }
    char key[kManifestKeyCapacity];
    for (const char* path : {"C:\\Game\\a.dat", "C:\\Game\\Data\\x.ruz", "C:\\outside.dat"})
        if (FileManifest::NormalizeName(path, key))
            FileManifest::GetURL(key);
    FileManifest::ListDirectory("C:\\Game\\");
    Transport::FindRecord("http://host/a/b/c.ruz");
    // Nothing outside the manifest's folder is ever listed.
    if (FileManifest::NormalizeName("C:\\outside.dat", key) && FileManifest::FindEntry(key) != nullptr)
        __builtin_trap();
    FileManifest::Shutdown();
    Transport::Shutdown();
    return 0;
}
