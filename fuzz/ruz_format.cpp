// Fuzzes the archive format codecs: header classification and acceptance, user-data headers and
// the table decoders over whatever the input's header names.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packages/ruzak/format/Header.h"
#include "packages/ruzak/format/Tables.h"

using namespace Tarnvale::Ruzak;

// Tries each aligned offset of the input as the start of an archive. An offset that holds a
// user-data header or a rejected archive header is passed over; otherwise the tables the header
// names are decoded from the bytes that remain.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(data, data + size);
    for (uint64_t p = 0; p + kHeaderSizeV1 <= image.size(); p += kArchiveAlignment) {
        UserDataHeader user;
        if (DecodeUserDataHeader(image.data() + p, image.size() - p, user))
            continue;
        ArchiveHeader header;
        uint64_t end = 0;
        if (!DecodeArchiveHeader(image.data() + p, image.size() - p, header)
            || !AcceptArchiveHeader(header, p, image.size(), end))
            continue;
        std::vector<HashEntry> slots;
        std::vector<FileEntry> blocks;
        // Table positions count from the archive's start, so p is added to index the image.
        const uint64_t hashAt = p + header.HashTablePosition();
        const uint64_t blockAt = p + header.BlockTablePosition();
        // The position comes from the input; without this test the size subtraction could wrap.
        if (hashAt < image.size())
            DecodeHashTable(image.data() + hashAt, image.size() - hashAt, header.hashTableCount, slots);
        // The extended table is applied to blocks already decoded. Its position is compared with
        // the space after p, so a huge value cannot overflow a sum.
        if (blockAt < image.size()
            && DecodeBlockTable(
                image.data() + blockAt, image.size() - blockAt, header.blockTableCount, p, blocks)
            && header.extendedBlockTablePosition < image.size() - p) {
            const uint64_t extAt = p + header.extendedBlockTablePosition;
            ApplyExtendedBlockTable(image.data() + extAt, image.size() - extAt, blocks);
        }
    }
    return 0;
}
