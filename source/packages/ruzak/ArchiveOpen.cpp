// Opening archives (from a path, on a unit, as a folder, as a view), the header search, the base path
// and the small accessors of a handle.
#include <cstring>

#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOUnit.h"
#include "packages/iounit/IOWindowCheckUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/ArchiveOpen.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/string/String.h"
#include "system/time/System.h"

namespace Tarnvale::Ruzak {

namespace {

// Opening an archive builds a record, puts it on the open list and hands it out as a handle. A
// path is tried as given, then under the base path. A file becomes a unit that is searched for an
// archive header, a folder becomes a record without a unit, and a view becomes a record that
// shares the unit and tables of the archive it views. No table is read during an open:
// LoadArchiveTables does that on first use. Code here tells a folder by its null unit. Files
// opened for checked reads share one unit per path through a map that has its own lock.
constexpr uint32_t kHeaderWindowSize = 4096;
constexpr uint32_t kReadOnlyMode = kFileModeOpenExisting | kFileModeShareRead | kFileModeRead;
constexpr uint32_t kReadWriteMode = kReadOnlyMode | kFileModeWrite;

// Sets last error 108 and records "OpenArchive - <what> - <archive name>".
bool FailOpen(const Archive* archive, const char* what)
{
    KFileSetLastError(KFILE_ERROR_NOT_ARCHIVE);
    char message[String::kFormatBufferSize];
    String::FormatToBuffer(message, "OpenArchive - %s - %s", what, archive->name);
    ErrorState::Get()->AddRecord(message, KFILE_ERROR_NOT_ARCHIVE, kErrorDomainArchive);
    return false;
}

// Finds the archive header in the record's unit: at 0, behind user-data headers, or (unless the
// open flags forbid it) at the next multiple of 512. Candidates only move forward, so it ends.
bool SearchHeader(Archive* archive)
{
    int64_t hostSize = 0;
    // A unit that cannot tell its size ends the search with no error record made here, unlike the
    // later failures, which go through FailOpen.
    if (!archive->unit->GetSize(&hostSize) || hostSize < 0)
        return false;
    uint8_t window[kHeaderWindowSize];
    uint64_t windowStart = 0;
    uint32_t windowLength = 0;
    uint64_t p = 0;
    for (;;) {
        // More than a header's length must remain after the candidate, so a header that would end
        // exactly at the last byte is refused too.
        if (p + kHeaderSizeV1 >= uint64_t(hostSize))
            return FailOpen(archive, "KFILE_ERROR_NOT_ARCHIVE");
        // A new read is needed only when the candidate's header is not wholly inside the window.
        // Candidates 512 bytes apart share a full window: the one read for 0 also serves 512 to
        // 3584, and 4096 starts the next.
        if (p < windowStart || p + kHeaderSizeV1 > windowStart + windowLength) {
            uint32_t count = 0;
            if (!archive->unit->Read(window, int64_t(p), kHeaderWindowSize, &count)) {
                // Both outcomes set error 108; the separate text lets the record tell a failed
                // transfer from a file that is no archive.
                if (ErrorRecord::HasHttpRecord(ErrorState::Get()->GetRecords()))
                    return FailOpen(archive, "HTTP error");
                count = 0;
            }
            windowStart = p;
            windowLength = count;
            // A failed read counts as an empty window and ends the search here. A short window is
            // still used as long as it holds one header.
            if (windowLength < kHeaderSizeV1)
                return FailOpen(archive, "KFILE_ERROR_NOT_ARCHIVE");
        }
        const uint8_t* bytes = window + (p - windowStart);
        const uint32_t available = uint32_t(windowStart + windowLength - p);
        const HeaderMagic magic = ReadHeaderMagic(bytes, available);
        ArchiveHeader header;
        uint64_t end = 0;
        // The right magic is not enough: the header must also decode and be accepted for its
        // position and the unit's size. One that fails either test is passed over and the search
        // goes on.
        if (magic == HeaderMagic::Archive && DecodeArchiveHeader(bytes, available, header) &&
            AcceptArchiveHeader(header, p, uint64_t(hostSize), end)) {
            archive->header = header;
            archive->headerOffset = p;
            archive->archiveEnd = end;
            SectorSizeFromShift(header.sectorSizeShift, archive->sectorSize);
            archive->checksumFlags = kChecksumCrc32;
            archive->compressionList.assign(1, 0x0002);
            return true;
        }
        UserDataHeader userData;
        if (magic == HeaderMagic::UserData && DecodeUserDataHeader(bytes, available, userData)) {
            // Stored before any archive header is known; when user-data headers follow one
            // another, the values of the last one stay. The jump counts from this candidate: at
            // 512 with an offset of 1024, the next candidate is 1536.
            archive->userDataPosition = p + kUserDataHeaderSize;
            archive->userDataSize = userData.userDataSize;
            p += userData.archiveOffset;
            continue;
        }
        // Tested after the user-data branch, so the flag forbids the stepwise search but not the
        // jump behind a user-data header at 0.
        if (archive->openFlags & kOpenArchiveAtZeroOnly)
            return FailOpen(archive, "KFILE_ERROR_NOT_ARCHIVE");
        p += kArchiveAlignment;
    }
}

// A folder prefix: '/' made '\', cut at 259 characters, ending in '\' unless empty.
std::string FolderPrefix(const char* path)
{
    char prefix[kArchiveNameCapacity];
    String::ToBackslashes(kArchiveNameCapacity, path, prefix);
    std::string result(prefix);
    if (!result.empty() && result.back() != '\\') {
        // Room for the separator has to be made first: a prefix of 259 characters is cut to 258,
        // and with its '\' it again fits the 260-byte buffers.
        if (result.size() >= kArchiveNameCapacity - 1)
            result.resize(kArchiveNameCapacity - 2);
        result.push_back('\\');
    }
    return result;
}

bool OpenDirectoryArchive(const char* path, int32_t priority, uint32_t flags, KFileArchive* out)
{
    Archive* archive = Archive::Create(priority, flags, "");
    archive->prefix = FolderPrefix(path);
    // There are no tables to read from a folder, so the record is marked loaded from the start and
    // LoadArchiveTables returns at once.
    archive->tablesLoaded = true;
    InsertOpenArchive(archive);
    *out = ToHandle(archive);
    return true;
}

// Opens the archive of the file at `path` on the file's window check unit: the one an earlier open
// made while something still holds it, else a new one over the file, kept once an archive opened on
// it. `found` tells whether the file opened.
bool OpenCheckedArchive(const char* path, int32_t priority, uint32_t flags, KFileArchive* out, bool& found)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    // Opens of checked files run one at a time, so that two never make two units for one path. The
    // map's own lock is not held across the archive's open: a release takes it inside the list lock
    // (KFileReleaseIOUnit), which the open takes too.
    MutexGuard opening(&globals->checkedOpenLock);
    IOUnit* unit = nullptr;
    {
        MutexGuard guard(&globals->checkedUnitsLock);
        auto kept = globals->checkedUnits.find(path);
        // Held by the list alone: nothing read through it is in use, and the path may name another file now.
        if (kept != globals->checkedUnits.end() && kept->second->GetReferenceCount() == 1) {
            // The map's reference is the last one, so this destroys the unit. The entry must go
            // with it, or the next lookup would find a dead pointer.
            IOUnit::Release(kept->second);
            globals->checkedUnits.erase(kept);
        } else if (kept != globals->checkedUnits.end()) {
            unit = kept->second;
            // Taken while the map is locked, so that a release on another thread cannot see the
            // old count and drop the unit in between.
            IOUnit::AddRef(unit);
        }
    }
    const bool made = unit == nullptr;
    if (made)
        unit = IOWindowCheckUnit::Create(IOCoreFileUnit::Create(nullptr, path, kReadOnlyMode));
    found = unit != nullptr;
    if (unit == nullptr)
        return false;
    // The archive takes its own reference to the unit. The one held here is separate and is given
    // back at the end, whether the open worked or not.
    const bool opened = KFileOpenArchiveOnUnit(unit, path, priority, flags, out);
    // A file that changed since a part of it was first read is named as such.
    if (!opened && static_cast<IOWindowCheckUnit*>(unit)->FoundChange())
        ReportError(KFILE_ERROR_FILE_INVALID, "KFileOpenArchive", path);
    // Only a new unit that carried an archive enters the map, with a reference of its own. After
    // the release below, a fresh unit has two: the archive's and the map's. A failed open leaves
    // no entry, so the next try reads the file afresh.
    if (opened && made) {
        MutexGuard guard(&globals->checkedUnitsLock);
        IOUnit::AddRef(unit);
        globals->checkedUnits[path] = unit;
    }
    IOUnit::Release(unit);
    return opened;
}

} // namespace

void MakeBasePath(const char* name, char* path)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    char joined[kArchiveNameCapacity];
    {
        MutexGuard guard(&globals->basePathLock);
        // The lock covers only the reading of the shared base path; the absolute path is then made
        // from the local copy. If that fails, the plain joined path is the result.
        String::JoinPath(joined, kArchiveNameCapacity, globals->basePath, name);
    }
    if (!MakeAbsolutePath(joined, path, kArchiveNameCapacity))
        String::Copy(path, joined, kArchiveNameCapacity);
}

void MakeBaseFileName(const char* name, char* path)
{
    MakeBasePath(String::FindFilename(name), path);
}

std::string JoinArchivePath(const std::string& prefix, const char* subPath, uint32_t capacity)
{
    std::vector<char> joined(capacity);
    // The string is built up to the terminator, so `capacity` must be at least 1 to leave room for
    // it.
    String::JoinPath(joined.data(), capacity, prefix.c_str(), subPath != nullptr ? subPath : "");
    return std::string(joined.data());
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

bool KFileSetBasePath(const char* path)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->basePathLock);
    char* base = globals->basePath;
    if (path == nullptr || path[0] == '\0') {
        // A null or empty path restores the default directory. If the system cannot name one, the
        // base becomes empty and the call still succeeds.
        if (!System::GetBaseDirectory(base, kArchiveNameCapacity))
            base[0] = '\0';
        return true;
    }
    // At most 258 characters pass: with an added separator and the terminator they fill the 260
    // bytes exactly. A longer path is refused before the copy, so the old base stays in force.
    if (String::Length(path) >= kArchiveNameCapacity - 1) {
        ReportError(KFILE_ERROR_BAD_PATHNAME, "KFileSetBasePath");
        return false;
    }
    String::Copy(base, path, kArchiveNameCapacity);
    const char separator = String::GetSeparator(base);
    uint32_t length = String::Length(base);
    // The base ends in exactly the separator it uses itself. A final slash of the other kind is
    // overwritten rather than followed by a second one, so with '\' as the separator "C:\data/"
    // becomes "C:\data\".
    if (base[length - 1] != separator) {
        if (base[length - 1] == '/' || base[length - 1] == '\\')
            --length;
        if (length > kArchiveNameCapacity - 2)
            length = kArchiveNameCapacity - 2;
        base[length] = separator;
        base[length + 1] = '\0';
    }
    return true;
}

bool KFileOpenArchive(const char* path, int32_t priority, uint32_t flags, KFileArchive* out)
{
    *out = nullptr;
    char resolved[kArchiveNameCapacity];
    String::Copy(resolved, path, kArchiveNameCapacity);
    int32_t kind = File::GetKind(resolved);
    // The base path is a fallback for relative names only: a name that exists as given wins, and a
    // rooted path is never moved under the base.
    if (kind == kFileKindNone && File::GetRootLength(resolved) == 0) {
        MakeBasePath(path, resolved);
        kind = File::GetKind(resolved);
    }
    if (kind == kFileKindFile) {
        bool found = false;
        bool opened = false;
        // Checked reads apply only to read-only opens. With the writable flag also set, the file
        // is opened plainly in read-write mode.
        if ((flags & (kOpenArchiveCheckedReads | kOpenArchiveWritable)) == kOpenArchiveCheckedReads) {
            opened = OpenCheckedArchive(resolved, priority, flags, out, found);
        } else if (IOUnit* unit = IOCoreFileUnit::Create(nullptr, resolved,
                                                         (flags & kOpenArchiveWritable) ? kReadWriteMode : kReadOnlyMode)) {
            found = true;
            opened = KFileOpenArchiveOnUnit(unit, resolved, priority, flags, out);
            IOUnit::Release(unit);
        }
        // Once the file itself has opened, a failure means that it holds no usable archive. Its
        // error is already reported, and going on would replace it with "not found".
        if (found)
            return opened;
        // A file that is there but held by another program is in use, not missing.
        if (File::LastFailureWasSharingViolation()) {
            ReportError(KFILE_ERROR_SHARING_VIOLATION, "KFileOpenArchive", path);
            return false;
        }
    } else if (kind == kFileKindDirectory) {
        return OpenDirectoryArchive(resolved, priority, flags, out);
    }
    ReportError(KFILE_ERROR_FILE_NOT_FOUND, "KFileOpenArchive", path);
    return false;
}

bool KFileFindChangedCheckedFile(char* path, uint32_t length)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->checkedUnitsLock);
    // The first changed file in map order is named. When none has changed, `path` is left as it
    // was.
    for (const auto& [name, unit] : globals->checkedUnits)
        if (static_cast<IOWindowCheckUnit*>(unit)->FoundChange()) {
            String::Copy(path, name.c_str(), length);
            return true;
        }
    return false;
}

void KFileReleaseIOUnit(IOUnit* unit)
{
    if (unit == nullptr)
        return;
    // The globals may not exist when a unit is released; then there is no map to look in and only
    // the caller's reference is dropped.
    ArchiveGlobals* globals = BuiltArchiveGlobals();
    if (globals != nullptr && unit->GetIdentifier() == IOWindowCheckUnit::kIdentifier) {
        MutexGuard guard(&globals->checkedUnitsLock);
        for (auto kept = globals->checkedUnits.begin(); kept != globals->checkedUnits.end(); ++kept)
            if (kept->second == unit && unit->GetReferenceCount() == 2) {
                globals->checkedUnits.erase(kept);
                IOUnit::Release(unit);
                break;
            }
    }
    IOUnit::Release(unit);
}

bool KFileOpenArchiveOnUnit(IOUnit* unit, const char* name, int32_t priority, uint32_t flags, KFileArchive* out)
{
    *out = nullptr;
    if (unit == nullptr)
        return false;
    Archive* archive = Archive::Create(priority, flags, name);
    // The record holds its own reference; the caller keeps its own and must still release it.
    IOUnit::AddRef(unit);
    archive->unit = unit;
    // Views, directory archives and created archives never come here: only archives read from a unit
    // get a repair context, and only while a repair server is set.
    archive->repairContext = ArchiveHooks::CreateRepairContext(archive);
    if (!SearchHeader(archive)) {
        // The record was never put on the open list, so its handle and its last reference are
        // given back by hand, in that order.
        AtomicDecrement(&archive->handleCount);
        ReleaseArchivePtr(archive);
        return false;
    }
    // Listed only after the header is known, so that no other thread finds a record without one.
    InsertOpenArchive(archive);
    *out = ToHandle(archive);
    return true;
}

bool KFileOpenArchiveView(KFileArchive handle, const char* subPath, int32_t priority, KFileArchive* out)
{
    *out = nullptr;
    ScopedArchiveRef viewed(handle, false);
    if (!viewed)
        return false;
    Archive* archive = viewed.Get();
    // For a folder the "view" is a fresh open of the joined path with the same flags. It may turn
    // out to be a subfolder or an archive file.
    if (archive->unit == nullptr) {
        const std::string joined = JoinArchivePath(archive->prefix, subPath, kArchiveNameCapacity);
        return KFileOpenArchive(joined.c_str(), priority, archive->openFlags, out);
    }
    // A view of a view is made on the archive beneath: viewing "b" through a view with prefix "a\"
    // opens "a\b" on the parent. Parents are thus one level deep, and code that needs the real
    // tables takes a single step.
    if (archive->parent != nullptr) {
        const std::string joined = JoinArchivePath(archive->prefix, subPath, kArchiveNameCapacity);
        return KFileOpenArchiveView(ToHandle(archive->parent), joined.c_str(), priority, out);
    }
    Archive* view = Archive::Create(priority, archive->openFlags, archive->name);
    IOUnit::AddRef(archive->unit);
    view->unit = archive->unit;
    view->parent = archive;
    view->prefix = FolderPrefix(subPath);
    view->tablesLoaded = true; // lookups go to the viewed archive's tables
    {
        ArchiveGlobals* globals = GetArchiveGlobals();
        MutexGuard guard(&globals->listLock);
        // Counted under the same lock that lists the view, so a listed view never has a parent
        // that could be freed under it.
        AtomicIncrement(&archive->referenceCount); // kept until the view is closed
        InsertOpenArchive(view);
    }
    *out = ToHandle(view);
    return true;
}

bool KFileGetArchiveName(KFileArchive handle, char* buffer, uint32_t length)
{
    // Cleared before the handle is looked at, so a bad handle leaves an empty string and not old
    // text.
    if (buffer != nullptr && length > 0)
        buffer[0] = '\0';
    ScopedArchiveRef archive(handle, false);
    if (!archive)
        return false;
    String::Copy(buffer, archive->name, length);
    return true;
}

bool KFileGetArchivePriority(KFileArchive handle, int32_t* priority)
{
    ScopedArchiveRef archive(handle, false);
    if (!archive)
        return false;
    *priority = archive->priority;
    return true;
}

void* KFileGetArchiveUserData(KFileArchive handle)
{
    ScopedArchiveRef archive(handle, false);
    return archive ? archive->userData : nullptr;
}

bool KFileSetArchiveUserData(KFileArchive handle, void* userData)
{
    ScopedArchiveRef archive(handle, true);
    if (!archive)
        return false;
    archive->userData = userData;
    return true;
}

bool KFileGetArchiveIOUnit(KFileArchive handle, IOUnit** unit)
{
    *unit = nullptr;
    ScopedArchiveRef archive(handle, false);
    if (!archive)
        return false;
    *unit = archive->unit;
    return true;
}

bool KFileArchiveHasIOUnit(KFileArchive handle, bool* hasUnit)
{
    // The call succeeds even for a bad handle, which simply has no unit.
    ScopedArchiveRef archive(handle, false);
    *hasUnit = archive && archive->unit != nullptr;
    return true;
}

bool KFileGetArchiveDamage(KFileArchive handle, uint32_t* damage)
{
    *damage = 0;
    ScopedArchiveRef archive(handle, true);
    if (!archive)
        return false;
    // Damage is noted while tables load, so they are loaded first, and for a view it is the parent
    // whose tables count.
    Archive* tables = archive->parent != nullptr ? archive->parent : archive.Get();
    LoadArchiveTables(tables);
    *damage = tables->damage;
    return true;
}

bool KFileFlushArchive(KFileArchive handle)
{
    ScopedArchiveRef archive(handle, false);
    if (!archive)
        return false;
    // A folder has nothing to flush and reports success.
    return archive->unit == nullptr || archive->unit->Flush();
}

bool KFileGetChecksumFlags(KFileArchive handle, uint32_t* flags)
{
    ScopedArchiveRef archive(handle, true);
    if (!archive)
        return false;
    *flags = archive->checksumFlags;
    return true;
}

bool KFileSetChecksumFlags(KFileArchive handle, uint32_t flags)
{
    ScopedArchiveRef archive(handle, true);
    if (!archive)
        return false;
    archive->checksumFlags = flags;
    return true;
}

bool KFileSetCompressionTypes(KFileArchive handle, uint32_t count, const uint16_t* values)
{
    ScopedArchiveRef archive(handle, true);
    if (!archive)
        return false;
    // Replaces the whole list, including the entry set at open. A null `values` empties it,
    // whatever `count` says.
    archive->compressionList.assign(values, values + (values != nullptr ? count : 0));
    return true;
}

KFileArchive KFileGetNextArchive(KFileArchive handle)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->listLock);
    auto& set = globals->openArchives;
    if (handle == nullptr)
        return set.empty() ? nullptr : ToHandle(*set.begin());
    // Membership is checked before the cast, so a closed or unknown handle is never used as a
    // record. A walk ends early with null if its current archive was closed between two calls.
    if (globals->openHandles.count(handle) == 0)
        return nullptr;
    auto it = set.find(reinterpret_cast<Archive*>(handle));
    if (it == set.end() || ++it == set.end())
        return nullptr;
    return ToHandle(*it);
}

} // namespace Tarnvale
