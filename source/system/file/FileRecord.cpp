// What every stack that opens real files shares: the File record, the error records, and Copy, which
// works through the top of the stack.
#include "system/error/ErrorState.h"
#include "system/file/FileStacks.h"
#include "system/memory/StackedAllocator.h"
#include "system/string/String.h"

#include <algorithm>
#include <cstring>

namespace Tarnvale {

namespace {

// Manages the record behind an open file, records failures that concern a path, and copies one
// file to another. AllocateFileRecord and FreeFileRecord are a pair: the record owns its path
// text, so both live and die together. CopyThroughTop uses only the public File calls, so each
// open, read, write and close of a copy is an ordinary request of its own.
constexpr size_t kMaxRecordPath = 1023;
constexpr uint32_t kCopyChunk = 10 * 1024 * 1024;

} // namespace

// Record and path share one block, with the path directly behind the record. A null path is stored
// as empty text. 1023 characters are accepted; 1024 give null before anything is allocated.
File* AllocateFileRecord(const char* path)
{
    size_t length = path != nullptr ? std::strlen(path) : 0;
    if (length > kMaxRecordPath)
        return nullptr;
    // The zero fill supplies the terminator, which the loop below does not write.
    auto* file = static_cast<File*>(Memory::Allocate(static_cast<uint32_t>(sizeof(File) + length + 1),
                                                     Memory::kFlagZero, __FILE__, __LINE__, "File"));
    file->handle = File::kInvalidHandle;
    file->path = reinterpret_cast<char*>(file + 1);
    for (size_t index = 0; index < length; ++index)
        file->path[index] = path[index] == '/' ? '\\' : path[index];
    file->info.name = file->path;
    return file;
}

// Frees the path and info.name too, since both point into this block. The handle is not closed
// here, so the caller must do that first.
void FreeFileRecord(File* file)
{
    Memory::Free(file, 0, __FILE__, __LINE__, "File");
}

// Returns false in every case, so a failing caller can return its result directly.
bool FailWithRecord(int32_t code, const char* format, const char* path)
{
    char message[1024 + 64];
    String::Format(message, sizeof message, format, path != nullptr ? path : "");
    ErrorState* state = ErrorState::Get();
    state->SetLastError(code);
    state->AddRecord(message, code, kErrorDomainFile);
    return false;
}

bool CopyThroughTop(const char* from, const char* to, bool overwrite)
{
    File* source = nullptr;
    if (!File::Open(from, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &source)) {
        ErrorState::Get()->SetLastError(kFileErrorCopySource);
        return false;
    }
    uint32_t targetMode = kFileModeWrite | kFileModeCreateAlways | (overwrite ? 0u : uint32_t{kFileModeCreateNew});
    File* target = nullptr;
    // A target that cannot be opened returns here, ahead of the Delete at the end, so whatever has
    // that name is left alone.
    if (!File::Open(to, targetMode, &target)) {
        File::Close(source);
        ErrorState::Get()->SetLastError(kFileErrorOpen);
        return false;
    }
    // A size of all ones means the size is unknown: no buffer is allocated, the loop is skipped
    // and the new target is deleted.
    uint64_t size = File::GetInfoOfFile(source)->size;
    bool ok = size != ~uint64_t{0};
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size, kCopyChunk));
    // The extra byte keeps the request above zero for an empty file.
    auto* buffer = ok ? static_cast<uint8_t*>(Memory::Allocate(chunk + 1, 0, __FILE__, __LINE__, "Copy")) : nullptr;
    for (uint64_t offset = 0; ok && offset < size;) {
        uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(size - offset, kCopyChunk));
        ok = File::ReadAt(source, buffer, &length, static_cast<int64_t>(offset));
        if (ok && length == 0) {
            // The source ended before its announced size: fail rather than ask again forever.
            ErrorState::Get()->SetLastError(kFileErrorRead);
            ok = false;
        }
        if (ok)
            ok = File::WriteAt(target, buffer, &length, static_cast<int64_t>(offset)) && length > 0;
        // The write has set length to what it took. After a short write, the next round reads the
        // remainder again from the source.
        offset += length;
    }
    Memory::Free(buffer, 0, __FILE__, __LINE__, "Copy");
    File::Close(source);
    File::Close(target);
    // Both files are closed before the incomplete target is deleted.
    if (!ok)
        File::Delete(to);
    return ok;
}

} // namespace Tarnvale
