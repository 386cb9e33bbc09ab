// The file interface: stack management and the public functions, each one request on the top handler.
//
// Portable code only: the platform's work happens in its stack.
#include "system/file/File.h"

#include "system/file/FileStack_Platform.h"
#include "system/file/FileStacks.h"
#include "system/module/Using.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace Tarnvale {

// Carries file calls as FileRequest blocks down a linked list of handlers, whose top sits in one
// process-wide pointer. RunOnStack is the gate: it picks the handler's function by operation code
// and, on failure, copies the host's error into per-thread flags that the LastFailure functions
// read. The first request meets a bootstrap handler, which builds the standard stack and runs the
// request again there. Shutdown runs a last operation, frees the handler copies and leaves the top
// null, so later requests fail. Pushing shifts functions between handlers and popping shifts them
// back, so handlers come off in reverse order. Some questions go straight to PlatformFile instead.
const FileInfo FileInfo::kNone = {nullptr, ~uint64_t{0}, 0, 0, 0, 0, kFileKindNone, 0};

namespace {

// Declared ahead because the definitions form a circle: BootstrapStack needs this function's
// address, and the function itself reaches BootstrapStack through Top.
bool Bootstrap(FileStack* stack, FileRequest* request);

FileStack& BootstrapStack()
{
    // The object is its own identity; only its address is used while it is being initialised. It
    // is static, not a heap copy, so nothing may pass it to free.
    static FileStack bootstrap = MakeFileStackTemplate(&bootstrap, Bootstrap);
    return bootstrap;
}

// The top of the stack: the bootstrap handler until the first request, none after Shutdown.
FileStack*& Top()
{
    // A static inside the function is set up on first use, so a request made while other static
    // objects are still being constructed finds a valid top.
    static FileStack* top = &BootstrapStack();
    return top;
}

FileStack* CopyOver(const FileStack* stackTemplate, FileStack* below)
{
    // Handler copies live on the runtime heap: they outlive the core allocator's users until Shutdown.
    auto* copy = static_cast<FileStack*>(std::malloc(sizeof(FileStack)));
    *copy = *stackTemplate;
    // The struct copy brought the template's own `next` along, so the link is set afterwards. The
    // identity stays as copied, and the list owns the result until PopStack or Shutdown frees it.
    copy->next = below;
    return copy;
}

// The standard stack: the platform's stack over the null stack.
void BuildStandardStack()
{
    FileStack* null = CopyOver(FileStack_Null(), nullptr);
    Top() = CopyOver(PlatformFileStack(), null);
    // Must follow the assignment to Top, because the filling starts from there. Operations the
    // platform template leaves empty get the null stack's function.
    File::ResolveMissingOps();
}

// Every entry of the bootstrap handler: the first request builds the stack, then runs on it.
bool Bootstrap(FileStack*, FileRequest* request)
{
    BuildStandardStack();
    // Top is read again after the build: it now names the platform handler, so this call does not
    // come back here.
    return File::RunOnStack(Top(), request);
}

bool RunOp(int32_t code, FileRequest* request)
{
    // The operation code is set last; the caller must have filled the other fields that its
    // operation reads.
    request->op = code;
    return File::Run(request);
}

bool RunPath(int32_t code, const char* path)
{
    // Fields not set here keep their defaults, so the handler sees a null file and no `below`
    // folder. The request lives only for this call.
    FileRequest request;
    request.path = path;
    return RunOp(code, &request);
}

bool RunFile(int32_t code, File* file)
{
    FileRequest request;
    request.file = file;
    return RunOp(code, &request);
}

bool RunPositioned(int32_t code, File* file, int64_t position, int32_t origin)
{
    FileRequest request;
    request.file = file;
    request.position = position;
    request.origin = origin;
    return RunOp(code, &request);
}

// Shared by reads and writes. The count goes into the request before `*size` is zeroed, so a
// failed transfer reports 0 bytes, and a successful one reports what the handler moved, which may
// be less than asked.
bool Transfer(FileStack* stack, int32_t code, File* file, void* buffer, uint32_t* size, int64_t position)
{
    FileRequest request;
    request.op = code;
    request.file = file;
    request.buffer = buffer;
    request.size = *size;
    request.position = position;
    *size = 0;
    if (!File::RunOnStack(stack, &request))
        return false;
    *size = request.size;
    return true;
}

bool ReadInfo(FileStack* stack, const char* path, File* file, FileInfo* info)
{
    FileRequest request;
    request.op = kFileOpGetInfo;
    request.path = path;
    request.file = file;
    // The answer starts out aimed at the request's own record, but a handler may point it at
    // another. The copy below therefore goes through `infoPtr`, not `info`. On failure the
    // caller's record stays untouched.
    request.infoPtr = &request.info;
    if (!File::RunOnStack(stack, &request))
        return false;
    *info = *request.infoPtr;
    return true;
}

bool RunText(int32_t code, const char* path, char* buffer, int32_t capacity)
{
    FileRequest request;
    request.path = path;
    request.text = buffer;
    request.textCapacity = capacity;
    return RunOp(code, &request);
}

// Its single static instance ties this layer to the module bookkeeping: the constructor begins the
// use and hands over File::Shutdown as the callback, and the destructor ends the use. The same
// name must appear in every call.
struct Registration {
    Registration()
    {
        Using::BeginUse("Tarnvale::File");
        Using::SetShutdownCallback("Tarnvale::File", File::Shutdown);
        Using::AddDependency("Tarnvale::File", "Tarnvale::Memory");
    }
    ~Registration() { Using::EndUse("Tarnvale::File"); }
} registration;

} // namespace

// A null `fill` marks every operation as missing, to be filled from below when the template is
// pushed. PopStack later reads the table of the object at `self`, so that object must outlive the
// pushed copies and keep its entries unchanged.
FileStack MakeFileStackTemplate(const FileStack* self, FileOperation fill)
{
    FileStack stack{self, nullptr, {}};
    for (FileOperation& op : stack.ops)
        op = fill;
    return stack;
}

bool FileForward(FileStack* stack, FileRequest* request)
{
    // The request goes on with its operation code as it stands, so a handler that changed the code
    // changes what runs below. At the last handler the answer is false.
    return stack->next != nullptr && File::RunOnStack(stack->next, request);
}

namespace {
// One set per thread, so one thread's failure does not disturb another's answer. A success does
// not reset them; read them only after a call that failed.
thread_local bool t_diskFull = false;
thread_local bool t_sharingViolation = false;
thread_local bool t_accessDenied = false;
thread_local int32_t t_specialKind = kFileKindNone;
}

bool File::RunOnStack(FileStack* stack, FileRequest* request)
{
    // Op indexes the table without a bounds check, so the code is tested first. Code 80 gives
    // entry (80 - 8) / 4 = 18; code 124 would give 29, one past the last entry.
    if (stack == nullptr || !IsFileOpCode(request->op))
        return false;
    FileOperation op = stack->Op(request->op);
    // Cleared first, so that an error left by earlier host calls is not charged to this request.
    PlatformFile::ClearHostError();
    const bool done = op != nullptr && op(stack, request);
    if (!done) {
        // Taken at once, before another host call can replace the error. With forwarded requests
        // each level does this on its way out, so the outermost failing handler has the last word.
        t_diskFull = PlatformFile::HostErrorIsDiskFull();
        t_sharingViolation = PlatformFile::HostErrorIsSharingViolation();
        t_accessDenied = PlatformFile::HostErrorIsAccessDenied();
        t_specialKind = PlatformFile::HostErrorSpecialKind();
    }
    return done;
}

bool File::Run(FileRequest* request)
{
    return RunOnStack(Top(), request);
}

bool File::LastFailureWasDiskFull()
{
    return t_diskFull;
}

bool File::LastFailureWasSharingViolation()
{
    return t_sharingViolation;
}

bool File::LastFailureWasAccessDenied()
{
    return t_accessDenied;
}

int32_t File::LastFailureSpecialKind()
{
    return t_specialKind;
}

File::Failure File::LastFailure()
{
    // The braces fill Failure by member order; a field added or moved there must be matched here
    // and in SetLastFailure.
    return {t_diskFull, t_sharingViolation, t_accessDenied, t_specialKind};
}

void File::SetLastFailure(const Failure& failure)
{
    t_diskFull = failure.diskFull;
    t_sharingViolation = failure.sharingViolation;
    t_accessDenied = failure.accessDenied;
    t_specialKind = failure.specialKind;
}

FileStack* File::GetTop()
{
    return Top();
}

FileStack* File::PushStack(const FileStack* stackTemplate)
{
    // A handler must not land on top of the bootstrap one: a request forwarded from it would build
    // the standard stack and replace Top, dropping the pushed handler from the list.
    if (Top() == &BootstrapStack())
        BuildStandardStack();
    // Null after Shutdown; the stack is not built a second time.
    if (Top() == nullptr)
        return nullptr;
    Top() = CopyOver(stackTemplate, Top());
    ResolveMissingOps();
    return Top();
}

// The pointer must be the one PushStack returned, and still on top. The last handler is refused,
// so popping cannot empty the list.
bool File::PopStack(FileStack* expected)
{
    FileStack* top = Top();
    if (top == nullptr || top != expected || top->next == nullptr)
        return false;
    // Undo the filling of the push: where the template left an entry empty, every function of that
    // operation moves back down one handler.
    for (int index = 0; index < kFileOpCount; ++index) {
        // A template with its own function for this operation shifted nothing when it was pushed,
        // so there is nothing to move back.
        if (top->identity->ops[index] != nullptr)
            continue;
        // Example: the handlers below held p and n, and the push made the column p, n, null.
        // `above` starts as p; the first swap stores p and picks up n, the second stores n and
        // picks up null. The column below is p, n again.
        FileOperation above = top->ops[index];
        for (FileStack* handler = top->next; handler != nullptr; handler = handler->next)
            std::swap(above, handler->ops[index]);
    }
    Top() = top->next;
    std::free(top);
    return true;
}

// Only operations empty in the top handler are treated, so it runs once after each change of the
// top. Functions must rely on the `stack` argument they receive, since their entry may sit in
// another handler's record than their template's.
void File::ResolveMissingOps()
{
    FileStack* top = Top();
    if (top == nullptr)
        return;
    for (int index = 0; index < kFileOpCount; ++index) {
        if (top->ops[index] != nullptr)
            continue;
        // Every function of this operation moves up one handler, so each still reaches the next
        // function of its operation through `next`.
        FileStack* handler = top;
        // With functions null, p, n from the top down, the loop makes them p, n, n, and the line
        // after it clears the last to give p, n, null. Without that clearing, n would be reachable
        // twice.
        for (; handler->next != nullptr; handler = handler->next)
            handler->ops[index] = handler->next->ops[index];
        handler->ops[index] = nullptr;
    }
}

// Compares template addresses, not contents. If one template was pushed twice, the copy nearest
// the top is found.
FileStack* File::FindStack(const FileStack* identity)
{
    for (FileStack* handler = Top(); handler != nullptr; handler = handler->next)
        if (handler->identity == identity)
            return handler;
    return nullptr;
}

namespace {

std::atomic<const FileStack*>& StreamingIdentity()
{
    static std::atomic<const FileStack*> identity{nullptr};
    return identity;
}

} // namespace

void File::RegisterStreamingStack(const FileStack* identity)
{
    StreamingIdentity().store(identity);
}

// The identity is kept rather than the handler, and the list is searched on each call, so a
// handler that was popped is not returned.
FileStack* File::FindStreamingStack()
{
    const FileStack* identity = StreamingIdentity().load();
    return identity != nullptr ? FindStack(identity) : nullptr;
}

void File::Shutdown()
{
    FileStack* top = Top();
    if (top == nullptr)
        return;
    // With the bootstrap handler still on top no request ever ran; sending the shutdown operation
    // would build the whole stack only to tear it down.
    if (top != &BootstrapStack()) {
        FileRequest request;
        RunOp(kFileOpShutdown, &request);
    }
    // Stops at the bootstrap handler, which did not come from malloc.
    while (top != nullptr && top != &BootstrapStack()) {
        FileStack* next = top->next;
        std::free(top);
        top = next;
    }
    // Null, not the bootstrap handler, so a late request fails instead of rebuilding the stack,
    // and a second Shutdown returns at once.
    Top() = nullptr;
}

bool File::SetWorkingDirectory(const char* path)
{
    return RunPath(kFileOpSetWorkingDirectory, path);
}

bool File::Close(File* file)
{
    return RunFile(kFileOpClose, file);
}

bool File::GetWorkingDirectory(char* buffer, int32_t capacity)
{
    // Gives the caller an empty string if the request then fails without writing the text.
    if (buffer != nullptr && capacity > 0)
        buffer[0] = '\0';
    return RunText(kFileOpGetWorkingDirectory, nullptr, buffer, capacity);
}

bool File::EnumerateDirectory(const char* path, void* user, DirectoryCallback callback, uint32_t flag)
{
    FileRequest request;
    request.path = path;
    request.user = user;
    request.callback = callback;
    request.mode = flag;
    return RunOp(kFileOpEnumerateDirectory, &request);
}

int32_t File::GetKind(const char* path)
{
    if (path == nullptr)
        return kFileKindNone;
    FileRequest request;
    request.path = path;
    request.infoPtr = &request.info;
    if (!RunOp(kFileOpGetKind, &request))
        return kFileKindNone;
    return request.infoPtr->kind;
}

bool File::Exists(const char* path)
{
    // A failed request also yields kFileKindNone, so false does not prove that the path is free. A
    // FIFO, device or socket is neither file nor directory here.
    return GetKind(path) == kFileKindFile;
}

bool File::IsDirectory(const char* path)
{
    return GetKind(path) == kFileKindDirectory;
}

bool File::Flush(File* file)
{
    return RunFile(kFileOpFlush, file);
}

bool File::FlushDirectory(const char* path)
{
    return RunPath(kFileOpFlush, path);
}

bool File::GetInfo(const char* path, FileInfo* info)
{
    return ReadInfo(Top(), path, nullptr, info);
}

bool File::GetInfoOnStack(FileStack* stack, const char* path, FileInfo* info)
{
    return ReadInfo(stack, path, nullptr, info);
}

bool File::GetInfoOfFile(File* file, FileInfo* info)
{
    return ReadInfo(Top(), nullptr, file, info);
}

const FileInfo* File::GetInfoOfFile(File* file)
{
    FileRequest request;
    request.file = file;
    request.infoPtr = &request.info;
    // The answer must outlive the request, so only a record the stack points to is returned.
    if (!RunOp(kFileOpGetInfo, &request) || request.infoPtr == &request.info)
        return &FileInfo::kNone;
    return request.infoPtr;
}

bool File::GetVolumePath(const char* path, char* out, size_t capacity)
{
    return path != nullptr && out != nullptr && capacity > 0 && PlatformFile::VolumePath(path, out, capacity);
}

bool File::LiesBelow(const char* folder, const char* path)
{
    return folder != nullptr && path != nullptr && PlatformFile::LiesBelow(folder, path);
}

bool File::IsWrittenByTrustedUser(File* file, const char* gameFolder, FileWriters* writers)
{
    FileWriters found;
    // `found` is filled through the reference first, then its `trusted` is overwritten with the
    // answer. `writers` receives the record on a refusal too, so a message can name the owners.
    found.trusted = file != nullptr && PlatformFile::WrittenByTrustedUser(file, gameFolder, found);
    if (writers != nullptr)
        *writers = found;
    return found.trusted;
}

bool File::IsWrittenByTrustedUser(const char* path, const char* gameFolder, FileWriters* writers)
{
    File* file = nullptr;
    // On a null path or a failed open, `writers` is still reset, so no earlier answer remains in
    // it.
    if (path == nullptr || !Open(path, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file)) {
        if (writers != nullptr)
            *writers = FileWriters();
        return false;
    }
    const bool trusted = IsWrittenByTrustedUser(file, gameFolder, writers);
    Close(file);
    return trusted;
}

bool File::IsOwnedByFolderOwnerOrUser(File* file, const char* folder, std::string* owner)
{
    std::string found;
    const bool owned = file != nullptr && folder != nullptr && PlatformFile::OwnedByFolderOwnerOrUser(file, folder, found);
    if (owner != nullptr)
        *owner = found;
    return owned;
}

namespace {

struct RefusedLinks {
    std::mutex lock;
    // Kept apart from the record, because a noted link may have an empty path and owner.
    bool noted = false;
    RefusedLink first;
};

RefusedLinks& GetRefusedLinks()
{
    // Never destroyed, so a thread or a static destructor that notes a link during exit still
    // finds a valid mutex.
    static RefusedLinks& links = *new RefusedLinks;
    return links;
}

} // namespace

bool File::FirstRefusedLink(RefusedLink& link)
{
    RefusedLinks& links = GetRefusedLinks();
    std::lock_guard<std::mutex> guard(links.lock);
    // Copied under the lock, since another thread may be noting or forgetting. `link` is unchanged
    // when nothing was noted.
    if (links.noted)
        link = links.first;
    return links.noted;
}

void File::ForgetRefusedLinks()
{
    RefusedLinks& links = GetRefusedLinks();
    std::lock_guard<std::mutex> guard(links.lock);
    links.noted = false;
    links.first = RefusedLink();
}

void File::NoteRefusedLink(const char* path, const char* owner)
{
    RefusedLinks& links = GetRefusedLinks();
    std::lock_guard<std::mutex> guard(links.lock);
    if (links.noted)
        return;
    links.noted = true;
    // Null becomes an empty text, because a std::string must not be built from a null pointer.
    links.first = {path != nullptr ? path : "", owner != nullptr ? owner : ""};
}

uint64_t File::GetFreeSpace(const char* path)
{
    FileRequest request;
    request.path = path;
    // Failure and a full disk both answer 0.
    if (!RunOp(kFileOpGetFreeSpace, &request))
        return 0;
    return static_cast<uint64_t>(request.position);
}

bool File::GetPosition(File* file, int64_t* position)
{
    FileRequest request;
    request.file = file;
    request.origin = kFileOriginCurrent;
    if (!RunOp(kFileOpGetPosition, &request))
        return false;
    *position = request.position;
    return true;
}

int64_t File::GetRootLength(const char* path)
{
    FileRequest request;
    request.path = path;
    if (!RunOp(kFileOpGetRootLength, &request))
        return 0;
    return request.position;
}

bool File::IsAbsolutePath(const char* path)
{
    // The handler's success is itself the answer. A plain "no" therefore counts as a failed
    // request and overwrites this thread's last-failure flags; the same holds for IsReadOnly.
    return RunPath(kFileOpIsAbsolutePath, path);
}

bool File::IsReadOnly(const char* path)
{
    return RunPath(kFileOpIsReadOnly, path);
}

bool MakeAbsolutePath(const char* path, char* buffer, int32_t capacity)
{
    return RunText(kFileOpMakeAbsolutePath, path, buffer, capacity);
}

bool File::CreateDirectory(const char* path, bool recursive)
{
    FileRequest request;
    request.path = path;
    request.recursive = recursive;
    request.accessList = 0;
    return RunOp(kFileOpCreateDirectory, &request);
}

bool File::CreateDirectoryWith(const char* path, uint32_t creation)
{
    FileRequest request;
    request.path = path;
    // `recursive` stays 0, which the flags depend on: a recursive request does not read `mode` as
    // creation flags.
    request.mode = creation;
    return RunOp(kFileOpCreateDirectory, &request);
}

bool HeldFolder::Open(const char* path)
{
    // The old folder is let go even when the new path is null or cannot be opened.
    Close();
    FileRequest request;
    request.op = kFileOpGetInfo;
    request.path = path;
    request.infoPtr = &request.info;
    request.hold = this;
    // Success of the request is not enough: IsOpen confirms that a handler really called Take on
    // this object.
    return path != nullptr && File::Run(&request) && IsOpen();
}

bool HeldFolder::Take(intptr_t handle, const char* hostPath)
{
    const size_t length = std::strlen(hostPath);
    // The terminator needs room too: 4095 characters fit in the 4096 bytes, 4096 do not. On
    // refusal the handle is not stored and remains the caller's to close.
    if (length >= sizeof host_)
        return false;
    std::memcpy(host_, hostPath, length + 1);
    handle_ = handle;
    return true;
}

namespace {
// One folder for the whole process, not per thread. The pointer does not own it, so clear it with
// ActBelow(nullptr) before the folder goes away.
std::atomic<const HeldFolder*> g_actingBelow{nullptr};
} // namespace

void File::ActBelow(const HeldFolder* folder)
{
    g_actingBelow.store(folder);
}

const HeldFolder* File::ActingBelow()
{
    return g_actingBelow.load();
}

bool File::GetInfoBelow(const HeldFolder& folder, const char* path, FileInfo* info)
{
    FileRequest request;
    request.op = kFileOpGetInfo;
    request.path = path;
    request.infoPtr = &request.info;
    request.below = &folder;
    // The null test comes first, so no request runs without a path. `info` is written only on
    // success.
    if (path == nullptr || !File::Run(&request))
        return false;
    *info = *request.infoPtr;
    return true;
}

bool File::MoveBelow(const HeldFolder& folder, const char* from, const char* to)
{
    FileRequest request;
    request.path = from;
    request.path2 = to;
    request.below = &folder;
    return from != nullptr && to != nullptr && RunOp(kFileOpMove, &request);
}

bool File::DeleteBelow(const HeldFolder& folder, const char* path)
{
    FileRequest request;
    request.path = path;
    request.below = &folder;
    return path != nullptr && RunOp(kFileOpDelete, &request);
}

bool File::RemoveDirectoryBelow(const HeldFolder& folder, const char* path)
{
    FileRequest request;
    request.path = path;
    request.below = &folder;
    return path != nullptr && RunOp(kFileOpRemoveDirectory, &request);
}

bool File::Move(const char* from, const char* to)
{
    FileRequest request;
    request.path = from;
    request.path2 = to;
    return RunOp(kFileOpMove, &request);
}

bool File::Replace(const char* from, const char* to)
{
    FileRequest request;
    request.path = from;
    request.path2 = to;
    // The only difference from Move, which leaves this 0.
    request.overwrite = 1;
    return RunOp(kFileOpMove, &request);
}

// `*file` is set only on success; the caller then owes a Close.
bool File::Open(const char* path, uint32_t mode, File** file)
{
    FileRequest request;
    request.path = path;
    request.mode = mode;
    request.file = nullptr;
    if (!RunOp(kFileOpOpen, &request))
        return false;
    *file = request.file;
    return true;
}

bool File::Read(File* file, void* buffer, uint32_t* size)
{
    return Transfer(Top(), kFileOpRead, file, buffer, size, 0);
}

bool File::Read(File* file, void* buffer, uint32_t size)
{
    uint32_t done = size;
    // A short read counts as failure: asked for 100 bytes with 60 left in the file, the inner call
    // may succeed with 60, and this answers false although the buffer holds them.
    return Read(file, buffer, &done) && done == size;
}

bool File::ReadAt(File* file, void* buffer, uint32_t* size, int64_t offset)
{
    return Transfer(Top(), kFileOpReadAt, file, buffer, size, offset);
}

bool File::ReadAt(File* file, void* buffer, uint32_t size, int64_t offset)
{
    uint32_t done = size;
    return ReadAt(file, buffer, &done, offset) && done == size;
}

bool File::ReadAtOnStack(FileStack* stack, File* file, void* buffer, uint32_t* size, int64_t offset)
{
    return Transfer(stack, kFileOpReadAt, file, buffer, size, offset);
}

bool File::RemoveDirectory(const char* path)
{
    FileRequest request;
    request.path = path;
    request.recursive = 0;
    return RunOp(kFileOpRemoveDirectory, &request);
}

bool File::SetSize(File* file, int64_t position, int32_t origin)
{
    return RunPositioned(kFileOpSetSize, file, position, origin);
}

bool File::ClearAttributes(const char* path)
{
    FileRequest request;
    request.path = path;
    request.infoPtr = &request.info;
    request.info.attributes = kFileAttributeNormal;
    // Limits the change to the attributes; the other fields of `info` are still zero and must not
    // be applied.
    request.infoMask = kFileInfoAttributes;
    return RunOp(kFileOpSetInfo, &request);
}

bool File::SetPosition(File* file, int64_t offset, int32_t origin)
{
    return RunPositioned(kFileOpSetPosition, file, offset, origin);
}

bool File::Delete(const char* path)
{
    return RunPath(kFileOpDelete, path);
}

bool File::Write(File* file, const void* buffer, uint32_t* size)
{
    // Transfer zeroes the count it is given, so it works on a copy and the caller's `*size`
    // survives a failure. Reads differ: they leave 0 there.
    uint32_t done = *size;
    // The request has one non-const buffer field for both directions, hence the cast; a handler
    // must only read from it for a write.
    if (!Transfer(Top(), kFileOpWrite, file, const_cast<void*>(buffer), &done, -1))
        return false;
    *size = done;
    return true;
}

bool File::Write(File* file, const void* buffer, uint32_t size)
{
    uint32_t done = size;
    return Write(file, buffer, &done) && done == size;
}

bool File::WriteAt(File* file, const void* buffer, uint32_t* size, int64_t offset)
{
    uint32_t done = *size;
    if (!Transfer(Top(), kFileOpWriteAt, file, const_cast<void*>(buffer), &done, offset))
        return false;
    *size = done;
    return true;
}

bool File::WriteAt(File* file, const void* buffer, uint32_t size, int64_t offset)
{
    uint32_t done = size;
    // A partial write answers false, yet the bytes already written stay in the file.
    return WriteAt(file, buffer, &done, offset) && done == size;
}

} // namespace Tarnvale
