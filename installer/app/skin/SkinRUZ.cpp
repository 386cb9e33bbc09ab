// SkinRUZ.cpp - finding, copying and opening the skin archive.
#include "app/skin/SkinRUZ.h"

#include "engine/version/PEVersionReader.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/file/File.h"
#include "system/hash/ByteOrder.h"
#include "system/memory/StackedAllocator.h"
#include "system/string/String.h"
#include "system/time/System.h"
#include "system/time/Time.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace Tarnvale;

constexpr const char* kDefaultName = "TNskin.ruz";
// The backward scan reads this much of the file at a time.
constexpr int64_t kScanBlock = 64 * 1024;
// Names of the temporary copy tried before the open gives up.
constexpr int kCopyNameAttempts = 16;

class FileSource final : public PEByteSource {
public:
    explicit FileSource(File* file) : file_(file) {}
    bool ReadAt(uint64_t offset, void* buffer, uint32_t size) override
    {
        return offset <= uint64_t(INT64_MAX) && File::ReadAt(file_, buffer, size, int64_t(offset));
    }

private:
    File* file_;
};

// The highest position in [low, high] that holds a skin trailer, or -1 when none does or a read
// fails. The positions are checked from high down, a block of the file at a time.
int64_t ScanForTrailer(File* file, int64_t low, int64_t high)
{
    std::vector<uint8_t> block;
    while (high >= low) {
        const int64_t first = std::max(low, high - kScanBlock + 1);
        block.resize(size_t(high - first) + kSkinTrailerSize);
        if (!File::ReadAt(file, block.data(), uint32_t(block.size()), first))
            return -1;
        for (int64_t position = high; position >= first; --position) {
            int32_t offset;
            if (IsSkinTrailer(block.data() + (position - first), position, &offset))
                return position;
        }
        high = first - 1;
    }
    return -1;
}

void* ReadArchiveBytes(File* file, int64_t start, uint32_t size)
{
    void* bytes = Memory::Allocate(size, 0, __FILE__, __LINE__, "SkinRUZ");
    if (File::ReadAt(file, bytes, size, start))
        return bytes;
    Memory::Free(bytes, 0, __FILE__, __LINE__, "SkinRUZ");
    return nullptr;
}

} // namespace

bool IsSkinTrailer(const uint8_t* bytes, int64_t position, int32_t* backOffset)
{
    if (LoadLittleEndian32(bytes) != kSkinTrailerTag)
        return false;
    const int32_t offset = int32_t(LoadLittleEndian32(bytes + 4));
    // An archive that would start before the file's first byte is no archive of this file.
    if (offset >= 0 || -int64_t(offset) > position)
        return false;
    *backOffset = offset;
    return true;
}

uint64_t ComputePEImageEnd(PEByteSource& source)
{
    uint8_t dos[64];
    if (!source.ReadAt(0, dos, sizeof dos) || LoadLittleEndian16(dos) != 0x5A4D)
        return 0;
    const uint64_t peOffset = LoadLittleEndian32(dos + 60);
    uint8_t header[4 + 20]; // the signature and the file header
    if (!source.ReadAt(peOffset, header, sizeof header) || LoadLittleEndian32(header) != 0x00004550)
        return 0;
    const uint32_t sectionCount = LoadLittleEndian16(header + 4 + 2);
    // The optional header's size is its own field: 224 bytes in a 32-bit image, 240 in a 64-bit one.
    const uint32_t optionalSize = LoadLittleEndian16(header + 4 + 16);
    uint8_t sizeOfHeaders[4];
    if (optionalSize < 64 || !source.ReadAt(peOffset + sizeof header + 60, sizeOfHeaders, 4))
        return 0;

    uint64_t end = LoadLittleEndian32(sizeOfHeaders);
    const uint64_t sections = peOffset + sizeof header + optionalSize;
    for (uint32_t index = 0; index < sectionCount; ++index) {
        uint8_t section[40];
        // Later headers lie further on: the first one missing ends the table.
        if (!source.ReadAt(sections + 40ull * index, section, sizeof section))
            break;
        end += LoadLittleEndian32(section + 16);
    }
    return end;
}

namespace {

// The layout of the ELF header and tables by word size: the field offsets this search reads.
struct ELFLayout {
    uint32_t phoff, shoff, phentsize, phnum, shentsize, shnum; // in the file header
    uint32_t headerSize;                                        // of the file header
    uint32_t segmentOffset, segmentSize;                        // p_offset, p_filesz
    uint32_t sectionType, sectionOffset, sectionSize;           // sh_type, sh_offset, sh_size
    bool wide;
};

constexpr ELFLayout kELF32 = {28, 32, 42, 44, 46, 48, 52, 4, 16, 4, 16, 20, false};
constexpr ELFLayout kELF64 = {32, 40, 54, 56, 58, 60, 64, 8, 32, 4, 24, 32, true};
constexpr uint32_t kSectionNoBits = 8; // a section that takes no room in the file

uint64_t LoadWord(const uint8_t* bytes, bool wide)
{
    return wide ? LoadLittleEndian64(bytes) : LoadLittleEndian32(bytes);
}

// Takes `end` to the furthest end of the table and of its entries' [offset, offset + size) in the
// file; false when an entry cannot be read. In the section table, sections without bytes count as empty.
bool TableEnd(PEByteSource& source, const ELFLayout& layout, uint64_t table, uint32_t entrySize, uint32_t count,
              bool sectionTable, uint64_t* end)
{
    const uint32_t offsetAt = sectionTable ? layout.sectionOffset : layout.segmentOffset;
    const uint32_t sizeAt = sectionTable ? layout.sectionSize : layout.segmentSize;
    const uint32_t word = layout.wide ? 8 : 4;
    if (count == 0)
        return true;
    if (entrySize < std::max(offsetAt, sizeAt) + word || table > UINT64_MAX - uint64_t(entrySize) * count)
        return false;
    *end = std::max(*end, table + uint64_t(entrySize) * count);
    uint8_t entry[64];
    for (uint32_t index = 0; index < count; ++index) {
        if (!source.ReadAt(table + uint64_t(entrySize) * index, entry, std::min<uint32_t>(entrySize, sizeof entry)))
            return false;
        if (sectionTable && LoadLittleEndian32(entry + layout.sectionType) == kSectionNoBits)
            continue;
        const uint64_t offset = LoadWord(entry + offsetAt, layout.wide);
        const uint64_t size = LoadWord(entry + sizeAt, layout.wide);
        if (offset > UINT64_MAX - size)
            return false;
        *end = std::max(*end, offset + size);
    }
    return true;
}

} // namespace

uint64_t ComputeELFImageEnd(PEByteSource& source)
{
    uint8_t header[64];
    if (!source.ReadAt(0, header, 16) || header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' ||
        header[3] != 'F' || header[5] != 1)
        return 0;
    const ELFLayout& layout = header[4] == 2 ? kELF64 : kELF32;
    if ((header[4] != 1 && header[4] != 2) || !source.ReadAt(0, header, layout.headerSize))
        return 0;
    uint64_t end = layout.headerSize;
    const uint32_t sectionCount = LoadLittleEndian16(header + layout.shnum);
    const uint64_t sections = LoadWord(header + layout.shoff, layout.wide);
    // Sections beyond 65,279 put their count in the first section header: that table is not read.
    if (sections != 0 && sectionCount == 0)
        return 0;
    if (!TableEnd(source, layout, LoadWord(header + layout.phoff, layout.wide),
                  LoadLittleEndian16(header + layout.phentsize), LoadLittleEndian16(header + layout.phnum), false,
                  &end) ||
        !TableEnd(source, layout, sections, LoadLittleEndian16(header + layout.shentsize), sectionCount, true, &end))
        return 0;
    return end;
}

uint64_t ComputeProgramImageEnd(PEByteSource& source)
{
    const uint64_t end = ComputePEImageEnd(source);
    return end != 0 ? end : ComputeELFImageEnd(source);
}

SkinRUZ& SkinRUZ::Instance()
{
    static SkinRUZ skin;
    return skin;
}

SkinRUZ::SkinRUZ(std::string executable) : executable_(std::move(executable)) {}

SkinRUZ::~SkinRUZ()
{
    Close();
}

void SkinRUZ::SetName(const char* name)
{
    String::Copy(name_, name != nullptr ? name : kDefaultName, kPathCapacity);
}

bool SkinRUZ::OpenFromArchive(KFileArchiveHandle* parent, const char* folder)
{
    if (open_)
        return true;
    if (parent != nullptr) {
        if (folder != nullptr)
            String::JoinPath(path_, kPathCapacity, folder, name_);
        else
            String::Copy(path_, name_, kPathCapacity);
        IOUnit* unit = nullptr;
        if (KFileOpenFileEx(parent, path_, 0, &unit) != kOpenFileFailed && unit != nullptr) {
            open_ = KFileOpenArchiveOnUnit(unit, path_, 0, 0, &archive_);
            IOUnit::Release(&unit);
        }
    }
    return Open();
}

bool SkinRUZ::Open()
{
    if (open_)
        return true;
    if (name_[0] == '\0')
        SetName(nullptr);
    void* bytes = nullptr;
    uint32_t size = 0;
    if (!FindEmbeddedArchive(&bytes, &size))
        return false;
    char temporary[kPathCapacity] = {};
    const bool written = System::GetTempDirectory(temporary) && WriteTemporaryCopy(temporary, bytes, size);
    FreeFile(bytes);
    if (written)
        open_ = KFileOpenArchive(path_, 0, 0, &archive_);
    return open_;
}

// Creates the copy under a name nobody else holds: a file or a link already there under the name is
// never opened, written or followed. False when no name could be had or the write failed.
bool SkinRUZ::WriteTemporaryCopy(const char* temporaryFolder, const void* bytes, uint32_t size)
{
    uint32_t tick = 0;
    for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
        const uint32_t now = uint32_t(Time::GetTickMilliseconds());
        tick = attempt == 0 || int32_t(now - tick) > 0 ? now : tick + 1;
        char fileName[kPathCapacity];
        String::Format(fileName, kPathCapacity, "%s.%x", name_, tick);
        String::JoinPath(path_, kPathCapacity, temporaryFolder, fileName);
        File* file = nullptr;
        if (!File::Open(path_, kFileModeWrite | kFileModeCreateNew, &file))
            continue;
        deleteTemp_ = true;
        const bool written = File::Write(file, bytes, size);
        const bool closed = File::Close(file);
        if (written && closed)
            return true;
        File::Delete(path_);
        deleteTemp_ = false;
        return false;
    }
    return false;
}

bool SkinRUZ::FindEmbeddedArchive(void** bytes, uint32_t* size) const
{
    if (!executable_.empty())
        return FindEmbeddedArchive(executable_.c_str(), bytes, size);
    char program[kPathCapacity] = {};
    if (!System::GetModulePath(program, sizeof program)) {
        *bytes = nullptr;
        *size = 0;
        return false;
    }
    return FindEmbeddedArchive(program, bytes, size);
}

bool SkinRUZ::FindEmbeddedArchive(const char* path, void** bytes, uint32_t* size)
{
    *bytes = nullptr;
    *size = 0;
    File* file = nullptr;
    if (!File::Open(path, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file))
        return false;
    FileSource source(file);
    const uint64_t imageEnd = ComputeProgramImageEnd(source);
    FileInfo info;
    int64_t position = -1;
    if (File::GetInfoOfFile(file, &info) && info.size >= kSkinTrailerSize && info.size <= uint64_t(INT64_MAX))
        position = int64_t(info.size) - kSkinTrailerSize;

    bool found = false;
    while (position >= 0) {
        uint8_t trailer[kSkinTrailerSize];
        if (!File::ReadAt(file, trailer, kSkinTrailerSize, position))
            break;
        int32_t offset;
        if (IsSkinTrailer(trailer, position, &offset)) {
            // An archive chained in front of this one replaces it.
            FreeFile(*bytes);
            *bytes = ReadArchiveBytes(file, position + offset, uint32_t(-int64_t(offset)));
            *size = *bytes != nullptr ? uint32_t(-int64_t(offset)) : 0;
            position += offset - int64_t(kSkinTrailerSize);
            found = true;
            continue;
        }
        if (found || uint64_t(position) <= imageEnd)
            break;
        // Only positions above the image's end count: a trailer inside the image is none.
        position = ScanForTrailer(file, int64_t(imageEnd) + 1, position - 1);
    }
    File::Close(file);
    return *bytes != nullptr;
}

void SkinRUZ::Close()
{
    if (archive_ != nullptr) {
        KFileCloseArchive(archive_);
        archive_ = nullptr;
    }
    if (deleteTemp_) {
        File::Delete(path_);
        deleteTemp_ = false;
    }
}

void SkinRUZ::Reset()
{
    Close();
    path_[0] = '\0';
    name_[0] = '\0';
    open_ = false;
}

void SkinRUZ::FreeFile(void* data)
{
    Memory::Free(data, 0, __FILE__, __LINE__, "SkinRUZ");
}
