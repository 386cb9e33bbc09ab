// PEVersionReader.cpp - a small reader of the version resource of Windows executables.
#include "engine/version/PEVersionReader.h"

#include "system/hash/ByteOrder.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kVersionResourceType = 16;
constexpr uint32_t kVersionResourceName = 1;
constexpr uint32_t kFixedRecordSize = 52;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
// The root of a version resource is small: its key is "VS_VERSION_INFO", so the fixed record starts
// at offset 40. Reading a little more than needed keeps odd but valid padding readable.
constexpr uint32_t kVersionRootReadLimit = 0x400;

using Tarnvale::LoadLittleEndian16;
using Tarnvale::LoadLittleEndian32;

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

class Image {
public:
    explicit Image(PEByteSource& source) : source_(source) {}

    bool ReadHeaders();
    // Reads size bytes at a relative virtual address; the range must lie in one section's file data.
    bool ReadRva(uint64_t rva, void* buffer, uint32_t size);
    uint32_t ResourceRva() const { return resourceRva_; }

private:
    PEByteSource& source_;
    std::vector<Section> sections_;
    uint32_t resourceRva_ = 0;
};

bool Image::ReadHeaders()
{
    uint8_t dos[64];
    if (!source_.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const uint64_t peOffset = LoadLittleEndian32(dos + 0x3C);

    uint8_t header[24]; // signature and file header
    if (!source_.ReadAt(peOffset, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0)
        return false;
    const uint32_t sectionCount = LoadLittleEndian16(header + 6);
    const uint32_t optionalSize = LoadLittleEndian16(header + 20);
    const uint64_t optionalOffset = peOffset + sizeof header;

    // The data directories follow the fixed part of the optional header, whose size depends on the
    // image's word size.
    uint8_t magic[2];
    if (optionalSize < 2 || !source_.ReadAt(optionalOffset, magic, 2))
        return false;
    uint32_t countOffset;
    switch (LoadLittleEndian16(magic)) {
    case 0x10B: countOffset = 92; break;  // 32-bit image
    case 0x20B: countOffset = 108; break; // 64-bit image
    default: return false;
    }
    uint8_t count[4];
    if (countOffset + 4 > optionalSize || !source_.ReadAt(optionalOffset + countOffset, count, 4))
        return false;
    const uint64_t directoryEnd = countOffset + 4 + 8ull * (kResourceDirectoryIndex + 1);
    if (LoadLittleEndian32(count) <= kResourceDirectoryIndex || directoryEnd > optionalSize)
        return false;
    uint8_t directory[8];
    if (!source_.ReadAt(optionalOffset + directoryEnd - 8, directory, 8))
        return false;
    resourceRva_ = LoadLittleEndian32(directory);
    if (resourceRva_ == 0 || LoadLittleEndian32(directory + 4) == 0)
        return false;

    const uint64_t tableOffset = optionalOffset + optionalSize;
    sections_.reserve(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint8_t entry[40];
        if (!source_.ReadAt(tableOffset + 40ull * i, entry, sizeof entry))
            return false;
        sections_.push_back({LoadLittleEndian32(entry + 12), LoadLittleEndian32(entry + 8), LoadLittleEndian32(entry + 16), LoadLittleEndian32(entry + 20)});
    }
    return true;
}

bool Image::ReadRva(uint64_t rva, void* buffer, uint32_t size)
{
    // Offsets inside the resource tree are added to its root address; a sum beyond 32 bits names
    // nothing in the image.
    if (rva > UINT32_MAX)
        return false;
    for (const Section& section : sections_) {
        if (rva < section.virtualAddress)
            continue;
        const uint64_t start = rva - section.virtualAddress;
        // Bytes past the section's file data exist only in memory, as zeros; a resource never lives
        // there, so such a range is refused.
        const uint64_t extent = section.virtualSize != 0 && section.virtualSize < section.rawSize
                                    ? section.virtualSize : section.rawSize;
        if (start >= extent)
            continue;
        if (start + size > extent)
            return false;
        return source_.ReadAt(section.rawOffset + start, buffer, size);
    }
    return false;
}

// Finds the entry with the given id (or the first entry for any id) in the resource directory at
// offset (from the resource root) and answers the entry's target word.
bool FindEntry(Image& image, uint32_t offset, bool anyId, uint32_t id, uint32_t& target)
{
    uint8_t directory[16];
    if (!image.ReadRva(image.ResourceRva() + offset, directory, sizeof directory))
        return false;
    const uint32_t named = LoadLittleEndian16(directory + 12);
    const uint32_t total = named + LoadLittleEndian16(directory + 14);
    // Named entries come first; numbered ones follow.
    for (uint32_t i = anyId ? 0 : named; i < total; ++i) {
        uint8_t entry[8];
        if (!image.ReadRva(image.ResourceRva() + offset + 16 + 8 * i, entry, sizeof entry))
            return false;
        if (anyId || LoadLittleEndian32(entry) == id) {
            target = LoadLittleEndian32(entry + 4);
            return true;
        }
    }
    return false;
}

bool FindSubdirectory(Image& image, uint32_t offset, bool anyId, uint32_t id, uint32_t& subdirectory)
{
    uint32_t target;
    if (!FindEntry(image, offset, anyId, id, target) || (target & kSubdirectoryBit) == 0)
        return false;
    subdirectory = target & ~kSubdirectoryBit;
    return true;
}

// Takes the fixed record out of the root block of a version resource: a length, a value length, a
// type, the NUL-terminated UTF-16 key, padding to a 4-byte boundary, then the value.
bool ParseVersionRoot(const uint8_t* data, uint32_t size, PEFixedVersion& out)
{
    if (size < 6)
        return false;
    const uint32_t length = LoadLittleEndian16(data) < size ? LoadLittleEndian16(data) : size;
    const uint32_t valueLength = LoadLittleEndian16(data + 2);
    uint32_t position = 6;
    for (;;) {
        if (position + 2 > length)
            return false;
        const bool end = LoadLittleEndian16(data + position) == 0;
        position += 2;
        if (end)
            break;
    }
    position = (position + 3) & ~3u;
    if (valueLength < kFixedRecordSize || position + kFixedRecordSize > length)
        return false;
    const uint8_t* record = data + position;
    out.fileVersionMS = LoadLittleEndian32(record + 8);
    out.fileVersionLS = LoadLittleEndian32(record + 12);
    out.productVersionMS = LoadLittleEndian32(record + 16);
    out.productVersionLS = LoadLittleEndian32(record + 20);
    return true;
}

} // namespace

bool PEMemorySource::ReadAt(uint64_t offset, void* buffer, uint32_t size)
{
    if (offset > size_ || size > size_ - offset)
        return false;
    if (size != 0)
        std::memcpy(buffer, data_ + offset, size);
    return true;
}

bool ReadPEFixedVersion(PEByteSource& source, PEFixedVersion& out)
{
    Image image(source);
    if (!image.ReadHeaders())
        return false;
    uint32_t names, languages, dataEntryOffset;
    if (!FindSubdirectory(image, 0, false, kVersionResourceType, names) ||
        !FindSubdirectory(image, names, false, kVersionResourceName, languages) ||
        !FindEntry(image, languages, true, 0, dataEntryOffset) || (dataEntryOffset & kSubdirectoryBit) != 0)
        return false;
    uint8_t dataEntry[16];
    if (!image.ReadRva(image.ResourceRva() + dataEntryOffset, dataEntry, sizeof dataEntry))
        return false;
    const uint32_t dataRva = LoadLittleEndian32(dataEntry);
    const uint32_t dataSize = LoadLittleEndian32(dataEntry + 4);
    const uint32_t readSize = dataSize < kVersionRootReadLimit ? dataSize : kVersionRootReadLimit;
    std::vector<uint8_t> root(readSize);
    if (!image.ReadRva(dataRva, root.data(), readSize))
        return false;
    return ParseVersionRoot(root.data(), readSize, out);
}
