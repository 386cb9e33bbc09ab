// The ".part" file of per-file mode: a 52-byte header, a table of 20-byte chunk entries, then the
// chunk data, one whole chunk size per stored chunk in the order the chunks arrived.
#include "system/error/ErrorState.h"
#include "system/hash/ByteOrder.h"
#include "system/log/Log.h"
#include "system/streaming/FileStack_Streaming.h"
#include "system/streaming/Storage.h"
#include "system/string/String.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace Tarnvale::PartFile {

namespace {

constexpr char kInitializationLog[] = "Logs/Profiling_Storage_Initialization.log";

uint64_t TableEnd(const StorageRecord* record)
{
    return kHeaderSize + uint64_t(kEntrySize) * record->chunkCount;
}

void Record(const char* message)
{
    ErrorState::Get()->AddRecord(message, 0, kErrorDomainStreaming);
}

bool ReadExactly(FileStack* below, File* file, void* buffer, uint32_t size, int64_t offset)
{
    uint32_t done = size;
    return File::ReadAtOnStack(below, file, buffer, &done, offset) && done == size;
}

// Checks the header and the table against the record and the ".part" length; false when the file must
// be reset. Every stored chunk must own one slot of the data area, inside the data that is there.
bool LoadTable(FileStack* below, File* file, StorageRecord* record, uint64_t partLength)
{
    uint8_t header[kHeaderSize];
    if (partLength < kHeaderSize || !ReadExactly(below, file, header, kHeaderSize, 0))
        return false;
    std::string source;
    const void* end = std::memchr(header + 4, 0, kSourceSize);
    if (end == nullptr)
        return false;
    source.assign(reinterpret_cast<const char*>(header + 4), size_t(static_cast<const uint8_t*>(end) - (header + 4)));
    if (LoadLittleEndian32(header) != kVersion || source != record->source.substr(0, kSourceSize - 1) ||
        LoadLittleEndian64(header + 40) != record->size || LoadLittleEndian32(header + 48) != kChunkSize)
        return false;
    uint32_t flags = LoadLittleEndian32(header + 36);
    uint64_t tableBytes = uint64_t(kEntrySize) * record->chunkCount;
    std::vector<uint8_t> table(tableBytes);
    if (tableBytes > 0 && !ReadExactly(below, file, table.data(), uint32_t(tableBytes), kHeaderSize))
        return false;
    uint32_t stored = 0;
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk)
        if (LoadLittleEndian32(table.data() + size_t(kEntrySize) * chunk) != 0)
            ++stored;
    uint64_t dataStart = TableEnd(record);
    uint64_t expectedEnd = dataStart + uint64_t(kChunkSize) * stored;
    if (expectedEnd > partLength)
        return false;
    std::unordered_set<uint64_t> slots;
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk) {
        const uint8_t* entry = table.data() + size_t(kEntrySize) * chunk;
        if (LoadLittleEndian32(entry) == 0)
            continue;
        uint64_t offset = LoadLittleEndian64(entry + 4);
        if (offset < dataStart || (offset - dataStart) % kChunkSize != 0 || offset + kChunkSize > expectedEnd ||
            !slots.insert(offset).second)
            return false;
    }
    record->flags = flags;
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk) {
        const uint8_t* entry = table.data() + size_t(kEntrySize) * chunk;
        ChunkEntry& out = record->chunks[chunk];
        bool isStored = LoadLittleEndian32(entry) != 0;
        out.state.store(isStored ? kChunkStored : kChunkMissing);
        out.storedOffset = LoadLittleEndian64(entry + 4);
        out.secondOffset = LoadLittleEndian64(entry + 12);
        out.fileOffset = 0;
        out.length = kChunkSize;
    }
    record->dataEnd = expectedEnd;
    record->grownEnd = 0;
    if (expectedEnd < partLength && !Storage::SetSizeOnStack(below, file, int64_t(expectedEnd)))
        return false;
    return true;
}

} // namespace

bool Load(FileStack* below, File* file)
{
    StorageRecord* record = FileStack_Streaming::RecordOf(file);
    if (record == nullptr)
        return false;
    if (record->loaded)
        return true;
    auto* extension = static_cast<TransportRequest*>(file->streaming);
    if (LoadTable(below, file, record, extension->below.size)) {
        record->loaded = true;
        return true;
    }
    Log::Printf(Log::kConfigDisabled, kInitializationLog, "Reinitialized Part file '%s' started.\n", file->path);
    return Reset(below, file);
}

bool Reset(FileStack* below, File* file)
{
    StorageRecord* record = FileStack_Streaming::RecordOf(file);
    if (record == nullptr)
        return false;
    uint8_t header[kHeaderSize] = {};
    StoreLittleEndian32(header, kVersion);
    String::Copy(reinterpret_cast<char*>(header + 4), record->source.c_str(), kSourceSize);
    StoreLittleEndian32(header + 36, record->flags);
    StoreLittleEndian64(header + 40, record->size);
    StoreLittleEndian32(header + 48, kChunkSize);
    for (uint32_t chunk = 0; chunk < record->chunkCount; ++chunk) {
        ChunkEntry& entry = record->chunks[chunk];
        entry.state.store(kChunkMissing);
        entry.fileOffset = 0;
        entry.storedOffset = 0;
        entry.secondOffset = 0;
        entry.length = 0;
    }
    // The table that a file this one replaces holds is emptied and on the disk before the header names
    // this record's file: a power cut could otherwise keep its entries, and its chunks' bytes or the
    // slots that later chunks take, under this file's header.
    std::vector<uint8_t> table(size_t(kEntrySize) * record->chunkCount);
    if (!table.empty() && !Storage::WriteAtOnStack(below, file, table.data(), uint32_t(table.size()), kHeaderSize)) {
        Record("FileStack_Streaming::StreamingOpen - Failed to write .part storage section");
        return false;
    }
    auto* extension = static_cast<TransportRequest*>(file->streaming);
    if (extension->below.size > kHeaderSize && !Storage::FlushOnStack(below, file))
        return false;
    if (!Storage::WriteAtOnStack(below, file, header, kHeaderSize, 0)) {
        Record("FileStack_Streaming::StreamingOpen - Failed to write .part header section");
        return false;
    }
    record->dataEnd = TableEnd(record);
    record->grownEnd = 0;
    record->valid = true;
    record->loaded = true;
    record->complete = false;
    Storage::SetSizeOnStack(below, file, int64_t(record->dataEnd));
    Log::Printf(Log::kConfigDisabled, kInitializationLog, "Reinitialized Part file '%s' succeeded.\n", file->path);
    return true;
}

bool WriteChunkInfo(FileStack* below, int32_t chunk, StorageRecord* record, File* file, uint32_t count)
{
    if (!Storage::IsReady())
        return false;
    if ((record->flags & kManifestNotStored) || chunk < 0 || uint32_t(chunk) >= record->chunkCount)
        return true;
    count = std::min(count, record->chunkCount - uint32_t(chunk));
    std::vector<uint8_t> bytes(size_t(kEntrySize) * count);
    for (uint32_t index = 0; index < count; ++index) {
        const ChunkEntry& entry = record->chunks[uint32_t(chunk) + index];
        uint8_t* out = bytes.data() + size_t(kEntrySize) * index;
        // A chunk with a slot has its data there: its entry says stored whatever its state is now (a
        // re-download asked for keeps the slot, and every slot below the data end must count).
        StoreLittleEndian32(out, entry.storedOffset != 0 ? uint32_t{kChunkStored} : entry.state.load());
        StoreLittleEndian64(out + 4, entry.storedOffset);
        StoreLittleEndian64(out + 12, entry.secondOffset);
    }
    if (!Storage::WriteAtOnStack(below, file, bytes.data(), uint32_t(bytes.size()),
                                 kHeaderSize + int64_t(kEntrySize) * chunk)) {
        Record("Failed to write storage information chunk");
        return false;
    }
    return true;
}

uint64_t FullLength(const StorageRecord* record)
{
    return TableEnd(record) + uint64_t(kChunkSize) * record->chunkCount;
}

} // namespace Tarnvale::PartFile
