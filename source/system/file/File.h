// The stackable file interface: every file-system access of the program goes through here.
//
// A public function builds one FileRequest and runs it on the top FileStack handler. A handler either
// serves the request or passes it to the handler below it (`next`). The first request of the process
// builds the standard stack: the platform stack over the null stack. Paths are UTF-8 in Windows form;
// "/" and "\" are both separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarnvale {

// The thread's last error after a failing file operation (ErrorState::GetLastError).
enum FileErrorCode : int32_t {
    kFileErrorCopySource = 2,  // the source of a copy cannot be opened
    kFileErrorOpen = 4,        // a file cannot be opened (also a copy's target and a failed re-open)
    kFileErrorRead = 5,        // a read failed
    kFileErrorWrite = 6,       // a write failed
    kFileErrorInvalid = 8,     // invalid handle or argument, or the system refused the operation
    kFileErrorNotSupported = 9, // not supported, or a positioned transfer could not position the file
    kFileErrorRange = 10,      // a range error of an IO unit
};

// Bits of a FileOpenMode (Open and SetMode).
enum FileOpenMode : uint32_t {
    kFileModeRead = 0x1,
    kFileModeWrite = 0x2,
    kFileModeShareRead = 0x4,
    kFileModeShareWrite = 0x8,
    kFileModeWriteThrough = 0x40, // unbuffered and write-through
    kFileModeTemporary = 0x80,
    kFileModeCreate = 0x100,       // create, truncating an existing file
    kFileModeAtEnd = 0x200,        // after opening, position at the end
    kFileModeCreateAlways = 0x400, // create, truncating an existing file
    kFileModeCreateNew = 0x800,    // fails when the file exists; wins over 0x100, 0x400 and 0x1000
    kFileModeOpenExisting = 0x1000,
    // A file this open makes, or empties, may be written by its owner alone, whatever the creation
    // mask: POSIX mode 0644.
    kFileModeOwnerWrites = 0x2000,
    // With none of 0x100, 0x400, 0x800 and 0x1000 the file is opened when it exists, else created.
};

// Attribute bits of a FileInfo.
enum FileAttribute : uint32_t {
    kFileAttributeReadOnly = 0x1,
    kFileAttributeHidden = 0x2,
    kFileAttributeSystem = 0x4,
    kFileAttributeArchive = 0x8,
    kFileAttributeTemporary = 0x10,
    kFileAttributeNormal = 0x20, // set for everything that is not a directory
    kFileAttributeDirectory = 0x40,
    // GetInfo of a path: the last component is a symbolic link (a reparse point on Windows). The rest
    // of the record describes what the system reports for it. Never set by SetInfo.
    kFileAttributeLink = 0x100,
};

// A FIFO, a device or a socket is named as such: it is no file that the program may read or write
// (Open refuses it), and it is no folder.
enum FileKind : int32_t {
    kFileKindNone = 0,
    kFileKindFile = 1,
    kFileKindDirectory = 2,
    kFileKindFifo = 3,
    kFileKindDevice = 4,
    kFileKindSocket = 5,
};

// A FIFO, a device or a socket.
constexpr bool IsSpecialFileKind(int32_t kind) { return kind >= kFileKindFifo && kind <= kFileKindSocket; }

// Which fields FileRequest::infoMask asks File SetInfo to change.
enum FileInfoMask : uint32_t {
    kFileInfoAttributes = 0x4,
    kFileInfoLastWriteTime = 0x10,
};

// Origins of SetPosition and SetSize: any value other than 0 and 1 counts from the end.
enum FileOrigin : int32_t {
    kFileOriginBegin = 0,
    kFileOriginCurrent = 1,
    kFileOriginEnd = 2,
};

// Operation codes: the byte position of the operation's entry in a handler of the original layout,
// 8 + 4 x index. Other parts store and compare these values.
enum FileOp : int32_t {
    kFileOpSetWorkingDirectory = 8,
    kFileOpClose = 12,
    kFileOpUnused = 16,
    kFileOpGetWorkingDirectory = 20,
    kFileOpEnumerateDirectory = 24,
    kFileOpGetKind = 28,
    kFileOpFlush = 32,
    kFileOpGetInfo = 36,
    kFileOpGetFreeSpace = 40,
    kFileOpGetPosition = 44,
    kFileOpGetRootLength = 48,
    kFileOpIsAbsolutePath = 52,
    kFileOpIsReadOnly = 56,
    kFileOpMakeAbsolutePath = 60,
    kFileOpCreateDirectory = 64,
    kFileOpMove = 68,
    kFileOpCopy = 72,
    kFileOpOpen = 76,
    kFileOpRead = 80,
    kFileOpReadAt = 84,
    kFileOpRemoveDirectory = 88,
    kFileOpSetMode = 92,
    kFileOpSetSize = 96,
    kFileOpSetInfo = 100,
    kFileOpSetPosition = 104,
    kFileOpDelete = 108,
    kFileOpWrite = 112,
    kFileOpWriteAt = 116,
    kFileOpShutdown = 120,
};

constexpr int kFileOpCount = 29;
constexpr int FileOpIndex(int32_t code) { return (code - 8) / 4; }
constexpr int32_t FileOpCode(int index) { return 8 + 4 * index; }
constexpr bool IsFileOpCode(int32_t code) { return code >= 8 && code <= 120 && code % 4 == 0; }

// File information. Times are Time values: nanoseconds since 2000-01-01 00:00:00 UTC.
struct FileInfo {
    const char* name = nullptr;
    uint64_t size = 0;
    uint32_t attributes = 0;
    int64_t creationTime = 0;
    int64_t lastWriteTime = 0;
    int64_t lastAccessTime = 0;
    int32_t kind = kFileKindNone;
    uint8_t isFile = 0; // the attribute bit 0x20

    // The record answered when no information is available: no name, size all bits set, the rest 0.
    static const FileInfo kNone;
};

// One entry handed to a File::EnumerateDirectory callback.
struct DirectoryEntry {
    const char* directory; // the path as the caller gave it
    const char* name;
    void* user;
    uint8_t isDirectory;
};

// Answers false to stop the enumeration, which then fails.
using DirectoryCallback = bool (*)(const DirectoryEntry& entry);

// Who may have written a file, as the host tells it (File::IsWrittenByTrustedUser).
struct FileWriters {
    bool trusted = false;
    std::string owner;       // the file's owner, as the host names users; empty when unknown
    std::string folderOwner; // the owner of the game folder (or of the folder that holds it)
    // Whether users besides the file's owner may write it by its permissions: on POSIX its group or
    // everyone; `mode` is then its permission bits, as the host writes them ("0664"). Windows: false.
    bool othersMayWrite = false;
    std::string mode;
};

// A link below a held folder that the file stack met and did not follow (HeldFolder::FollowOwnLinks):
// its owner is neither the folder's owner nor this user, or what it leads to is not as trusted as it.
struct RefusedLink {
    std::string path;  // the link, in program form
    std::string owner; // its owner, as the host names users
};

struct File;
class HeldFolder;

// The parameter block of one operation; the fields each operation reads and writes are listed with
// the operation codes.
struct FileRequest {
    int32_t op = 0;
    const char* path = nullptr;
    const char* path2 = nullptr; // the second path (Move, Copy: the target)
    File* file = nullptr;        // in, or out for Open
    FileInfo* infoPtr = nullptr; // an operation may point it at a record of its own
    FileInfo info;
    uint32_t infoMask = 0;
    uint32_t mode = 0;           // the FileOpenMode; EnumerateDirectory: a flag passed through
    void* buffer = nullptr;
    uint32_t size = 0;           // in: bytes asked for; out: bytes transferred
    int64_t position = 0;        // offset, or the 64-bit answer of GetPosition, GetFreeSpace, GetRootLength
    int32_t origin = 0;
    char* text = nullptr;        // output text of GetWorkingDirectory and MakeAbsolutePath
    int32_t textCapacity = 0;
    uint8_t recursive = 0;
    void* user = nullptr;
    DirectoryCallback callback = nullptr;
    uint8_t overwrite = 0;       // Copy (and Move) may replace an existing target
    uint8_t accessList = 0;      // CreateDirectory: new folders grant everyone full access
    // CreateDirectory (not recursive) reads `mode` as `DirectoryCreation` flags; 0 for none.
    // GetInfo, Move, Delete and RemoveDirectory of paths below this folder act through its handle
    // (File::GetInfoBelow and the others); none for the plain forms.
    const HeldFolder* below = nullptr;
    // GetInfo with a folder to hold: the folder at the path is opened into it (HeldFolder::Open).
    HeldFolder* hold = nullptr;
};

// Flags of a CreateDirectory request's mode.
enum DirectoryCreation : uint32_t {
    // Only this user may enter the folder; an existing one is accepted only when it is a real folder
    // (no link) of this user that no one else may change.
    kDirectoryPrivate = 0x1,
    // The folder must be new: an existing one, whatever it is, fails.
    kDirectoryNewOnly = 0x2,
};

struct FileStack;
using FileOperation = bool (*)(FileStack* stack, FileRequest* request);

// A handler. Pushed handlers are heap copies of static templates; a copy keeps the template's
// identity, which is how a handler is found again.
struct FileStack {
    const FileStack* identity;
    FileStack* next;
    FileOperation ops[kFileOpCount];

    FileOperation& Op(int32_t code) { return ops[FileOpIndex(code)]; }
};

// Runs `code` on `stack->next`; false when there is none. The pass-through of stacked handlers.
bool FileForward(FileStack* stack, FileRequest* request);

// The open-file record. The stack that opens a file fills it; the streaming stack allocates records
// itself and lets the stack below open the system file into them.
struct File {
    intptr_t handle;  // the system handle; -1 is invalid and fails every operation with error 8
    uint32_t mode;    // the FileOpenMode it was opened with
    uint8_t infoValid;
    FileInfo info;    // cached information; its name is the path
    void* streaming;  // extension of the streaming stack, none for the others
    char* path;       // the path as opened, "/" turned into "\"

    static constexpr intptr_t kInvalidHandle = -1;

    // Operations on the top handler. Every one answers false (0, kNone) when there is no handler.
    static bool SetWorkingDirectory(const char* path);
    static bool Close(File* file);
    static bool GetWorkingDirectory(char* buffer, int32_t capacity = 260);
    static bool EnumerateDirectory(const char* path, void* user, DirectoryCallback callback, uint32_t flag);
    static int32_t GetKind(const char* path); // 0 for a null path, without a request
    static bool Exists(const char* path);      // a file (a directory does not count)
    // Whether the calling thread's last failed request failed because its disk was full.
    static bool LastFailureWasDiskFull();
    // Whether it failed because another open holds the file without sharing it as asked: the file is
    // in use by another program (or another handle of this one).
    static bool LastFailureWasSharingViolation();
    // Whether the host denied it: a folder or file that this user may not change, or a read-only disk.
    static bool LastFailureWasAccessDenied();
    // The kind of the FIFO, device or socket that the last failed request refused to open; kFileKindNone
    // when it failed for another reason.
    static int32_t LastFailureSpecialKind();
    // What the four questions above answer on the calling thread, so that a request made on another
    // thread for this one can hand its failure over.
    struct Failure {
        bool diskFull = false;
        bool sharingViolation = false;
        bool accessDenied = false;
        int32_t specialKind = kFileKindNone;
    };
    static Failure LastFailure();
    static void SetLastFailure(const Failure& failure);
    static bool IsDirectory(const char* path);
    static bool Flush(File* file);
    // Makes the folder's entries (names made, moved or deleted in it) durable: Flush with no file and
    // the folder as the path.
    static bool FlushDirectory(const char* path);
    static bool GetInfo(const char* path, FileInfo* info);
    static bool GetInfoOfFile(File* file, FileInfo* info);
    static const FileInfo* GetInfoOfFile(File* file); // the record pointed to, or &FileInfo::kNone
    static uint64_t GetFreeSpace(const char* path);
    // The place where the file system that holds the path begins, with a trailing separator, for
    // messages: POSIX its mount point in the program's form ("Z:\\mnt\\games\\"), Windows its
    // volume's root or mount folder. Asks the host directly, past the stacked handlers. False when it
    // cannot be told or does not fit `capacity`.
    static bool GetVolumePath(const char* path, char* out, size_t capacity);
    // Whether the path lies strictly below the folder as this layer resolves both when it opens them:
    // on POSIX their host paths after the lookup that ignores case, compared exactly (so a folder
    // beside the game whose name differs only in case is not the game); on Windows their full forms,
    // compared ignoring case as the system does. Asks the host directly, past the stacked handlers.
    static bool LiesBelow(const char* folder, const char* path);
    // Whether the open file was written by a user this one trusts and no other user may change it,
    // as ssh trusts its files: POSIX, asked of the file's descriptor and of its folder's, opened once
    // and matched with the file: the file and its folder are owned by this user, by root or by the
    // owner of `gameFolder` (none: the file's folder), and neither may be written by everyone; the
    // file may be written by its group only where that group may write its folder too (a game shared
    // with a group). Windows: every open
    // file (its access list, inherited from the folder, says who may change it). Asks the host
    // directly, past the stacked handlers; false for a record without host handle.
    static bool IsWrittenByTrustedUser(File* file, const char* gameFolder = nullptr, FileWriters* writers = nullptr);
    // The same for the file at the path, opened for reading; false when it cannot be opened.
    static bool IsWrittenByTrustedUser(const char* path, const char* gameFolder = nullptr,
                                       FileWriters* writers = nullptr);
    // Whether the open file belongs to the owner of `folder` or to the user who runs the program, asked
    // of the open handle; false for a record without host handle. `owner` gets its owner's name.
    static bool IsOwnedByFolderOwnerOrUser(File* file, const char* folder, std::string* owner = nullptr);
    // The first link that the stack refused to follow since the last ForgetRefusedLinks, from any
    // thread; false when it refused none.
    static bool FirstRefusedLink(RefusedLink& link);
    static void ForgetRefusedLinks();
    // The stacks' part: notes a refused link (the first one noted is kept).
    static void NoteRefusedLink(const char* path, const char* owner);
    static bool GetPosition(File* file, int64_t* position);
    static int64_t GetRootLength(const char* path);
    static bool IsAbsolutePath(const char* path);
    static bool IsReadOnly(const char* path);
    static bool CreateDirectory(const char* path, bool recursive);
    // Creates one folder (not its parents) with `DirectoryCreation` flags.
    static bool CreateDirectoryWith(const char* path, uint32_t creation);
    static bool Move(const char* from, const char* to);
    // A move that replaces an existing file at `to` in one step.
    static bool Replace(const char* from, const char* to);
    static bool Open(const char* path, uint32_t mode, File** file);
    // *size: in the bytes asked for, out the bytes read (0 on failure).
    static bool Read(File* file, void* buffer, uint32_t* size);
    static bool Read(File* file, void* buffer, uint32_t size); // true when every byte was read
    static bool ReadAt(File* file, void* buffer, uint32_t* size, int64_t offset);
    static bool ReadAt(File* file, void* buffer, uint32_t size, int64_t offset);
    static bool RemoveDirectory(const char* path);
    static bool SetSize(File* file, int64_t position, int32_t origin);
    static bool ClearAttributes(const char* path);
    static bool SetPosition(File* file, int64_t offset, int32_t origin);
    static bool Delete(const char* path);
    // *size: in the bytes to write, out the bytes written (only on success).
    static bool Write(File* file, const void* buffer, uint32_t* size);
    static bool Write(File* file, const void* buffer, uint32_t size); // true when every byte was written
    static bool WriteAt(File* file, const void* buffer, uint32_t* size, int64_t offset);
    static bool WriteAt(File* file, const void* buffer, uint32_t size, int64_t offset);

    // The plain forms of GetInfo, Move, Delete and RemoveDirectory for full paths that lie below a held
    // folder as this layer resolves both. Each folder between the held one and the last component is
    // opened from the one above it and must be a real folder, no link or reparse point, and the last
    // component is never followed: GetInfo describes a link itself (kFileAttributeLink set), Delete
    // removes it. So a folder that someone replaces by a link after a check leads nowhere outside.
    // False for a path that does not lie below the folder.
    static bool GetInfoBelow(const HeldFolder& folder, const char* path, FileInfo* info);
    static bool MoveBelow(const HeldFolder& folder, const char* from, const char* to);
    static bool DeleteBelow(const HeldFolder& folder, const char* path);
    static bool RemoveDirectoryBelow(const HeldFolder& folder, const char* path);

    // From now on (until called with none), the plain operations on paths that lie below the folder
    // act through it: on POSIX Open, GetInfo, GetKind, CreateDirectory, Move, Delete, RemoveDirectory,
    // EnumerateDirectory and SetInfo; on Windows Open, CreateDirectory, Delete, RemoveDirectory and a
    // Move whose both ends lie below it (each folder on the way held as the Below forms hold it). No
    // link on the way is followed unless the folder follows its owner's links
    // (HeldFolder::FollowOwnLinks) and the link is one of them; the last component is followed by
    // those that follow it (Open, and on POSIX GetInfo, GetKind, EnumerateDirectory) only then, and is
    // otherwise an entry of its own. So a link that another user planted in the game leads nowhere
    // outside it. The folder must stay open while it is set.
    static void ActBelow(const HeldFolder* folder);
    static const HeldFolder* ActingBelow();

    // The same as ReadAt and GetInfo, run on the given handler; a pushed stack reaches the one below.
    static bool ReadAtOnStack(FileStack* stack, File* file, void* buffer, uint32_t* size, int64_t offset);
    static bool GetInfoOnStack(FileStack* stack, const char* path, FileInfo* info);

    // Runs a request on the top handler, or on a given one: Copy, SetMode and SetInfo are reached this way.
    static bool Run(FileRequest* request);
    static bool RunOnStack(FileStack* stack, FileRequest* request);

    // Stack management. The handler list is not guarded: push during single-threaded start-up.
    static FileStack* PushStack(const FileStack* stackTemplate);
    // Takes `handler` off the top again and frees it (tests push and remove spy and fault layers);
    // false when it is not the top or is the last handler.
    static bool PopStack(FileStack* handler);
    static void ResolveMissingOps();
    static FileStack* FindStack(const FileStack* identity); // searched from the top down
    // The streaming store lives above this library: its stack registers its identity when it pushes.
    static void RegisterStreamingStack(const FileStack* identity);
    // The handler whose identity the streaming stack registered, searched from the top down; none
    // until the streaming stack is pushed.
    static FileStack* FindStreamingStack();
    static FileStack* GetTop();
    static void Shutdown(); // runs operation 120 on the top, then frees every handler copy

    // Reads the whole file into a block of size + 1 bytes from Memory::Allocate, a 0 byte behind the
    // data; *size gets the size when given. An empty file fails. The caller frees with Memory::Free.
    static bool ReadWhole(uint8_t** block, File* file, uint32_t* size);
    // Deletes a directory with everything below it. A symbolic link inside is removed, never followed.
    static bool RemoveDirectoryTree(const char* path, bool includeReadOnly);
    // Like EnumerateDirectory, but reports the directories after every file, once the listing is done.
    static bool ForEachDirectoryEntry(const char* path, void* user, DirectoryCallback callback, uint32_t flag);
    // Creates "<temp>\Tarnvale\<prefix or Temp>_XXXXXXXX" and answers its path: a new folder, private
    // to this user, named from the system's random source; "Tarnvale" must be this user's private
    // folder too. False when no such folder can be made.
    static bool CreateUniqueTempDirectory(const char* prefix, char* buffer, int32_t capacity);
};

// A folder held open by its handle, for the operations below it (File::GetInfoBelow and the others).
// The folder itself may be reached through a link; it is resolved once, when it is opened. On Windows
// the handle does not share deleting, so the folder cannot be renamed or replaced while it is held.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(const char* path) { Open(path); }
    ~HeldFolder() { Close(); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens the folder at the program path through the file stack; false when it is no folder (the one
    // held before is let go).
    bool Open(const char* path);
    void Close();
    // The platform stack's part of Open: the folder's handle and its host form; false when the form
    // does not fit.
    bool Take(intptr_t handle, const char* hostPath);
    bool IsOpen() const { return handle_ != kNoHandle; }
    // Below the folder, a link is followed only when its own owner is the folder's owner or the user
    // who runs the program, and where it leads is as trusted as the link: its target is walked one
    // component at a time through held handles, each folder on the way belongs to the link's owner,
    // this user or the administrator, each link on the way to one of them too, no entry on the way
    // lies in a folder that another user may write (but a sticky one where it is a trusted user's,
    // as in /tmp), and what it ends at, checked on the opened handle, belongs to the link's owner
    // (or, when it is made through the link, in a folder of theirs). So a folder of the game that its
    // owner moved to another disk keeps working, and a link of another user's, or a link of the
    // game's owner to what only this user may change, leads nowhere outside (File::FirstRefusedLink
    // then names it). On Windows the same for reparse points, with who may change the link judged
    // from its access list as well. Off (the default): no link below it is followed.
    void FollowOwnLinks(bool follow) { followOwnLinks_ = follow; }
    bool FollowsOwnLinks() const { return followOwnLinks_; }
    intptr_t Handle() const { return handle_; }
    // The folder as the host names it, without a trailing separator: on POSIX its host path, on
    // Windows its full path.
    const char* HostPath() const { return host_; }

private:
    static constexpr intptr_t kNoHandle = -1;
    intptr_t handle_ = kNoHandle;
    bool followOwnLinks_ = false;
    char host_[4096] = {};
};

// The absolute form of a path against the working directory, "/" separators (capacity 260).
bool MakeAbsolutePath(const char* path, char* buffer, int32_t capacity = 260);

// Opens the path with mode 0x1005 and reads it whole (File::ReadWhole).
bool LoadFile(const char* path, uint8_t** block, uint32_t* size);

} // namespace Tarnvale
