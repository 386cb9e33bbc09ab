// The streaming file stack: a handler of the file interface that serves files listed in the file
// manifest but missing or incomplete on disk. Such a file opens at once as a streamed File, whose bytes
// come from a ".part" file beside it, chunk by chunk; a chunk not there yet is downloaded before the
// read returns. Unlisted files, and listed files already complete on disk, go to the stack below.
//
// The stack serves nine operations itself (Open, Close, Flush, Read, ReadAt, GetInfo, GetKind,
// EnumerateDirectory, Shutdown) and passes the others on. Writes, size changes and mode changes of a
// streamed File are refused: the ".part" file behind it holds the storage's header, table and chunks.
#pragma once

#include "system/file/File.h"
#include "system/streaming/Manifest.h"
#include "system/streaming/ReadAhead.h"

#include <string>

namespace Tarnvale {

struct StorageRecord;
struct ReadPlanItem;

// The streaming extension of a streamed File (File::streaming). The storage record comes first: the
// archive library's sector reader reads it through the File.
struct TransportRequest {
    StorageRecord* record = nullptr; // none for a listed file that is not stored (flag 4)
    std::string url;
    std::string key;
    FileInfo below; // what the stack below reported for the ".part" file it opened
    ReadAhead ahead; // the windows of the File's readers
};

namespace FileStack_Streaming {

// The handler template; its identity is how File::FindStreamingStack finds the pushed copy.
const FileStack* Template();
// Pushes the stack over the current top and registers its answers with the libraries below.
FileStack* Push();
// The storage record of a streamed File; none for any other File.
StorageRecord* RecordOf(const File* file);
// Closes the File that the record's last close left open, once nothing of it waits to be recorded and
// no open took it back.
void CloseParked(StorageRecord* record);

// The storage file name of `path`: the part-name infix, then the unique-instance counter when above 0,
// then the extension (none when empty), each "%s.%s" or "%s.%d" and bounded to 260 bytes.
void MakePartFileName(const char* path, char* output, const char* extension);
void SetPartNameInfix(const char* infix);
int32_t GetUniqueInstance();
void ResetUniqueInstance();

// True when the path has a manifest entry with flag 2, the stack is pushed and the file below it
// already has exactly the manifest size. Changes nothing.
bool CanReadDirect(const char* path);
// Replaces the path (260 bytes) by its ".part" name when streaming is active and storage keeps a
// record for it.
void RedirectToPartFile(char* path);
// Makes the chunks of the streamed file's bytes [offset, offset + length) missing, so that their next
// read downloads them again; false for a file without a storage record or one that is complete.
bool ForceRedownload(File* file, uint64_t offset, int32_t length);
// Fetches the chunks of a range that nobody has or fetches yet, for deferred items of a read and the
// background threads: each run of them in one request, so that no chunk is fetched twice.
void FetchDeferred(FileStack* below, File* file, const ReadPlanItem& item);

} // namespace FileStack_Streaming

// Whether the streaming stack serves files: set by Push, cleared when streaming is shut down.
bool IsStreamingActive();
void SetStreamingActive(bool active);
// Ends streaming: the background downloads and storage stop, and the manifests are deleted.
void ShutdownStreaming();

} // namespace Tarnvale
