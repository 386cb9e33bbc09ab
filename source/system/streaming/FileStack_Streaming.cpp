// The streaming file stack: streamed opens, reads that download missing chunks, listings that show
// manifest files not on disk yet, and the services the libraries below ask for.
#include "system/streaming/FileStack_Streaming.h"

#include "packages/iounit/StreamingHooks.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "system/error/ErrorState.h"
#include "system/file/FileStacks.h"
#include "system/log/Log.h"
#include "system/streaming/Downloads.h"
#include "system/streaming/Storage.h"
#include "system/string/String.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace Tarnvale {

namespace {

// MakePartFileName and RedirectToPartFile pass this as the capacity of a buffer they get as a bare
// pointer, so a caller's buffer must hold at least 260 bytes, the terminating zero included.
constexpr uint32_t kPartNameCapacity = 260;
// Tries in per-file mode. Each failed try raises the unique number, so with no infix, and with no
// other thread raising it too, a path "a.pak" is tried as "a.pak.part", "a.pak.1.part" and so on
// up to "a.pak.24.part".
constexpr int kPartAttempts = 25;
// Opens that may change the file: they go to the stack below, never to a ".part" file.
constexpr uint32_t kChangingModes = kFileModeWrite | kFileModeCreate | kFileModeCreateAlways | kFileModeCreateNew;

std::atomic<bool> g_active{false};
// One number for all paths: a name conflict on one file also changes the ".part" names built
// afterwards for the others. That is why a record keeps the name it really opened in partName
// instead of building it again.
std::atomic<int32_t> g_uniqueInstance{0};

std::mutex& InfixLock()
{
    static std::mutex lock;
    return lock;
}

std::string& Infix()
{
    static std::string infix;
    return infix;
}

// The `streaming` pointer is what marks a File as streamed, so null here means that the File
// belongs wholly to the stack below. An extension may still have a null record, as the Files of
// kManifestNotStored entries do.
TransportRequest* ExtensionOf(const File* file)
{
    return file != nullptr ? static_cast<TransportRequest*>(file->streaming) : nullptr;
}

void Record(const char* message)
{
    ErrorState::Get()->AddRecord(message, 0, kErrorDomainStreaming);
}

// The information of a listed file as the stack reports it: the manifest's size, a normal file.
void FillListedInfo(FileInfo* info, const char* name, int64_t size)
{
    *info = FileInfo{};
    info->name = name;
    info->size = uint64_t(size);
    info->attributes = kFileAttributeNormal;
    info->kind = size <= 0 ? kFileKindDirectory : kFileKindFile;
    info->isFile = 1;
}

void SetStreamedInfo(File* file, int64_t size)
{
    FillListedInfo(&file->info, file->path, size);
    // FillListedInfo reports a size of 0 or less as a directory. A File that has been opened is a
    // file even when it is empty, so the kind is set again.
    file->info.kind = kFileKindFile;
    file->infoValid = 1;
}

// `*file` goes in as well as out: a File handed in is opened in place, while null leaves it to the
// stack to supply one. A failed open leaves `*file` as it was.
bool OpenOnStack(FileStack* stack, const char* path, uint32_t mode, File** file)
{
    FileRequest request;
    request.op = kFileOpOpen;
    request.path = path;
    request.mode = mode;
    request.file = *file;
    if (!File::RunOnStack(stack, &request))
        return false;
    *file = request.file;
    return true;
}

bool CloseOnStack(FileStack* stack, File* file)
{
    FileRequest request;
    request.op = kFileOpClose;
    request.file = file;
    return File::RunOnStack(stack, &request);
}

int32_t KindOnStack(FileStack* stack, const char* path)
{
    FileRequest request;
    request.op = kFileOpGetKind;
    request.path = path;
    request.infoPtr = &request.info;
    // A request that fails counts as "nothing there". The kind is read through infoPtr and not
    // from request.info, because an operation may point infoPtr at information of its own, as
    // OpGetInfo does for a streamed File.
    return File::RunOnStack(stack, &request) ? request.infoPtr->kind : kFileKindNone;
}

// Opens the ".part" file of a streamed path into `file`: in per-file mode under the next free unique
// number when another holder keeps a name. A record whose table describes a ".part" file opened before
// reopens that one, whatever the unique number has become since; when that fails, the file opened in
// its place is loaded afresh.
bool OpenPartFile(FileStack* below, StorageRecord* record, const char* path, uint32_t mode, File* file)
{
    if (!record->partName.empty()) {
        File* into = file;
        if (OpenOnStack(below, record->partName.c_str(), mode, &into))
            return true;
        record->loaded = false;
    }
    int attempts = Storage::IsPerFileMode() ? kPartAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        char name[kPartNameCapacity];
        FileStack_Streaming::MakePartFileName(path, name, "part");
        bool ready = true;
        // The open below carries no create flag when it comes from StreamingOpen, so the file has
        // to exist first. It is created just when nothing has that name, which keeps a ".part"
        // file left with chunks from being replaced by a new one.
        if (KindOnStack(below, name) == kFileKindNone) {
            File* created = nullptr;
            ready = OpenOnStack(below, name, kFileModeRead | kFileModeWrite | kFileModeCreateAlways, &created) &&
                    CloseOnStack(below, created);
        }
        File* into = file;
        if (ready && OpenOnStack(below, name, mode, &into)) {
            record->partName = name;
            return true;
        }
        if (attempts > 1)
            g_uniqueInstance.fetch_add(1);
    }
    return false;
}

// Lets go of a streamed File's extension and closes its ".part" file.
bool FinishClose(FileStack* below, File* file)
{
    // The extension is detached before the close goes down, because the File is not touched any
    // more once the stack below has closed it.
    delete ExtensionOf(file);
    file->streaming = nullptr;
    return CloseOnStack(below, file);
}

// Answers the File for a path that is streamed, or null to let OpOpen forward the request. Null
// stands for an unlisted path, a changing mode and a file already complete on disk, but also for a
// streamed open that failed.
File* StreamingOpen(FileStack* stack, FileRequest* request)
{
    if (request->path == nullptr || (request->mode & kChangingModes) != 0)
        return nullptr;
    char key[kManifestKeyCapacity];
    const FileManifestEntry* entry =
        FileManifest::NormalizeName(request->path, key) ? FileManifest::FindEntry(key) : nullptr;
    if (entry == nullptr)
        return nullptr;
    FileStack* below = stack->next;
    FileInfo onDisk;
    // Just the size decides whether the local file is complete. With a manifest size of 5000, a
    // local file of 5000 bytes is opened by the stack below, while one of 4096 bytes is streamed.
    if (KindOnStack(below, request->path) != kFileKindNone && File::GetInfoOnStack(below, request->path, &onDisk) &&
        onDisk.size == uint64_t(entry->size))
        return nullptr;

    // Such an entry gets a File with a URL and the manifest's size, but no record and no ".part"
    // file. RecordOf answers null for it, which is how the other operations tell it apart.
    if (entry->flags & kManifestNotStored) {
        File* file = AllocateFileRecord(request->path);
        if (file == nullptr)
            return nullptr;
        file->mode = request->mode;
        auto* extension = new TransportRequest;
        extension->url = FileManifest::GetURL(key);
        extension->key = key;
        file->streaming = extension;
        SetStreamedInfo(file, entry->size);
        return file;
    }

    StorageRecord* record = Storage::OpenRecord(below, key, request->path, uint64_t(entry->size),
                                                entry->source.c_str(), entry->flags);
    if (record == nullptr)
        return nullptr;
    // Held until the File is entered in the record. Of two threads that open the same path, the
    // second waits here, then finds openCount at 1 and shares the first one's File; if the first
    // failed, it finds 0 and tries for itself.
    MutexGuard guard(&record->lock);
    // A File that a last close left open for its chunks to be recorded is taken back.
    if (record->openCount > 0 || record->parked) {
        record->parked = false;
        // A parked File goes from 0 holders to 1, a shared one for instance from 1 to 2. With
        // parked cleared under the same lock, CloseParked leaves the File alone.
        ++record->openCount;
        return record->cachedFile;
    }
    // Chunks are written into the ".part" file even for a caller that just reads, so write access
    // is added. The share flags are dropped: a request for read with shared read becomes read and
    // write without sharing, and a conflict with another holder shows up as a failed open, which
    // OpenPartFile answers with another name.
    uint32_t mode = (request->mode & ~uint32_t{kFileModeShareRead | kFileModeShareWrite}) | kFileModeRead |
                    kFileModeWrite;
    File* file = AllocateFileRecord(request->path);
    if (file == nullptr)
        return nullptr;
    if (!OpenPartFile(below, record, request->path, mode, file)) {
        FreeFileRecord(file);
        Record("FileStack_Streaming::StreamingOpen - Unable to open a unique instance of the .part file");
        return nullptr;
    }
    auto* extension = new TransportRequest;
    extension->record = record;
    extension->url = FileManifest::GetURL(key);
    extension->key = key;
    // This keeps the information the stack below gave for the ".part" file. It has to come before
    // SetStreamedInfo, which overwrites file->info with the manifest's size.
    extension->below = file->info;
    file->streaming = extension;
    SetStreamedInfo(file, entry->size);
    if (Storage::IsPerFileMode() && !PartFile::Load(below, file)) {
        Record("FileStack_Streaming::StreamingOpen - Failed to parse .part file");
        file->streaming = nullptr;
        delete extension;
        CloseOnStack(below, file);
        return nullptr;
    }
    // The count and the cached File change once no step can fail any more. An open that failed
    // earlier therefore leaves openCount at 0, and the next one starts from the beginning.
    ++record->openCount;
    record->cachedFile = file;
    return file;
}

// ---- the operations the stack serves itself ----

bool OpOpen(FileStack* stack, FileRequest* request)
{
    if (File* file = StreamingOpen(stack, request)) {
        request->file = file;
        return true;
    }
    return FileForward(stack, request);
}

bool OpClose(FileStack* stack, FileRequest* request)
{
    File* file = request->file;
    TransportRequest* extension = ExtensionOf(file);
    if (extension == nullptr)
        return FileForward(stack, request);
    StorageRecord* record = extension->record;
    if (record == nullptr) {
        file->streaming = nullptr;
        delete extension;
        return FileForward(stack, request);
    }
    // The record's lock is held to the end, so that an open meanwhile never meets a half-closed File.
    MutexGuard guard(&record->lock);
    // All holders of a path share one File, so closing it with 2 holders merely lowers the count
    // to 1. The steps below run for the last holder alone.
    if (--record->openCount > 0)
        return true;
    CancelBackgroundJobs(file); // no background job may outlive the File
    const uint64_t started = Storage::Now();
    // Chunks written but not yet recorded keep the File open until the recorder has put them on the
    // disk and written their entries; the close does not wait for that.
    bool parked = false;
    // Each branch settles whether the File must stay open. A record that is not stored has nothing
    // to wait for; a sequential one with all its chunks is marked complete first and then waits if
    // the recorder still has work; for the rest Storage::CloseFile decides.
    if (record->flags & kManifestNotStored)
        parked = false;
    else if ((record->flags & kManifestSequential) && Storage::AllChunksStored(record)) {
        Storage::SetComplete(record);
        parked = Storage::AwaitsRecording(record);
    } else
        parked = Storage::CloseFile(file);
    Storage::GetCounters().close.fetch_add(Storage::Now() - started);
    if (parked) {
        // For the caller the close is finished. The real one is left to CloseParked, which gets
        // the record alone, so the stack to close on is kept here; an open that comes first takes
        // the File back instead.
        record->parked = true;
        record->parkedBelow = stack->next;
        return true;
    }
    // Cleared while the lock is still held, so that the record does not go on pointing at a File
    // that is being closed.
    record->cachedFile = nullptr;
    return FinishClose(stack->next, file);
}

bool OpFlush(FileStack* stack, FileRequest* request)
{
    if (FileStack_Streaming::RecordOf(request->file) != nullptr) {
        // Queued fetches are cancelled and a running one is waited for before the flush, so that
        // no background fetch adds chunks to the File while storage flushes it. The request then
        // goes down to flush the ".part" file itself.
        CancelBackgroundFetches(request->file);
        if (!Storage::FlushFile(request->file))
            return false;
    }
    return FileForward(stack, request);
}

bool OpRead(FileStack* stack, FileRequest* request)
{
    if (FileStack_Streaming::RecordOf(request->file) != nullptr)
        return false; // streamed files are read by position only
    return FileForward(stack, request);
}

bool HasItemsInFlight(const std::vector<ReadPlanItem>& plan)
{
    return std::any_of(plan.begin(), plan.end(), [](const ReadPlanItem& item) { return item.kind == kItemInFlight; });
}

// Copies the plan's items into the caller's buffer: bytes of the run just downloaded from its buffer,
// the others from storage, stretch by stretch; deferred items are fetched along. Answers the bytes
// delivered; `whole` tells whether every item was.
uint32_t Deliver(FileStack* below, File* file, StorageRecord* record, const std::vector<ReadPlanItem>& plan,
                 const ChunkBuffer& run, uint64_t runStart, uint32_t runLength, uint8_t* out, bool* whole)
{
    Storage::Counters& counters = Storage::GetCounters();
    // An item counts as part of the run when it lies in it completely. For a run at 65536 of
    // 131072 bytes, which ends at 196608, an item at 131072 of 4096 bytes is copied from the
    // buffer, while one at 196608 is read from storage. Without a run, nothing matches.
    auto inRun = [&](const ReadPlanItem& item) {
        return run != nullptr && item.kind != kItemDeferred && item.fileOffset >= runStart &&
               item.fileOffset + item.length <= runStart + runLength;
    };
    uint32_t delivered = 0;
    *whole = true;
    for (size_t index = 0; index < plan.size();) {
        const ReadPlanItem& item = plan[index];
        // Deferred items lie outside what the caller asked to receive: they are fetched, but add
        // nothing to `delivered` and do not move the output position. A failed fetch leaves
        // `whole` as it is.
        if (item.kind == kItemDeferred) {
            const uint64_t started = Storage::Now();
            FileStack_Streaming::FetchDeferred(below, file, item);
            counters.downloadWait.fetch_add(Storage::Now() - started);
            ++index;
            continue;
        }
        const uint64_t started = Storage::Now();
        const uint64_t waited = Storage::WaitedByThisThread();
        if (inRun(item)) {
            std::memcpy(out + delivered, run.get() + (item.fileOffset - runStart), item.length);
            delivered += item.length;
            ++index;
        } else {
            size_t end = index;
            uint32_t wanted = 0;
            // Neighbouring items go to storage in one call, up to the next deferred item or the
            // next one held in the run buffer. The item at `index` is neither, so a stretch has at
            // least one item and the outer loop moves on.
            for (; end < plan.size() && plan[end].kind != kItemDeferred && !inRun(plan[end]); ++end)
                wanted += plan[end].length;
            uint32_t got = Storage::ReadStoredItems(below, file, record, &plan[index], end - index, out + delivered);
            delivered += got;
            index = end;
            // Later items are placed at `out + delivered`. After a short stretch they would land
            // too early and hide the gap, so the copy ends here and the caller gets the bytes
            // before it.
            if (got != wanted)
                *whole = false;
        }
        // Time this thread spent waiting inside storage is taken off, so that the counter shows
        // copying alone: of 12 units that passed with 9 spent waiting, 3 are added.
        counters.copy.fetch_add(Storage::Now() - started - (Storage::WaitedByThisThread() - waited));
        if (!*whole)
            break;
    }
    return delivered;
}

bool OpReadAt(FileStack* stack, FileRequest* request)
{
    File* file = request->file;
    StorageRecord* record = FileStack_Streaming::RecordOf(file);
    if (record == nullptr)
        return FileForward(stack, request);
    const uint64_t started = Storage::Now();
    Storage::Counters& counters = Storage::GetCounters();
    TransportRequest* extension = ExtensionOf(file);
    FileStack* below = stack->next;
    // The read-ahead learns of the read before the plan is built. A negative position is kept from
    // it, since the cast would turn -1 into the largest 64-bit offset.
    if (request->position >= 0)
        extension->ahead.OnRead(below, file, uint64_t(request->position), request->size, record->size);
    // The plan, and the first run of neighbouring chunks that nobody has or fetches yet, which is
    // downloaded in one request; both in one hold of the storage lock.
    std::vector<ReadPlanItem> plan;
    uint64_t runStart = 0;
    uint32_t runLength = 0;
    bool claimed = false;
    {
        Storage::StorageLock hold;
        plan = Storage::BuildReadPlan(record, request->position, request->size);
        claimed = !plan.empty() && Storage::ClaimRun(record, plan, &runStart, &runLength);
    }
    // Every way out below goes through here, so request->size tells the bytes really delivered
    // even when the read fails. An empty plan and a failed download both end with 0 bytes and
    // false.
    auto finish = [&](uint32_t delivered, bool ok) {
        request->size = delivered;
        counters.reads.fetch_add(Storage::Now() - started);
        return ok;
    };
    if (plan.empty())
        return finish(0, false);

    ChunkBuffer run; // the downloaded run, shared with the chunks queued from it
    if (claimed) {
        Log::Printf(Log::kConfigDisabled, "Logs/Profiling_File_Remote.log", "%10lld, %10d - %s\n",
                    static_cast<long long>(runStart), int(runLength), file->path);
        const uint64_t downloading = Storage::Now();
        run = Storage::MakeChunkBuffer(runLength);
        bool fetched = Transport::Download(extension->url.c_str(), run.get(), int64_t(record->size),
                                           int64_t(runStart), runLength);
        counters.downloadWait.fetch_add(Storage::Now() - downloading);
        if (!fetched) {
            // The claim marked these chunks as being fetched. Giving it up lets a later read claim
            // and download them again instead of counting on a fetch that has ended.
            Storage::ClearChunkStates(record, runStart, int32_t(std::min<uint32_t>(runLength, INT32_MAX)));
            return finish(0, false);
        }
        counters.readerBytes.fetch_add(runLength);
        // The chunks go to storage for other readers and later reads. This read takes its own
        // bytes from `run` in Deliver, so it does not depend on how far the storing has got.
        Storage::StoreChunks(below, file, record, run, runStart, runLength);
    } else if (HasItemsInFlight(plan)) {
        // Instead of waiting idle for its chunks, the reader fetches a piece of read-ahead that no
        // background thread has taken yet.
        ReadPlanItem piece;
        // One piece at most is fetched per read. Whatever is still in flight after that is left to
        // storage in Deliver.
        if (TakeReadAhead(file, &piece)) {
            const uint64_t fetching = Storage::Now();
            FileStack_Streaming::FetchDeferred(below, file, piece);
            counters.downloadWait.fetch_add(Storage::Now() - fetching);
        }
    }
    bool whole = true;
    uint32_t delivered = Deliver(below, file, record, plan, run, runStart, runLength,
                                 static_cast<uint8_t*>(request->buffer), &whole);
    return finish(delivered, whole);
}

bool OpGetInfo(FileStack* stack, FileRequest* request)
{
    // The answer goes to the caller's buffer or, without one, into the request. A path takes
    // precedence over a File, and a listed path is answered from the manifest without looking at
    // the disk.
    FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    if (request->path != nullptr) {
        char key[kManifestKeyCapacity];
        const FileManifestEntry* entry =
            FileManifest::NormalizeName(request->path, key) ? FileManifest::FindEntry(key) : nullptr;
        if (entry == nullptr)
            return FileForward(stack, request);
        FillListedInfo(info, request->path, entry->size);
        return true;
    }
    TransportRequest* extension = ExtensionOf(request->file);
    if (extension == nullptr)
        return FileForward(stack, request);
    // A streamed File answers with the information set when it opened, with the manifest's size:
    // asking the stack below would examine the ".part" file again while the storage thread writes it.
    request->infoPtr = &request->file->info;
    return true;
}

bool OpGetKind(FileStack* stack, FileRequest* request)
{
    FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    if (request->path == nullptr) {
        info->kind = kFileKindNone;
        return true;
    }
    char key[kManifestKeyCapacity];
    if (FileManifest::NormalizeName(request->path, key) && FileManifest::FindEntry(key) != nullptr) {
        // A listed path is a file here whether or not any of it is on disk. Code that needs to
        // know what the disk holds must ask the stack below, as StreamingOpen does with
        // KindOnStack.
        info->kind = kFileKindFile;
        return true;
    }
    return FileForward(stack, request);
}

bool OpEnumerateDirectory(FileStack* stack, FileRequest* request)
{
    // Collecting into a map first merges both listings and reports each name once, in sorted
    // order. With "a.pak" and a directory "maps" on disk and "a.pak" and "b.pak" in the manifest,
    // the caller sees "a.pak", "b.pak" and "maps".
    std::map<std::string, bool> entries;
    FileRequest below = *request;
    below.user = &entries;
    below.callback = [](const DirectoryEntry& entry) {
        (*static_cast<std::map<std::string, bool>*>(entry.user))[entry.name] = entry.isDirectory != 0;
        return true;
    };
    if (!FileForward(stack, &below))
        return false;
    for (const std::string& name : FileManifest::ListDirectory(request->path))
        entries[name] = false;
    for (const auto& [name, isDirectory] : entries) {
        char16_t wide[1024];
        char narrow[1024];
        String::Utf8ToUtf16(wide, 1024, name.c_str(), -1, nullptr, nullptr);
        String::Utf16ToUtf8Z(wide, narrow, sizeof narrow);
        DirectoryEntry entry{request->path, narrow, request->user, uint8_t(isDirectory ? 1 : 0)};
        // A callback that answers false stops the listing, and the operation then fails as a
        // whole. Without a callback the names are gathered but reported to no one, and the
        // operation succeeds.
        if (request->callback != nullptr && !request->callback(entry))
            return false;
    }
    return true;
}

bool OpShutdown(FileStack* stack, FileRequest* request)
{
    // Streaming stops first, while the stack below, which holds the ".part" files, still serves
    // requests.
    ShutdownStreaming();
    return FileForward(stack, request);
}

// Writes, size and mode changes of a streamed File would reach its ".part" file, whose header, table
// and chunks belong to storage: they are refused.
bool RefuseStreamed(FileStack* stack, FileRequest* request)
{
    // The test is for the extension and not for the record, so Files of entries that are not
    // stored refuse changes too.
    if (ExtensionOf(request->file) != nullptr) {
        ErrorState::Get()->SetLastError(kFileErrorInvalid);
        return false;
    }
    return FileForward(stack, request);
}

FileStack MakeStreamingStack(const FileStack* self)
{
    // FileForward is the default, so an operation not set below passes unchanged to the next
    // stack.
    FileStack stack = MakeFileStackTemplate(self, FileForward);
    stack.Op(kFileOpClose) = OpClose;
    stack.Op(kFileOpEnumerateDirectory) = OpEnumerateDirectory;
    stack.Op(kFileOpGetKind) = OpGetKind;
    stack.Op(kFileOpFlush) = OpFlush;
    stack.Op(kFileOpGetInfo) = OpGetInfo;
    stack.Op(kFileOpOpen) = OpOpen;
    stack.Op(kFileOpRead) = OpRead;
    stack.Op(kFileOpReadAt) = OpReadAt;
    stack.Op(kFileOpShutdown) = OpShutdown;
    stack.Op(kFileOpSetMode) = RefuseStreamed;
    stack.Op(kFileOpSetSize) = RefuseStreamed;
    stack.Op(kFileOpWrite) = RefuseStreamed;
    stack.Op(kFileOpWriteAt) = RefuseStreamed;
    return stack;
}

} // namespace

namespace FileStack_Streaming {

StorageRecord* RecordOf(const File* file)
{
    TransportRequest* extension = ExtensionOf(file);
    return extension != nullptr ? extension->record : nullptr;
}

// Finishes a close that OpClose left parked. The state is tested again under the lock, because an
// open may have taken the File back or new chunks may await recording; in those cases nothing
// happens and the call can be repeated later.
void CloseParked(StorageRecord* record)
{
    MutexGuard guard(&record->lock);
    if (!record->parked || record->openCount > 0 || Storage::AwaitsRecording(record))
        return;
    record->parked = false;
    File* file = record->cachedFile;
    record->cachedFile = nullptr;
    FinishClose(record->parkedBelow, file);
}

const FileStack* Template()
{
    // The stack is given its own address while it is being made. The static storage makes that
    // address valid for the rest of the program, which a local object would not.
    static const FileStack stack = MakeStreamingStack(&stack);
    return &stack;
}

FileStack* Push()
{
    // When the push fails, no hook is installed and streaming stays as it was. The active flag is
    // set last, so RedirectToPartFile does nothing until the stack and the hooks are in place.
    FileStack* pushed = File::PushStack(Template());
    if (pushed == nullptr)
        return nullptr;
    File::RegisterStreamingStack(Template());
    StreamingHooks::SetCanReadDirect(CanReadDirect);
    Ruzak::ArchiveHooks::SetRedirectToPartFile(RedirectToPartFile);
    Ruzak::ArchiveHooks::SetForceRedownload(ForceRedownload);
    SetStreamingActive(true);
    return pushed;
}

// Appends the infix, the unique number and the extension, each after a dot and each left out when
// empty or, for the number, not above 0. "data/a.pak" with infix "eu", number 2 and extension
// "part" gives "data/a.pak.eu.2.part".
void MakePartFileName(const char* path, char* output, const char* extension)
{
    char name[kPartNameCapacity];
    String::Copy(name, path, sizeof name);
    std::string infix;
    {
        std::lock_guard guard(InfixLock());
        infix = Infix();
    }
    // Format writes into the buffer its text comes from, here and twice below, so the text so far
    // is passed as a temporary copy.
    if (!infix.empty())
        String::Format(name, sizeof name, "%s.%s", std::string(name).c_str(), infix.c_str());
    int32_t unique = g_uniqueInstance.load();
    if (unique > 0)
        String::Format(name, sizeof name, "%s.%d", std::string(name).c_str(), unique);
    if (extension != nullptr && extension[0] != '\0')
        String::Format(name, sizeof name, "%s.%s", std::string(name).c_str(), extension);
    String::Copy(output, name, kPartNameCapacity);
}

void SetPartNameInfix(const char* infix)
{
    std::lock_guard guard(InfixLock());
    // Null clears the infix, and a longer text is cut to 259 characters. Names built from now on
    // use it, while a record that has opened its ".part" file keeps the name in partName.
    Infix() = infix != nullptr ? std::string(infix).substr(0, kPartNameCapacity - 1) : std::string();
}

int32_t GetUniqueInstance()
{
    return g_uniqueInstance.load();
}

void ResetUniqueInstance()
{
    g_uniqueInstance.store(0);
}

bool CanReadDirect(const char* path)
{
    char key[kManifestKeyCapacity];
    if (path == nullptr || !FileManifest::NormalizeName(path, key))
        return false;
    const FileManifestEntry* entry = FileManifest::FindEntry(key);
    FileStack* stack = File::FindStreamingStack();
    if (entry == nullptr || !(entry->flags & kManifestDirect) || stack == nullptr)
        return false;
    FileInfo info;
    // The question goes to the stack below, because the streaming stack would answer with the
    // manifest's own size and the comparison would hold even for a file not downloaded yet.
    return File::GetInfoOnStack(stack->next, path, &info) && info.kind == kFileKindFile &&
           info.size == uint64_t(entry->size);
}

void RedirectToPartFile(char* path)
{
    if (path == nullptr || !IsStreamingActive() || !Storage::HasRecord(path))
        return;
    // The name built from the current infix and number is the fallback for a record that has not
    // opened a ".part" file. Otherwise partName replaces it, since either may have changed after
    // that file was opened.
    char name[kPartNameCapacity];
    MakePartFileName(path, name, "part");
    char key[kManifestKeyCapacity];
    // HasRecord has just found the record, so this call serves to look it up by its key, and the
    // stack, path, size and source are left empty.
    if (StorageRecord* record = FileManifest::NormalizeName(path, key)
                                    ? Storage::OpenRecord(nullptr, key, nullptr, 0, nullptr, 0)
                                    : nullptr) {
        MutexGuard guard(&record->lock);
        if (!record->partName.empty())
            String::Copy(name, record->partName.c_str(), sizeof name);
    }
    String::Copy(path, name, kPartNameCapacity);
}

bool ForceRedownload(File* file, uint64_t offset, int32_t length)
{
    StorageRecord* record = FileStack_Streaming::RecordOf(file);
    // Nothing is downloaded here. The chunks are marked missing, so the next read plan that covers
    // them can claim and fetch them again. A File without a record answers false.
    return record != nullptr && Storage::SetChunkState(record, offset, length, kChunkMissing);
}

void FetchDeferred(FileStack* below, File* file, const ReadPlanItem& item)
{
    StorageRecord* record = FileStack_Streaming::RecordOf(file);
    if (record == nullptr)
        return;
    bool fetching = false;
    // One run of chunks that nobody has or fetches at a time, claimed before it is downloaded; a
    // failed run leaves the rest of the range alone.
    for (;;) {
        uint64_t runStart = 0;
        uint32_t runLength = 0;
        {
            Storage::StorageLock hold;
            // The plan is built anew on each turn, as other threads change chunk states during a
            // download. If the first and third of three chunks are missing and the second is in
            // flight, the first turn claims the first chunk, the next turn the third, and the turn
            // after that finds nothing and ends the loop.
            std::vector<ReadPlanItem> plan = Storage::BuildReadPlan(record, int64_t(item.chunkStart), item.chunkLength);
            if (!Storage::ClaimRun(record, plan, &runStart, &runLength))
                break;
        }
        // Logged once for the whole range, on the first run claimed. A range in which nothing was
        // left to claim goes to the other log after the loop.
        if (!fetching)
            Log::Printf(Log::kConfigDisabled, "Logs/Profiling_File_Defer.log", "%10lld, %10d - %s\n",
                        static_cast<long long>(item.chunkStart), int(item.chunkLength), file->path);
        fetching = true;
        ChunkBuffer buffer = Storage::MakeChunkBuffer(runLength);
        bool fetched = Transport::Download(ExtensionOf(file)->url.c_str(), buffer.get(), int64_t(record->size),
                                           int64_t(runStart), runLength);
        if (fetched)
            Storage::GetCounters().aheadBytes.fetch_add(runLength);
        if (!fetched || !Storage::StoreChunks(below, file, record, buffer, runStart, runLength)) {
            // Only the chunks this fetch claimed go back to missing; others belong to their own readers.
            Storage::ClearChunkStates(record, runStart, int32_t(runLength));
            return;
        }
    }
    if (!fetching)
        Log::Printf(Log::kConfigDisabled, "Logs/Profiling_File_Defer_Cancelled.log", "%10lld, %10d - %s\n",
                    static_cast<long long>(item.chunkStart), int(item.chunkLength), file->path);
}

} // namespace FileStack_Streaming

bool IsStreamingActive()
{
    return g_active.load();
}

void SetStreamingActive(bool active)
{
    g_active.store(active);
}

void ShutdownStreaming()
{
    // The background threads have to end first, because their jobs use storage and transport,
    // which are shut down next.
    ShutdownStreamingDownloads();
    Storage::Shutdown();
    Transport::Shutdown();
    FileManifest::Shutdown();
}

} // namespace Tarnvale
