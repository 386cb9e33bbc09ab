// Switching streaming on.
#include "system/streaming/Streaming.h"

#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/streaming/Manifest.h"
#include "system/streaming/Storage.h"
#include "system/string/String.h"

#include <string>

namespace Tarnvale {

namespace {

// Switches streaming on in a fixed sequence: pick a base folder, make it the working directory,
// load the manifest, start storage, start the background downloads, push the streaming file stack,
// then go back to the caller's folder. The working directory belongs to the whole process, so
// relative paths used by other threads meanwhile resolve against the base folder. Failures after
// the switch leave through Restore, which puts the caller's folder back first.
constexpr int32_t kPathCapacity = 260;

// Answers false in every case, so that a failing step can record and return in one statement.
bool Record(const char* message)
{
    ErrorState::Get()->AddRecord(message, 0, kErrorDomainStreaming);
    return false;
}

// Goes back to the folder the caller was in, then records the failure.
bool Restore(const char* working, const char* message)
{
    File::SetWorkingDirectory(working);
    return Record(message);
}

} // namespace

bool InitializeStreaming(const char* manifest, const char* indexPath, const char* partNameInfix, const char* dataPath,
                         bool indexRequired)
{
    // A repeated call succeeds without looking at its arguments, so a different manifest or data
    // path has no effect.
    if (IsStreamingActive())
        return true;
    char working[kPathCapacity];
    if (!File::GetWorkingDirectory(working, kPathCapacity))
        return Record("InitializeStreaming - Failed to get working directory");

    std::string folder = working;
    if (manifest != nullptr && !String::EqualsNI(manifest, "http://", 7)) {
        char absolute[kPathCapacity];
        if (!MakeAbsolutePath(manifest, absolute, kPathCapacity))
            return Record("InitializeStreaming - Failed to make absolute manifest path");
        folder.assign(absolute, size_t(String::FindFilename(absolute) - absolute));
    }
    if (dataPath != nullptr) {
        char absolute[kPathCapacity];
        if (MakeAbsolutePath(dataPath, absolute, kPathCapacity))
            folder = absolute;
        // A bad data path is only recorded here; the call fails only if the directory change below
        // fails too.
        if (!File::IsDirectory(folder.c_str()))
            Record("InitializeStreaming - Invalid data path specified");
    }
    if (partNameInfix != nullptr && partNameInfix[0] != '\0')
        FileStack_Streaming::SetPartNameInfix(partNameInfix);
    if (!File::SetWorkingDirectory(folder.c_str()))
        return Record("InitializeStreaming - Failed to change working directory");

    if (!FileManifest::Initialize(manifest))
        return Restore(working, "InitializeStreaming - Could not load manifest");
    bool stored = false;
    if (indexPath != nullptr && indexPath[0] != '\0') {
        stored = Storage::Initialize(indexPath, indexRequired);
        if (!stored && indexRequired)
            return Restore(working, "InitializeStreaming - Could not initialize storage");
        if (!stored) {
            stored = Storage::InitializeWithoutIndex();
            File::Delete(indexPath);
        }
    } else {
        stored = Storage::InitializeWithoutIndex();
    }
    if (!stored)
        return Restore(working, "InitializeStreaming - Could not initialize storage");
    if (!StartStreamingDownloads())
        return Restore(working, "InitializeStreaming - Could not start the background downloads");
    // Pushed last, so that files opened through the streaming stack find the manifest, storage and
    // downloads already running.
    if (FileStack_Streaming::Push() == nullptr)
        return Restore(working, "InitializeStreaming - Could not push the streaming file stack");
    if (!File::SetWorkingDirectory(working))
        return Record("InitializeStreaming - Failed to restore working directory");
    return true;
}

} // namespace Tarnvale
