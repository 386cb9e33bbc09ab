// Fuzz target: a ".part" file as another run may have left it, checked and loaded for a file whose size
// its header names; whatever it held, every chunk then stored must own one slot of the data in the file.
#include "FuzzStreaming.h"

#include "system/hash/ByteOrder.h"
#include "system/streaming/FileStack_Streaming.h"
#include "system/streaming/Storage.h"

#include <filesystem>
#include <fstream>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tarnvale;
    if (size > (1u << 20))
        return 0;
    FuzzStreaming::ResetDrive();
    static const bool started = Storage::InitializeWithoutIndex();
    if (!started)
        return 0;
    const std::string host = FuzzStreaming::Scratch() + "/Game/a.bin.part";
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    uint64_t fileSize = size >= 48 ? LoadLittleEndian64(data + 40) % (4u << 20) : 40000;

    StorageRecord* record = Storage::CreateRecord("c:\\game\\a.bin", "src", "C:\\Game\\a.bin", fileSize, 0);
    File* file = nullptr;
    if (!File::Open("C:\\Game\\a.bin.part", kFileModeRead | kFileModeWrite | kFileModeOpenExisting, &file))
        __builtin_trap();
    TransportRequest extension;
    extension.record = record;
    extension.below = file->info;
    file->streaming = &extension;
    bool loaded = PartFile::Load(File::GetTop(), file);
    file->streaming = nullptr;
    File::Close(file);

    const uint64_t dataStart = PartFile::kHeaderSize + uint64_t(PartFile::kEntrySize) * record->chunkCount;
    const uint64_t length = std::filesystem::file_size(host);
    std::set<uint64_t> slots;
    for (uint32_t chunk = 0; loaded && chunk < record->chunkCount; ++chunk) {
        if (Storage::GetChunkState(record, chunk) != kChunkStored)
            continue;
        uint64_t offset = record->chunks[chunk].storedOffset;
        if (offset < dataStart || (offset - dataStart) % kChunkSize != 0 || offset + kChunkSize > length ||
            !slots.insert(offset).second)
            __builtin_trap();
    }
    if (loaded && record->dataEnd != length)
        __builtin_trap();
    Storage::Shutdown();
    return 0;
}
