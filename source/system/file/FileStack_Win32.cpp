// The file stack that does the real work on Windows: every operation through the wide-character file
// functions, paths converted from UTF-8.
//
// Decisions shared with the POSIX stack, so that every layer above sees the same on both:
// - A path that does not fit the 1,024-byte conversion buffer fails the operation (error 4 for Open,
//   8 otherwise); it is never cut and the cut path operated on.
// - So does a path with a character that decodes to NUL (an overlong form such as C0 80), where the
//   wide form of the name would end.
// - Enumeration is sorted by byte order. An entry that is a reparse point (a symbolic link or junction)
//   is listed as a file, and Delete removes the link itself, so removing a tree never leaves it.
// - Changing the mode of an open file reopens it as it stands: never created, never truncated.
// - A move replaces an existing target only when asked to.
// - Only a file on disk is opened: a pipe or a character device (a console, NUL) is refused.
// - Below a held folder, every folder on the way is opened without following a reparse point, checked
//   and held without sharing deletion while the operation acts, so none can be replaced meanwhile.
#include "system/error/ErrorState.h"
#include "system/file/FileStack_Platform.h"
#include "system/file/FileStacks.h"
#include "system/file/WindowsPath.h"
#include "system/string/WideText.h"
#include "system/time/Time.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarnvale {

namespace PlatformFile {

constexpr size_t kPathCapacity = kConvertedPathCapacity;
constexpr size_t kMaxCreatePrefix = 260;
constexpr int64_t kFileTimeOf2000 = 125911584000000000;

using WideText::Wide;

HANDLE Handle(const File* file)
{
    return reinterpret_cast<HANDLE>(file->handle);
}

// ---- conversions ----

constexpr std::pair<DWORD, uint32_t> kAttributeBits[] = {
    {FILE_ATTRIBUTE_READONLY, kFileAttributeReadOnly},   {FILE_ATTRIBUTE_HIDDEN, kFileAttributeHidden},
    {FILE_ATTRIBUTE_SYSTEM, kFileAttributeSystem},       {FILE_ATTRIBUTE_ARCHIVE, kFileAttributeArchive},
    {FILE_ATTRIBUTE_TEMPORARY, kFileAttributeTemporary}, {FILE_ATTRIBUTE_DIRECTORY, kFileAttributeDirectory},
    {FILE_ATTRIBUTE_NORMAL, kFileAttributeNormal},
};

uint32_t FromWindowsAttributes(DWORD attributes)
{
    uint32_t bits = 0;
    for (auto [windows, ours] : kAttributeBits)
        if (attributes & windows)
            bits |= ours;
    // Everything but a directory counts as a normal file.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        bits |= kFileAttributeNormal;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        bits |= kFileAttributeLink;
    return bits;
}

DWORD ToWindowsAttributes(uint32_t attributes)
{
    DWORD bits = 0;
    for (auto [windows, ours] : kAttributeBits)
        if (attributes & ours & 0xFF)
            bits |= windows;
    return bits;
}

int64_t FromFileTime(const FILETIME& time)
{
    return Time::FromFileTime((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME ToFileTime(int64_t time)
{
    uint64_t value = static_cast<uint64_t>(time / 100 + kFileTimeOf2000);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void FillInfo(const WIN32_FILE_ATTRIBUTE_DATA& data, FileInfo* info, bool withSize)
{
    if (withSize)
        info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info->creationTime = FromFileTime(data.ftCreationTime);
    info->lastWriteTime = FromFileTime(data.ftLastWriteTime);
    info->lastAccessTime = FromFileTime(data.ftLastAccessTime);
    info->attributes = FromWindowsAttributes(data.dwFileAttributes);
    info->isFile = (info->attributes & kFileAttributeNormal) != 0 ? 1 : 0;
    info->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kFileKindDirectory : kFileKindFile;
}

struct OpenArguments {
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = OPEN_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
};

OpenArguments MapMode(uint32_t mode)
{
    OpenArguments arguments;
    if (mode & kFileModeRead)
        arguments.access |= GENERIC_READ;
    if (mode & kFileModeWrite)
        arguments.access |= GENERIC_WRITE;
    if (mode & kFileModeShareRead)
        arguments.share |= FILE_SHARE_READ;
    if (mode & kFileModeShareWrite)
        arguments.share |= FILE_SHARE_WRITE;
    if (mode & kFileModeCreateNew)
        arguments.disposition = CREATE_NEW;
    else if (mode & (kFileModeCreate | kFileModeCreateAlways))
        arguments.disposition = CREATE_ALWAYS;
    else if (mode & kFileModeOpenExisting)
        arguments.disposition = OPEN_EXISTING;
    if (mode & kFileModeTemporary)
        arguments.flags |= FILE_ATTRIBUTE_TEMPORARY;
    if (mode & kFileModeWriteThrough)
        arguments.flags |= FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING;
    return arguments;
}

// Whether the calling thread's last refused open was refused for another open's sharing. Noted at
// once: the error record made after the failure changes the system's last error.
thread_local bool t_sharingViolation = false;
// And whether it was refused for the access: an ACL that denies it, or a write-protected disk.
thread_local bool t_accessDenied = false;
// And whether it was refused for being a pipe or a device: its kind, else kFileKindNone.
thread_local int32_t t_specialKind = kFileKindNone;

bool NoteSharingViolation()
{
    const DWORD error = GetLastError();
    t_sharingViolation = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return false;
}

// `flags`: further flags of the open (FILE_FLAG_OPEN_REPARSE_POINT).
HANDLE OpenWide(const char* path, uint32_t mode, DWORD flags = 0)
{
    OpenArguments arguments = MapMode(mode);
    HANDLE handle = CreateFileW(Wide(path).Get(), arguments.access, arguments.share, nullptr, arguments.disposition,
                                arguments.flags | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        t_accessDenied = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
        NoteSharingViolation();
        return handle;
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(handle);
        t_specialKind = type == FILE_TYPE_PIPE ? kFileKindFifo : kFileKindDevice;
        SetLastError(ERROR_INVALID_FUNCTION);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// After a refused move or delete: whether an open that does not share deleting holds the file (the
// system may call that access denied). Asked with delete access alone, sharing everything, so only
// such a holder refuses it.
bool NoteHeldFile(const wchar_t* path)
{
    HANDLE handle = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    NoteSharingViolation();
    return t_sharingViolation;
}

// Brings the File's cached information up to date; it stays stale when the size cannot be had.
void RefreshInfo(File* file)
{
    if (file->infoValid || !HasHandle(file))
        return;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(file), &size))
        return;
    file->info.size = static_cast<uint64_t>(size.QuadPart);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(Wide(file->path).Get(), GetFileExInfoStandard, &data))
        FillInfo(data, &file->info, false);
    file->infoValid = 1;
}

bool SetPointer(File* file, int64_t position, DWORD method, int64_t* result = nullptr)
{
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    LARGE_INTEGER now;
    if (!SetFilePointerEx(Handle(file), distance, &now, method))
        return false;
    if (result != nullptr)
        *result = now.QuadPart;
    return true;
}

// ---- open ----

// Below the folder the program acts below (defined with the held folders' code).
const HeldFolder* ActingBelow(const char* path);
HANDLE OpenActingBelow(const HeldFolder& acting, const char* path, uint32_t mode);

bool OpOpen(FileStack*, FileRequest* request)
{
    char converted[kPathCapacity];
    if (!ConvertPath(request->path, converted))
        return FailWithRecord(kFileErrorOpen, "Win32 Open - %s", request->path);
    const HeldFolder* acting = ActingBelow(converted);
    HANDLE handle = acting != nullptr ? OpenActingBelow(*acting, converted, request->mode) : OpenWide(converted, request->mode);
    if (handle == INVALID_HANDLE_VALUE)
        return FailWithRecord(kFileErrorOpen, "Win32 Open - %s", converted);
    File* file = TakeOpenedFile(request, converted, reinterpret_cast<intptr_t>(handle));
    if (request->mode & kFileModeAtEnd)
        SetPointer(file, static_cast<int64_t>(file->info.size), FILE_BEGIN);
    request->file = file;
    return true;
}

void ClearHostError()
{
    SetLastError(ERROR_SUCCESS);
    t_sharingViolation = false;
    t_accessDenied = false;
    t_specialKind = kFileKindNone;
}

bool HostErrorIsDiskFull()
{
    const DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool HostErrorIsSharingViolation()
{
    return t_sharingViolation;
}

int32_t HostErrorSpecialKind()
{
    return t_specialKind;
}

bool HostErrorIsAccessDenied()
{
    return t_accessDenied;
}

void CloseHandleOf(File* file)
{
    CloseHandle(Handle(file));
}

bool OpSetMode(FileStack*, FileRequest* request)
{
    File* file = request->file;
    if (file == nullptr)
        return FailInvalid();
    uint32_t reopen = CloseForReopen(file, request->mode);
    HANDLE handle = OpenWide(file->path, reopen);
    if (handle == INVALID_HANDLE_VALUE)
        return FailWithRecord(kFileErrorOpen, "Win32 Close", nullptr);
    file->handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

// ---- transfers ----

// One read or write, at the current position or (positioned) at the request's; a positioned transfer
// leaves the file position behind the bytes moved.
bool HostTransfer(FileRequest* request, bool write, bool positioned)
{
    File* file = request->file;
    OVERLAPPED at{};
    if (positioned) {
        at.Offset = static_cast<DWORD>(static_cast<uint64_t>(request->position));
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(request->position) >> 32);
    }
    DWORD moved = 0;
    BOOL done = write ? WriteFile(Handle(file), request->buffer, request->size, &moved, positioned ? &at : nullptr)
                      : ReadFile(Handle(file), request->buffer, request->size, &moved, positioned ? &at : nullptr);
    // A positioned read that starts at or past the end reports the end of file: nothing read.
    if (!done && !write && positioned && GetLastError() == ERROR_HANDLE_EOF)
        done = TRUE;
    request->size = moved;
    if (!done) {
        if (write)
            return FailWithRecord(kFileErrorWrite, "Win32 Write - %s", file->path);
        return FailWithRecord(kFileErrorRead, "Win32 Read - %s", file->path);
    }
    return true;
}

DWORD Method(int32_t origin)
{
    return origin == kFileOriginBegin ? FILE_BEGIN : origin == kFileOriginCurrent ? FILE_CURRENT : FILE_END;
}

bool OpSetPosition(FileStack*, FileRequest* request)
{
    if (!HasHandle(request->file))
        return FailInvalid();
    return SetPointer(request->file, request->position, Method(request->origin));
}

bool OpGetPosition(FileStack*, FileRequest* request)
{
    if (!HasHandle(request->file) || !SetPointer(request->file, 0, FILE_CURRENT, &request->position))
        return FailInvalid();
    return true;
}

bool OpSetSize(FileStack*, FileRequest* request)
{
    File* file = request->file;
    int64_t saved = 0;
    if (!HasHandle(file) || !SetPointer(file, 0, FILE_CURRENT, &saved) ||
        !SetPointer(file, request->position, Method(request->origin)))
        return FailInvalid();
    file->infoValid = 0;
    bool ok = SetEndOfFile(Handle(file)) != 0;
    if (!SetPointer(file, saved, FILE_BEGIN))
        return FailInvalid();
    return ok;
}

// A folder's entries. The file system keeps them in its own log, so a refused flush leaves nothing
// that the program could force out; the folder must exist.
bool FlushFolder(const char* path)
{
    char converted[kPathCapacity];
    if (!ConvertPath(path, converted))
        return FailInvalid();
    const DWORD attributes = GetFileAttributesW(Wide(converted).Get());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FailInvalid();
    HANDLE folder = CreateFileW(Wide(converted).Get(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(folder);
        CloseHandle(folder);
    }
    return true;
}

// Flushes an open file, or with no file and a path, that folder's entries.
bool OpFlush(FileStack*, FileRequest* request)
{
    if (request->file == nullptr && request->path != nullptr)
        return FlushFolder(request->path);
    if (!HasHandle(request->file))
        return FailInvalid();
    if (FlushFileBuffers(Handle(request->file)))
        return true;
    // The system refuses to flush a handle opened for reading alone, which has nothing to write.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// GetInfo's answer for a path: what the system reported of it (a folder without a size).
bool AnswerInfo(FileRequest* request, const WIN32_FILE_ATTRIBUTE_DATA& data)
{
    FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    FillInfo(data, info, true);
    if (info->kind == kFileKindDirectory)
        info->size = 0;
    info->name = nullptr;
    return true;
}

// ---- paths below a held folder ----

// The full form of a path, as the system completes it.
bool FullForm(const char* path, char (&full)[kPathCapacity])
{
    char converted[kPathCapacity];
    wchar_t wide[kPathCapacity];
    if (!ConvertPath(path, converted))
        return false;
    const DWORD length = GetFullPathNameW(Wide(converted).Get(), kPathCapacity, wide, nullptr);
    return length > 0 && length < kPathCapacity && WideText::ToUtf8(wide, full, sizeof full);
}

const char* BelowHostForm(const char* full, const char* folder)
{
    const size_t length = std::strlen(folder);
    // A drive's root keeps its separator.
    const size_t skip = length > 0 && folder[length - 1] == '\\' ? length : length + 1;
    if (length == 0 || !String::EqualsNI(full, folder, static_cast<uint32_t>(length)) ||
        (skip > length && full[length] != '\\') || full[skip - 1] == '\0' || full[skip] == '\0')
        return nullptr;
    return full + skip;
}

bool HostForm(const char* path, char* out, size_t capacity)
{
    char full[kPathCapacity];
    return FullForm(path, full) && CopyWithoutTrailingSeparators(full, 3, '\\', out, capacity);
}

// The opens that a folder kept while an operation acts below it may share with: reading and writing,
// never deleting, so that the folder is neither renamed nor removed meanwhile.
constexpr DWORD kHeldFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kHeldFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A reparse point that is followed, and each folder on its way, is held sharing reading alone: while
// it is held it is neither renamed nor removed, and no one opens it to give it another target.
constexpr DWORD kHeldLinkSharing = FILE_SHARE_READ;

using Sid = std::vector<uint8_t>;

Sid SidBytes(PSID sid)
{
    const auto* bytes = static_cast<const uint8_t*>(sid);
    return sid != nullptr && IsValidSid(sid) ? Sid(bytes, bytes + GetLengthSid(sid)) : Sid();
}

// The owner of what a handle opened with READ_CONTROL holds; empty when it cannot be told.
Sid OwnerOfHandle(HANDLE handle)
{
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Sid owner;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS)
        owner = SidBytes(sid);
    if (descriptor != nullptr)
        LocalFree(descriptor);
    return owner;
}

// The owner of what a path names, the last component not followed; empty when it cannot be told.
Sid OwnerOf(const wchar_t* path)
{
    HANDLE handle = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Sid();
    Sid owner = OwnerOfHandle(handle);
    CloseHandle(handle);
    return owner;
}

// How the host names a user: "DOMAIN\name", else the SID's text; empty when neither can be had.
std::string UserName(const Sid& sid)
{
    if (sid.empty())
        return {};
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    char text[1024];
    PSID bytes = const_cast<uint8_t*>(sid.data());
    if (LookupAccountSidW(nullptr, bytes, name, &nameLength, domain, &domainLength, &use)) {
        const std::wstring whole = domainLength > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        if (WideText::ToUtf8(whole.c_str(), text, sizeof text))
            return text;
    }
    LPWSTR printed = nullptr;
    std::string answer;
    if (ConvertSidToStringSidW(bytes, &printed) && WideText::ToUtf8(printed, text, sizeof text))
        answer = text;
    if (printed != nullptr)
        LocalFree(printed);
    return answer;
}

// This process's user as its token names it, and the owner the token gives what it makes (an
// elevated administrator's files belong to the Administrators group).
std::vector<Sid> ThisUser()
{
    std::vector<Sid> users;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return users;
    alignas(8) uint8_t buffer[256];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        users.push_back(SidBytes(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
    if (GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size))
        users.push_back(SidBytes(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner));
    CloseHandle(token);
    return users;
}

bool SameSid(const Sid& a, const Sid& b)
{
    return !a.empty() && !b.empty() && EqualSid(const_cast<uint8_t*>(a.data()), const_cast<uint8_t*>(b.data()));
}

bool IsThisUser(const Sid& owner)
{
    const std::vector<Sid> users = ThisUser();
    return std::any_of(users.begin(), users.end(), [&](const Sid& user) { return SameSid(user, owner); });
}

Sid WellKnown(WELL_KNOWN_SID_TYPE type)
{
    alignas(8) uint8_t buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) ? SidBytes(buffer) : Sid();
}

// The rights that let a user change an entry, or a reparse point's target: its data, attributes and
// extended attributes, its access list, its owner, its name; and those on a folder that let a user
// remove or replace what it holds.
constexpr ACCESS_MASK kChangeEntryRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                           DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReplaceEntriesRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

bool AccessListLetsOthersChange(const void* list, uint32_t rights, const void* const* trusted, size_t count)
{
    auto* acl = static_cast<ACL*>(const_cast<void*>(list));
    if (acl == nullptr)
        return true; // no list: everyone may do everything
    for (DWORD index = 0; index < acl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(acl, index, &ace))
            return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE)
            continue;
        // Of the granting entries only the plain one is read; another kind counts as granting all.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return true;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & rights) == 0)
            continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        bool known = false;
        for (size_t each = 0; each < count && !known; ++each)
            known = EqualSid(sid, const_cast<void*>(trusted[each])) != 0;
        if (!known)
            return true;
    }
    return false;
}

// Who is trusted along the way that a followed reparse point leads: the folders on the way, and the
// links among them, may belong to the link's owner, to this user, to the system or the
// administrators (who own a drive's own folders), and none but those may change them; where the way
// ends belongs to the link's owner.
class LinkTrust {
public:
    explicit LinkTrust(Sid owner) : owner_(std::move(owner))
    {
        trusted_ = ThisUser();
        trusted_.push_back(owner_);
        trusted_.push_back(WellKnown(WinLocalSystemSid));
        trusted_.push_back(WellKnown(WinBuiltinAdministratorsSid));
        PSID installer = nullptr;
        // The system's installer service owns the folders of the system itself.
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
            trusted_.push_back(SidBytes(installer));
            LocalFree(installer);
        }
        trusted_.erase(std::remove_if(trusted_.begin(), trusted_.end(), [](const Sid& sid) { return sid.empty(); }),
                       trusted_.end());
    }
    const Sid& Owner() const { return owner_; }
    bool OnTheWay(const Sid& sid) const
    {
        return std::any_of(trusted_.begin(), trusted_.end(), [&](const Sid& each) { return SameSid(each, sid); });
    }
    // Whether what the handle (opened with READ_CONTROL) holds belongs to a trusted user and its access
    // list grants `rights` to none but them.
    bool Holds(HANDLE handle, uint32_t rights) const
    {
        if (!OnTheWay(OwnerOfHandle(handle)))
            return false;
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const bool read = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                          nullptr, &descriptor) == ERROR_SUCCESS;
        const bool kept = read && Keeps(list, rights);
        if (descriptor != nullptr)
            LocalFree(descriptor);
        return kept;
    }
    // Whether the access list grants `rights` to none but the trusted.
    bool Keeps(const void* list, uint32_t rights) const
    {
        std::vector<const void*> sids;
        for (const Sid& sid : trusted_)
            sids.push_back(sid.data());
        return !AccessListLetsOthersChange(list, rights, sids.data(), sids.size());
    }

private:
    Sid owner_;
    std::vector<Sid> trusted_;
};

// The full path that the reparse point held by `link` leads to, read through that handle: a symbolic
// link's or a junction's substitute name, a relative link's against `folder` (the full path of the
// folder that holds it). False for another kind of reparse point, or a target that is not a drive's
// path (a volume's or a share's is not followed).
bool ReparseTarget(HANDLE link, const std::string& folder, std::string& target)
{
    std::vector<uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &got,
                         nullptr) ||
        got < 16)
        return false;
    const auto u16 = [&](size_t at) { return static_cast<size_t>(data[at] | data[at + 1] << 8); };
    const uint32_t tag = static_cast<uint32_t>(u16(0) | u16(2) << 16);
    size_t names = 16;
    bool relative = false;
    if (tag == IO_REPARSE_TAG_SYMLINK && got >= 20) {
        names = 20;
        relative = (data[16] & 1) != 0; // SYMLINK_FLAG_RELATIVE
    } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return false;
    }
    const size_t offset = u16(8), length = u16(10);
    if (length == 0 || length % 2 != 0 || names + offset + length > got)
        return false;
    std::wstring name(length / 2, L'\0');
    std::memcpy(name.data(), data.data() + names + offset, length);
    char text[kPathCapacity];
    if (!WideText::ToUtf8(name.c_str(), text, sizeof text))
        return false;
    std::string substitute = relative ? folder + "\\" + text : std::string(text);
    if (substitute.rfind("\\??\\", 0) == 0)
        substitute.erase(0, 4);
    wchar_t full[kPathCapacity];
    const DWORD made = GetFullPathNameW(Wide(substitute.c_str()).Get(), kPathCapacity, full, nullptr);
    char normal[kPathCapacity];
    if (made == 0 || made >= kPathCapacity || !WideText::ToUtf8(full, normal, sizeof normal) || std::strlen(normal) < 3 ||
        normal[1] != ':' || normal[2] != '\\')
        return false;
    target = normal;
    return true;
}

// The way a reparse point leads, walked from its drive's root one folder at a time: each folder on the
// way opened without following, checked on its handle (LinkTrust) and held so that it stays what was
// checked; a reparse point on the way is read through its held handle and followed as trusted as the
// first (at most 40 of them). `end` is then the full path it ends at, whose last component is no
// reparse point; `refused` where the way is not as trusted as the link.
class LinkWay {
public:
    explicit LinkWay(Sid owner) : trust_(std::move(owner)) {}
    LinkWay(const LinkWay&) = delete;
    LinkWay& operator=(const LinkWay&) = delete;
    ~LinkWay()
    {
        for (HANDLE handle : held_)
            CloseHandle(handle);
    }

    bool Walk(const std::string& target)
    {
        std::string path = target.substr(0, 3);
        made = false;
        lastIsFolder = true;
        for (size_t start = 3; start < target.size();) {
            size_t stop = target.find('\\', start);
            if (stop == std::string::npos)
                stop = target.size();
            const std::string component = target.substr(start, stop - start);
            start = stop + 1;
            if (component.empty())
                continue;
            if (!Step(path, component, start >= target.size()))
                return false;
        }
        end = path;
        return true;
    }
    // Whether what the way ends at, opened with READ_CONTROL, is the link owner's, or this user's where
    // the way ended at no entry in a folder of the link owner's.
    bool Reaches(HANDLE opened) const
    {
        const Sid owner = OwnerOfHandle(opened);
        return SameSid(owner, trust_.Owner()) || (made && IsThisUser(owner));
    }
    const Sid& Owner() const { return trust_.Owner(); }

    std::string end;
    bool made = false;
    bool lastIsFolder = true;
    bool refused = false;

private:
    bool Refuse()
    {
        refused = true;
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    // One component of the way below `path`, which becomes the path reached.
    bool Step(std::string& path, const std::string& component, bool last)
    {
        const std::string next = path + (path.back() == '\\' ? "" : "\\") + component;
        HANDLE folder = HeldFolderAt(path);
        if (folder == INVALID_HANDLE_VALUE || !trust_.Holds(folder, kReplaceEntriesRights))
            return folder != INVALID_HANDLE_VALUE ? Refuse() : false;
        // The last component is only looked at: the caller opens it as it needs.
        HANDLE entry = CreateFileW(Wide(next.c_str()).Get(), last ? READ_CONTROL | FILE_READ_ATTRIBUTES : kHeldFolderAccess,
                                   last ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : kHeldLinkSharing, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (entry == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (!last || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
                return false;
            // Made through the link: only in a folder of the link's owner.
            if (!SameSid(OwnerOfHandle(folder), trust_.Owner()))
                return Refuse();
            made = true;
            path = next;
            return true;
        }
        BY_HANDLE_FILE_INFORMATION information;
        const bool known = GetFileInformationByHandle(entry, &information) != 0;
        const bool link = known && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!known || !trust_.Holds(entry, link ? kChangeEntryRights : kReplaceEntriesRights & ~FILE_DELETE_CHILD)) {
            CloseHandle(entry);
            return known ? Refuse() : false;
        }
        if (link) {
            // Held as a folder on the way is: no one gives it another target meanwhile.
            HANDLE heldLink = last ? CreateFileW(Wide(next.c_str()).Get(), kHeldFolderAccess, kHeldLinkSharing, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                                   : entry;
            if (last)
                CloseHandle(entry);
            if (heldLink == INVALID_HANDLE_VALUE)
                return false;
            held_.push_back(heldLink);
            std::string target;
            if (++links_ > 40 || !ReparseTarget(heldLink, path, target))
                return Refuse();
            if (!Walk(target))
                return false;
            path = end;
            if (!last && !lastIsFolder)
                return false;
            return last || HeldFolderAt(path) != INVALID_HANDLE_VALUE;
        }
        lastIsFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (last)
            CloseHandle(entry);
        else if (!lastIsFolder) {
            CloseHandle(entry);
            return false;
        } else {
            held_.push_back(entry);
            heldPaths_.push_back(next);
        }
        path = next;
        return true;
    }
    // The handle of the folder at `path`: held already, else opened and held now.
    HANDLE HeldFolderAt(const std::string& path)
    {
        for (size_t index = 0; index < heldPaths_.size(); ++index)
            if (heldPaths_[index] == path)
                return heldFolders_[index];
        HANDLE folder = CreateFileW(Wide(path.c_str()).Get(), kHeldFolderAccess, kHeldLinkSharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION information;
        if (folder == INVALID_HANDLE_VALUE)
            return folder;
        held_.push_back(folder);
        if (!GetFileInformationByHandle(folder, &information) || !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        heldPaths_.push_back(path);
        heldFolders_.push_back(folder);
        return folder;
    }

    LinkTrust trust_;
    std::vector<HANDLE> held_;
    std::vector<std::string> heldPaths_;
    std::vector<HANDLE> heldFolders_;
    int links_ = 0;
};

bool LinkIsTrusted(const void* owner, const void* folderOwner, const void* list)
{
    const Sid link = SidBytes(const_cast<void*>(owner));
    const bool owners = IsThisUser(link) || (folderOwner != nullptr && SameSid(link, SidBytes(const_cast<void*>(folderOwner))));
    return owners && LinkTrust(link).Keeps(list, kChangeEntryRights);
}

// Notes a reparse point below a held folder that is not followed, for File::FirstRefusedLink.
void NoteRefused(const std::string& link, const Sid& owner)
{
    File::NoteRefusedLink(link.c_str(), UserName(owner).c_str());
}

// The way the reparse point held by `link` (at the full path `path`) leads, when the held folder follows
// it: one whose own owner is the folder's owner or this process's user, that none but trusted users may
// change by its access list, and whose way is as trusted as it (LinkWay). A refused one is noted.
std::unique_ptr<LinkWay> FollowLink(HANDLE link, const std::string& path, const HeldFolder& held)
{
    if (!held.FollowsOwnLinks())
        return nullptr;
    const Sid owner = OwnerOfHandle(link);
    if (owner.empty())
        return nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const Sid folderOwner = OwnerOf(Wide(held.HostPath()).Get());
    const bool trusted = GetSecurityInfo(link, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                                         &descriptor) == ERROR_SUCCESS &&
                         LinkIsTrusted(owner.data(), folderOwner.empty() ? nullptr : folderOwner.data(), list);
    if (descriptor != nullptr)
        LocalFree(descriptor);
    auto way = std::make_unique<LinkWay>(owner);
    const std::string folder = path.substr(0, path.find_last_of('\\'));
    std::string target;
    if (!trusted) {
        NoteRefused(path, owner);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    if (!ReparseTarget(link, folder, target) || !way->Walk(target)) {
        if (way->refused)
            NoteRefused(path, owner);
        return nullptr;
    }
    return way;
}

// A path below a held folder: every folder between the two opened by its full name without following
// a reparse point, checked to be a real folder (or a reparse point the held folder follows, held
// itself, with its way, and then the folder it leads to), and held until the place is let go; then
// the last component is opened the same way.
class HeldPlace {
public:
    HeldPlace() = default;
    HeldPlace(const HeldPlace&) = delete;
    HeldPlace& operator=(const HeldPlace&) = delete;
    ~HeldPlace()
    {
        for (HANDLE folder : folders_)
            CloseHandle(folder);
    }

    // False (the system's last error set) when the path does not lie below the folder or a folder on
    // the way is a link, a junction or no folder.
    bool Find(const char* path, const HeldFolder& below)
    {
        char full[kPathCapacity];
        const char* relative = below.IsOpen() && FullForm(path, full) ? BelowHostForm(full, below.HostPath()) : nullptr;
        if (relative == nullptr) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        full_ = full;
        for (size_t end = full_.find('\\', static_cast<size_t>(relative - full)); end != std::string::npos;
             end = full_.find('\\', end + 1)) {
            HANDLE folder = CreateFileW(Wide(full_.substr(0, end).c_str()).Get(), kHeldFolderAccess, kHeldFolderSharing,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr);
            if (folder == INVALID_HANDLE_VALUE)
                return false;
            folders_.push_back(folder);
            BY_HANDLE_FILE_INFORMATION information;
            if (!GetFileInformationByHandle(folder, &information) || !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !HoldLinkedFolder(end, below))) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
        }
        return true;
    }
    // The last component, never followed, with the access asked; its attributes in `information`.
    HANDLE Open(DWORD access, BY_HANDLE_FILE_INFORMATION& information) const
    {
        HANDLE handle = CreateFileW(Wide(full_.c_str()).Get(), access | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            NoteSharingViolation();
            return handle;
        }
        if (!GetFileInformationByHandle(handle, &information)) {
            CloseHandle(handle);
            return INVALID_HANDLE_VALUE;
        }
        return handle;
    }
    const std::string& Full() const { return full_; }
    // Keeps a followed reparse point's way held with the place.
    void Keep(std::unique_ptr<LinkWay> way) { ways_.push_back(std::move(way)); }

private:
    // The folder that a reparse point on the way leads to, when the held folder follows it: the
    // reparse point held again without sharing writing, its way walked and held, and the folder it
    // ends at held and checked on its handle.
    bool HoldLinkedFolder(size_t end, const HeldFolder& below)
    {
        const std::string path = full_.substr(0, end);
        const Wide link(path.c_str());
        HANDLE held = CreateFileW(link.Get(), kHeldFolderAccess, kHeldLinkSharing, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (held == INVALID_HANDLE_VALUE)
            return false;
        folders_.push_back(held);
        std::unique_ptr<LinkWay> way = FollowLink(held, path, below);
        if (way == nullptr)
            return false;
        HANDLE folder = CreateFileW(Wide(way->end.c_str()).Get(), kHeldFolderAccess, kHeldLinkSharing, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return false;
        folders_.push_back(folder);
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(folder, &information) || !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !way->Reaches(folder)) {
            if (!way->made)
                NoteRefused(path, way->Owner());
            return false;
        }
        Keep(std::move(way));
        return true;
    }

    std::string full_;
    std::vector<HANDLE> folders_;
    std::vector<std::unique_ptr<LinkWay>> ways_;
};

bool GetInfoBelow(const HeldFolder& below, FileRequest* request)
{
    HeldPlace place;
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE handle = place.Find(request->path, below) ? place.Open(0, information) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        return FailInvalid();
    CloseHandle(handle);
    return AnswerInfo(request, {information.dwFileAttributes, information.ftCreationTime, information.ftLastAccessTime,
                                information.ftLastWriteTime, information.nFileSizeHigh, information.nFileSizeLow});
}

// Deletes the last component (a folder only when `folder`, a link to a folder either way) through its
// handle.
bool DeleteBelow(const HeldFolder& below, const char* path, bool folder)
{
    HeldPlace place;
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE handle = place.Find(path, below) ? place.Open(DELETE, information) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD attributes = information.dwFileAttributes;
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    FILE_DISPOSITION_INFO disposition{TRUE};
    // As DeleteFile: a read-only file stays until its attribute is cleared.
    const bool deleted = isFolder == folder && !(attributes & FILE_ATTRIBUTE_READONLY) &&
                         SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD error = deleted ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return deleted;
}

bool MoveBelow(const HeldFolder& below, FileRequest* request)
{
    HeldPlace source, target;
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE handle = source.Find(request->path, below) && target.Find(request->path2, below)
                        ? source.Open(DELETE | SYNCHRONIZE, information)
                        : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const Wide name(target.Full().c_str());
    const size_t length = std::wcslen(name.Get());
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = request->overwrite ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.Get(), (length + 1) * sizeof(wchar_t));
    const bool moved = SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
    const DWORD error = moved ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return moved;
}

// The folder that the program acts below (File::ActBelow) when the path lies below it.
const HeldFolder* ActingBelow(const char* path)
{
    const HeldFolder* acting = File::ActingBelow();
    char full[kPathCapacity];
    return acting != nullptr && acting->IsOpen() && path != nullptr && FullForm(path, full) &&
                   BelowHostForm(full, acting->HostPath()) != nullptr
               ? acting
               : nullptr;
}

// Opens a file below the folder the program acts below: the folders on the way held as HeldPlace holds
// them, and the last component, when it is a reparse point, opened only when the folder follows it:
// then where its way ends is opened, and is checked on the opened handle to be as trusted as the link.
HANDLE OpenActingBelow(const HeldFolder& acting, const char* path, uint32_t mode)
{
    HeldPlace place;
    if (!place.Find(path, acting))
        return INVALID_HANDLE_VALUE;
    const Wide wide(place.Full().c_str());
    const DWORD attributes = GetFileAttributesW(wide.Get());
    const bool isLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // A reparse point to follow is held, sharing neither deleting nor writing, from its check to the
    // open of where it leads.
    HANDLE link = isLink ? CreateFileW(wide.Get(), kHeldFolderAccess, kHeldLinkSharing, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                         : INVALID_HANDLE_VALUE;
    std::unique_ptr<LinkWay> way = link != INVALID_HANDLE_VALUE ? FollowLink(link, place.Full(), acting) : nullptr;
    if (isLink && way == nullptr) {
        if (link != INVALID_HANDLE_VALUE)
            CloseHandle(link);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    // A link put in place of the file (or of the way's end) meanwhile is opened itself, and refused.
    HANDLE handle = OpenWide(way != nullptr ? way->end.c_str() : place.Full().c_str(), mode, FILE_FLAG_OPEN_REPARSE_POINT);
    const DWORD error = GetLastError();
    if (link != INVALID_HANDLE_VALUE)
        CloseHandle(link);
    SetLastError(error);
    BY_HANDLE_FILE_INFORMATION information;
    if (handle != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(handle, &information) || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         (way != nullptr && !way->Reaches(handle)))) {
        if (way != nullptr && !way->made)
            NoteRefused(place.Full(), way->Owner());
        CloseHandle(handle);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// CreateDirectoryW, below the folder the program acts below with the folders on the way held.
bool CreateFolder(const std::string& path, SECURITY_ATTRIBUTES* security)
{
    std::string bare = path;
    while (bare.size() > 3 && WindowsPath::IsSeparator(bare.back()))
        bare.pop_back();
    const HeldFolder* acting = ActingBelow(bare.c_str());
    HeldPlace place;
    if (acting != nullptr && !place.Find(bare.c_str(), *acting))
        return false;
    return CreateDirectoryW(Wide(path.c_str()).Get(), security) != 0;
}

// ---- information ----

// GetInfo's part of HeldFolder::Open: the folder (which may be reached through a link) opened into the
// request's HeldFolder.
bool HoldFolder(FileRequest* request)
{
    char full[kHostFormCapacity];
    if (!HostForm(request->path, full, sizeof full))
        return FailInvalid();
    HANDLE folder = CreateFileW(Wide(full).Get(), kHeldFolderAccess, kHeldFolderSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return FailInvalid();
    if (!request->hold->Take(reinterpret_cast<intptr_t>(folder), full)) {
        CloseHandle(folder);
        return FailInvalid();
    }
    return true;
}

bool OpGetInfo(FileStack*, FileRequest* request)
{
    if (request->hold != nullptr && request->path != nullptr)
        return HoldFolder(request);
    if (request->path != nullptr && request->below != nullptr)
        return GetInfoBelow(*request->below, request);
    if (request->path != nullptr) {
        char converted[kPathCapacity];
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!ConvertPath(request->path, converted) ||
            !GetFileAttributesExW(Wide(converted).Get(), GetFileExInfoStandard, &data))
            return FailInvalid();
        return AnswerInfo(request, data);
    }
    return GetOpenFileInfo(request);
}

bool OpGetKind(FileStack*, FileRequest* request)
{
    FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    char converted[kPathCapacity];
    DWORD attributes = ConvertPath(request->path, converted) ? GetFileAttributesW(Wide(converted).Get())
                                                             : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        info->kind = kFileKindNone;
    else
        info->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kFileKindDirectory : kFileKindFile;
    return true;
}

bool OpIsReadOnly(FileStack*, FileRequest* request)
{
    char converted[kPathCapacity];
    DWORD attributes = ConvertPath(request->path, converted) ? GetFileAttributesW(Wide(converted).Get())
                                                             : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FailInvalid();
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool OpGetFreeSpace(FileStack*, FileRequest* request)
{
    char path[kPathCapacity];
    if (!ConvertPath(request->path, path) || path[0] == '\0')
        return FailInvalid();
    std::string folder(path);
    size_t separator = folder.find_last_of('\\');
    folder = separator == std::string::npos ? "." : folder.substr(0, separator + 1);
    if (folder.size() >= 260)
        return FailInvalid();
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Wide(folder.c_str()).Get(), &available, nullptr, nullptr))
        return FailInvalid();
    request->position = static_cast<int64_t>(available.QuadPart);
    return true;
}

bool VolumePath(const char* path, char* out, size_t capacity)
{
    char converted[kPathCapacity];
    wchar_t volume[kPathCapacity];
    if (!ConvertPath(path, converted) || !GetVolumePathNameW(Wide(converted).Get(), volume, kPathCapacity))
        return false;
    char text[kPathCapacity * 3];
    return WideText::ToUtf8(volume, text, sizeof text) && CopyText(text, out, static_cast<int32_t>(capacity));
}

// Who may change a file is its access list's to say on Windows, which a game folder's files inherit
// from the folder; owners are not compared (an elevated run's files belong to the administrators'
// group, not to the user), so every open file counts as trusted here.
bool WrittenByTrustedUser(File* file, const char*, FileWriters&)
{
    return HasHandle(file);
}

bool OwnedByFolderOwnerOrUser(File* file, const char* folder, std::string& owner)
{
    char full[kPathCapacity];
    if (!HasHandle(file) || !FullForm(folder, full))
        return false;
    const Sid opened = OwnerOfHandle(Handle(file));
    owner = UserName(opened);
    return IsThisUser(opened) || SameSid(opened, OwnerOf(Wide(full).Get()));
}

bool OpSetInfo(FileStack*, FileRequest* request)
{
    const FileInfo* info = request->infoPtr != nullptr ? request->infoPtr : &request->info;
    if (request->infoMask & kFileInfoLastWriteTime) {
        File* file = request->file;
        FILETIME written = ToFileTime(info->lastWriteTime);
        if (!HasHandle(file) || !SetFileTime(Handle(file), nullptr, nullptr, &written))
            return FailInvalid();
        file->info.lastWriteTime = info->lastWriteTime;
        request->infoMask &= ~uint32_t{kFileInfoLastWriteTime};
    }
    if (request->infoMask & kFileInfoAttributes) {
        char converted[kPathCapacity];
        if (!ConvertPath(request->path, converted) ||
            !SetFileAttributesW(Wide(converted).Get(), ToWindowsAttributes(info->attributes)))
            return FailInvalid();
        request->infoMask &= ~uint32_t{kFileInfoAttributes};
    }
    return request->infoMask == 0;
}

// ---- paths ----

bool OpSetWorkingDirectory(FileStack*, FileRequest* request)
{
    char converted[kPathCapacity];
    if (!ConvertPath(request->path, converted))
        return FailInvalid();
    return SetCurrentDirectoryW(Wide(converted).Get()) != 0;
}

bool OpGetWorkingDirectory(FileStack*, FileRequest* request)
{
    if (request->text == nullptr || request->textCapacity <= 0)
        return FailInvalid();
    request->text[0] = '\0';
    wchar_t wide[kPathCapacity];
    char text[kPathCapacity * 3];
    DWORD length = GetCurrentDirectoryW(kPathCapacity, wide);
    if (length == 0 || length >= kPathCapacity || !WideText::ToUtf8(wide, text, sizeof text))
        return FailInvalid();
    return CopyText(text, request->text, request->textCapacity);
}

bool OpMakeAbsolutePath(FileStack*, FileRequest* request)
{
    char converted[kPathCapacity];
    if (request->text == nullptr || request->textCapacity <= 0 || !ConvertPath(request->path, converted))
        return FailInvalid();
    wchar_t wide[kPathCapacity];
    char full[kPathCapacity * 3];
    if (_wfullpath(wide, Wide(converted).Get(), kPathCapacity) == nullptr ||
        !WideText::ToUtf8(wide, full, sizeof full - 1))
        return FailInvalid();
    size_t length = std::strlen(full);
    std::replace(full, full + length, '\\', '/');
    size_t given = std::strlen(request->path);
    if (given > 0 && request->path[given - 1] == '/' && (length == 0 || full[length - 1] != '/')) {
        full[length] = '/';
        full[length + 1] = '\0';
    }
    return CopyText(full, request->text, request->textCapacity);
}

// ---- directories ----

bool IsLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool OpEnumerateDirectory(FileStack*, FileRequest* request)
{
    char converted[kPathCapacity];
    char pattern[512];
    WIN32_FIND_DATAW found;
    HANDLE search = INVALID_HANDLE_VALUE;
    if (ConvertPath(request->path, converted) &&
        static_cast<size_t>(std::snprintf(pattern, sizeof pattern, "%s\\*", converted)) < sizeof pattern)
        search = FindFirstFileW(Wide(pattern).Get(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "failed to open %s\n", request->path != nullptr ? request->path : "");
        return FailInvalid();
    }
    std::vector<std::pair<std::string, bool>> entries;
    do {
        char name[kPathCapacity];
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0 ||
            !WideText::ToUtf8(found.cFileName, name, sizeof name))
            continue;
        bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(found.dwFileAttributes);
        entries.emplace_back(name, directory);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ReportSorted(request, entries);
}

// Everyone full access, inherited by files and subfolders.
struct OpenSecurity {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    explicit OpenSecurity(bool wanted)
    {
        if (wanted && ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;GA;;;WD)", SDDL_REVISION_1,
                                                                            &descriptor, nullptr))
            attributes.lpSecurityDescriptor = descriptor;
    }
    ~OpenSecurity()
    {
        if (descriptor != nullptr)
            LocalFree(descriptor);
    }
    SECURITY_ATTRIBUTES* Get() { return descriptor != nullptr ? &attributes : nullptr; }
};

bool IsDirectory(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool OpCreateDirectory(FileStack*, FileRequest* request)
{
    char converted[kPathCapacity];
    if (!ConvertPath(request->path, converted))
        return FailInvalid();
    const std::string path(converted);
    OpenSecurity security(request->accessList != 0);
    if (!request->recursive) {
        if (CreateFolder(path, security.Get()))
            return true;
        DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
    }
    if (path.empty())
        return true;
    for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
        std::string prefix = path.substr(0, end == std::string::npos ? std::string::npos : end + 1);
        if (prefix.size() >= kMaxCreatePrefix)
            return FailInvalid();
        Wide wide(prefix.c_str());
        if (!CreateFolder(prefix, security.Get())) {
            DWORD error = GetLastError();
            if ((error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) || !IsDirectory(wide.Get()))
                return FailInvalid();
        }
        if (end == std::string::npos || end + 1 == path.size())
            return true;
    }
}

bool OpRemoveDirectory(FileStack*, FileRequest* request)
{
    if (request->recursive)
        return File::RemoveDirectoryTree(request->path, false);
    if (const HeldFolder* below = request->below != nullptr ? request->below : ActingBelow(request->path))
        return DeleteBelow(*below, request->path, true);
    char converted[kPathCapacity];
    if (!ConvertPath(request->path, converted))
        return FailInvalid();
    return RemoveDirectoryW(Wide(converted).Get()) != 0;
}

bool OpDelete(FileStack*, FileRequest* request)
{
    if (const HeldFolder* below = request->below != nullptr ? request->below : ActingBelow(request->path))
        return DeleteBelow(*below, request->path, false);
    char converted[kPathCapacity];
    if (!ConvertPath(request->path, converted))
        return FailInvalid();
    Wide wide(converted);
    if (DeleteFileW(wide.Get()))
        return true;
    const DWORD error = GetLastError();
    // A link to a folder is removed as the folder entry it is, never its target's contents.
    DWORD attributes = GetFileAttributesW(wide.Get());
    if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveDirectoryW(wide.Get()) != 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        NoteHeldFile(wide.Get());
    SetLastError(error);
    return false;
}

// ---- move and copy ----

bool OpMove(FileStack*, FileRequest* request)
{
    // A move into or out of the folder the program acts below goes by name.
    const HeldFolder* acting = ActingBelow(request->path);
    if (request->below == nullptr && acting != nullptr && ActingBelow(request->path2) == acting)
        return MoveBelow(*acting, request);
    if (request->below != nullptr)
        return MoveBelow(*request->below, request);
    char from[kPathCapacity];
    char to[kPathCapacity];
    if (!ConvertPath(request->path, from) || !ConvertPath(request->path2, to))
        return FailInvalid();
    DWORD flags = MOVEFILE_COPY_ALLOWED | (request->overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    const Wide source(from);
    const Wide target(to);
    if (MoveFileExW(source.Get(), target.Get(), flags))
        return true;
    const DWORD error = GetLastError();
    if (!NoteHeldFile(source.Get()) && request->overwrite)
        NoteHeldFile(target.Get());
    SetLastError(error);
    return false;
}

bool OpCopy(FileStack*, FileRequest* request)
{
    char from[kPathCapacity];
    char to[kPathCapacity];
    if (!ConvertPath(request->path, from) || !ConvertPath(request->path2, to))
        return FailInvalid();
    return CopyThroughTop(from, to, request->overwrite != 0);
}

} // namespace PlatformFile

void HeldFolder::Close()
{
    if (handle_ != kNoHandle)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
    host_[0] = '\0';
}

const FileStack* FileStack_Win32()
{
    return PlatformFileStack();
}

} // namespace Tarnvale
