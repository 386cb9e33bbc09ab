// Utilities built on the file interface: whole-file loads, tree removal, listings that report folders
// last, and fresh temporary folders.
#include "system/file/File.h"

#include "system/memory/StackedAllocator.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnvale {

namespace {

constexpr size_t kMaxTreePath = 1023;

struct TreeRemoval {
    bool allSucceeded = true;
    bool includeReadOnly = false;
};

bool RemoveEntry(const DirectoryEntry& entry)
{
    auto* state = static_cast<TreeRemoval*>(entry.user);
    std::string path = std::string(entry.directory) + entry.name;
    if (entry.isDirectory) {
        // Only real folders are entered: the stack reports a symbolic link as an entry of its own,
        // which is deleted like a file and never followed.
        path += '/';
        File::EnumerateDirectory(path.c_str(), state, RemoveEntry, 1);
        if (!File::RemoveDirectory(path.c_str()))
            state->allSucceeded = false;
        return true;
    }
    if (state->includeReadOnly)
        File::ClearAttributes(path.c_str());
    if (!File::Delete(path.c_str()))
        state->allSucceeded = false;
    return true;
}

struct Listing {
    void* user;
    DirectoryCallback callback;
    std::vector<std::string> directories;
};

bool ReportFile(const DirectoryEntry& entry)
{
    auto* listing = static_cast<Listing*>(entry.user);
    if (entry.isDirectory) {
        listing->directories.emplace_back(entry.name);
        return true;
    }
    return listing->callback(DirectoryEntry{entry.directory, entry.name, listing->user, 0});
}

} // namespace

bool File::ReadWhole(uint8_t** block, File* file, uint32_t* size)
{
    FileInfo info;
    // Only what fits one transfer and the terminating 0 is loaded whole.
    if (!GetInfoOfFile(file, &info) || info.size == 0 || info.size >= UINT32_MAX)
        return false;
    uint32_t length = static_cast<uint32_t>(info.size);
    auto* data = static_cast<uint8_t*>(Memory::Allocate(length + 1, 0, __FILE__, __LINE__, "ReadWhole"));
    if (!ReadAt(file, data, length, 0)) {
        Memory::Free(data, 0, __FILE__, __LINE__, "ReadWhole");
        return false;
    }
    data[length] = 0;
    *block = data;
    if (size != nullptr)
        *size = length;
    return true;
}

bool LoadFile(const char* path, uint8_t** block, uint32_t* size)
{
    File* file = nullptr;
    if (!File::Open(path, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file))
        return false;
    bool loaded = File::ReadWhole(block, file, size);
    File::Close(file);
    return loaded;
}

bool File::RemoveDirectoryTree(const char* path, bool includeReadOnly)
{
    if (GetKind(path) != kFileKindDirectory || String::Length(path) > kMaxTreePath)
        return false;
    char folder[kMaxTreePath + 2];
    String::Copy(folder, path, sizeof folder);
    String::EnsureTrailingSeparator(String::GetSeparator(folder), sizeof folder, folder);
    TreeRemoval state;
    state.includeReadOnly = includeReadOnly;
    if (!EnumerateDirectory(folder, &state, RemoveEntry, 1) || !state.allSucceeded)
        return false;
    return RemoveDirectory(folder);
}

bool File::ForEachDirectoryEntry(const char* path, void* user, DirectoryCallback callback, uint32_t flag)
{
    if (callback == nullptr)
        return false;
    Listing listing{user, callback, {}};
    if (!EnumerateDirectory(path, &listing, ReportFile, flag))
        return false;
    for (const std::string& name : listing.directories)
        if (!callback(DirectoryEntry{path, name.c_str(), user, 1}))
            return false;
    return true;
}

bool File::CreateUniqueTempDirectory(const char* prefix, char* buffer, int32_t capacity)
{
    char temp[260];
    if (buffer == nullptr || capacity <= 0 || !System::GetTempDirectory(temp))
        return false;
    // Another user must neither own the shared folder nor guess or plant the new one: the shared
    // folder is this user's private one, the name comes from the system's random source, and the
    // folder is made new and private in one step. A name that exists already is drawn again.
    char base[260];
    String::JoinPath(base, sizeof base, temp, "Tarnvale");
    if (!CreateDirectoryWith(base, kDirectoryPrivate))
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t number = 0;
        if (!System::GetRandomBytes(&number, sizeof number))
            return false;
        char name[64];
        String::Format(name, sizeof name, "%s_%08X", prefix != nullptr ? prefix : "Temp", number);
        char path[260];
        String::JoinPath(path, sizeof path, base, name);
        if (String::Length(path) >= static_cast<uint32_t>(capacity))
            return false; // never answer a cut path
        if (!CreateDirectoryWith(path, kDirectoryPrivate | kDirectoryNewOnly))
            continue;
        String::Copy(buffer, path, static_cast<uint32_t>(capacity));
        return true;
    }
    return false;
}

} // namespace Tarnvale
