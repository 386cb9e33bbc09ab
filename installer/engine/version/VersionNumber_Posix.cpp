// VersionNumber_Posix.cpp - version resources read from the executable's own bytes: without the
// system's version library, the resource tree is walked by the portable reader.
#include "engine/version/VersionNumberPlatform.h"

#include "system/file/File.h"

#include <cstdint>

namespace {

// The executable's bytes through the file interface, read in the few pieces the reader asks for.
class FileSource final : public PEByteSource {
public:
    explicit FileSource(Tarnvale::File* file) : file_(file) {}
    bool ReadAt(uint64_t offset, void* buffer, uint32_t size) override
    {
        return offset <= INT64_MAX && Tarnvale::File::ReadAt(file_, buffer, size, static_cast<int64_t>(offset));
    }

private:
    Tarnvale::File* file_;
};

} // namespace

bool ReadFixedVersion(const char* path, PEFixedVersion& out)
{
    Tarnvale::File* file = nullptr;
    if (!Tarnvale::File::Open(path, Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead |
                                        Tarnvale::kFileModeOpenExisting, &file))
        return false;
    FileSource source(file);
    const bool found = ReadPEFixedVersion(source, out);
    Tarnvale::File::Close(file);
    return found;
}
