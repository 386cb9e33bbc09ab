// Archive enumerators over the list file's names and over folders on disk.
#include "packages/ruzak/Enumerator.h"

#include <algorithm>
#include <cstring>

#include "packages/ruzak/ArchiveOpen.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/FileLookup.h"
#include "packages/ruzak/KFile.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/string/String.h"

namespace Tarnvale::Ruzak {

namespace {

// Walks the entries under one folder prefix of an archive and hands them out one per call. The
// open function picks the walker by whether the archive has a unit: one filters the archive's name
// set and derives folders from the names, the other lists real folders into queues. Start must
// succeed before Next is called, and the place reached is kept in members between calls. A name
// that does not fit the caller's buffer ends the walk. Closing deletes the enumerator, which gives
// back the archive reference and, where one was acquired, the list file.
constexpr uint32_t kEnumeratorPathCapacity = 1024;

} // namespace

Enumerator::Enumerator(Archive* archive, const char* path, uint32_t flags) : archive_(archive), flags_(flags)
{
    AtomicIncrement(&archive_->referenceCount);
    char prefix[kEnumeratorPathCapacity];
    String::ToBackslashes(kEnumeratorPathCapacity, path, prefix);
    prefix_ = prefix;
    if (!prefix_.empty() && prefix_.back() != '\\') {
        // Leaves room for the separator and the terminator: a 1023-character prefix is cut to
        // 1022, and the added '\' brings it back to 1023.
        if (prefix_.size() >= kEnumeratorPathCapacity - 1)
            prefix_.resize(kEnumeratorPathCapacity - 2);
        prefix_.push_back('\\');
    }
}

Enumerator::~Enumerator()
{
    ReleaseArchivePtr(archive_);
}

bool Enumerator::CopyRelative(const std::string& name, char* buffer, uint32_t length) const
{
    // `name` must be at least as long as the prefix, or this unsigned difference wraps. With
    // prefix "a\" and name "a\b.txt" it is 5, so the buffer needs 6 bytes with the terminator.
    const size_t relative = name.size() - prefix_.size();
    if (relative >= length)
        return false;
    std::memcpy(buffer, name.data() + prefix_.size(), relative);
    buffer[relative] = '\0';
    return true;
}

RUZEnumerator::~RUZEnumerator()
{
    // Only Start acquires the list file, so an enumerator that was never started has none to
    // release. The base destructor runs afterwards, so the archive is still referenced here.
    if (!started_)
        return;
    MutexGuard guard(&archive_->lock);
    ReleaseListfile(archive_);
}

bool RUZEnumerator::Start()
{
    MutexGuard guard(&archive_->lock);
    // An incomplete list file does not fail the start; Next reports it through its end value once
    // the names run out.
    complete_ = AcquireListfile(archive_);
    started_ = true;
    position_ = archive_->nameSet.begin();
    // Counting the prefix's own folder as reported keeps it out of the results and gives
    // NextUnseenFolder a parent to stop at.
    reportedFolders_.insert(prefix_.empty() ? prefix_ : prefix_.substr(0, prefix_.size() - 1));
    return true;
}

// Finds the outermost unreported folder above `name`, so parents come before children. With "a"
// reported, "a\b\c\f.txt" gives "a\b", then "a\b\c", then an empty string on the third call.
std::string RUZEnumerator::NextUnseenFolder(const std::string& name)
{
    const size_t last = name.rfind('\\');
    std::string folder = last == std::string::npos ? std::string() : name.substr(0, last);
    if (reportedFolders_.count(folder) != 0)
        return std::string();
    for (;;) {
        const size_t up = folder.rfind('\\');
        if (up == std::string::npos || reportedFolders_.count(folder.substr(0, up)) != 0)
            break;
        folder.resize(up);
    }
    reportedFolders_.insert(folder);
    return folder;
}

int32_t RUZEnumerator::Next(char* buffer, uint32_t length)
{
    const auto end = archive_->nameSet.cend();
    const bool recursive = (flags_ & kEnumerateRecursive) != 0;
    for (; position_ != end; ++position_) {
        const std::string& name = position_->first;
        if (!position_->second || name.compare(0, prefix_.size(), prefix_) != 0)
            continue;
        if (flags_ & kEnumerateFolders) {
            const std::string folder = NextUnseenFolder(name);
            // Returning a folder leaves position_ where it is, so the next call sees the same name
            // again and yields its next deeper folder or the file itself.
            if (!folder.empty()) {
                if (!CopyRelative(folder, buffer, length)) {
                    position_ = end;
                    return kEnumerateNameTooLong;
                }
                if (recursive || folder.find('\\', prefix_.size()) == std::string::npos)
                    return kEnumerateFolder;
                continue;
            }
        }
        if (!(flags_ & (kEnumerateFiles | kEnumerateDeleteMarkers)))
            continue;
        if (!recursive && name.find('\\', prefix_.size()) != std::string::npos)
            continue;
        Resolution resolution;
        const int32_t found = ResolveFileName(ToHandle(archive_), name.c_str(), 0, resolution);
        // Only the result code matters here, so the reference taken by the lookup is given back at
        // once.
        if (resolution.entryArchive != nullptr)
            ReleaseArchivePtr(resolution.entryArchive);
        if (found == kLookupDeleted && !(flags_ & kEnumerateDeleteMarkers))
            continue;
        if (!CopyRelative(name, buffer, length)) {
            position_ = end;
            return kEnumerateNameTooLong;
        }
        // A return skips the loop's own increment; without this step the next call would report
        // the same file again.
        ++position_;
        return found == kLookupDeleted ? kEnumerateDeleted : kEnumerateFile;
    }
    return complete_ ? kEnumerateEnd : kEnumerateEndIncomplete;
}

bool OnDiskEnumerator::Start()
{
    return File::GetKind(prefix_.c_str()) == kFileKindDirectory && ScanDirectory(prefix_);
}

bool OnDiskEnumerator::ScanDirectory(const std::string& folder)
{
    struct Listing {
        OnDiskEnumerator* self;
        const std::string& folder;
    } listing{this, folder};
    // The lambda captures nothing, so the enumerator and the folder reach it through the user
    // pointer to `listing`.
    return File::EnumerateDirectory(
        folder.c_str(), &listing,
        [](const DirectoryEntry& entry) {
            const Listing& l = *static_cast<const Listing*>(entry.user);
            const std::string path = JoinArchivePath(l.folder, entry.name, kEnumeratorPathCapacity);
            (entry.isDirectory ? l.self->folders_ : l.self->files_).push_back(path);
            return true;
        },
        0);
}

int32_t OnDiskEnumerator::End()
{
    // With both queues empty, a later Next finds nothing and returns kEnumerateEnd.
    files_.clear();
    folders_.clear();
    return kEnumerateNameTooLong;
}

int32_t OnDiskEnumerator::Next(char* buffer, uint32_t length)
{
    for (;;) {
        while (files_.empty()) {
            if (folders_.empty())
                return kEnumerateEnd;
            const std::string folder = folders_.front();
            const size_t before = folders_.size();
            // The folder is listed before it is reported, but its files wait in files_ and come
            // out on later calls. The scan's result is not used, so a failed listing does not stop
            // the walk.
            if (flags_ & kEnumerateRecursive)
                ScanDirectory(folder + '\\');
            if (flags_ & kEnumerateFolders) {
                if (!CopyRelative(folder, buffer, length))
                    return End();
                String::ToBackslashes(length, buffer, buffer);
            }
            folders_.pop_front();
            // True only if the scan added folders: 3 waiting plus 1 new less the front one leaves
            // 3, which sorts; with none new, 2 are left and the order stands.
            if (folders_.size() >= before)
                std::sort(folders_.begin(), folders_.end());
            if (flags_ & kEnumerateFolders)
                return kEnumerateFolder;
        }
        const std::string file = files_.front();
        files_.pop_front();
        if (flags_ & kEnumerateFiles) {
            if (!CopyRelative(file, buffer, length))
                return End();
            String::ToBackslashes(length, buffer, buffer);
            return kEnumerateFile;
        }
    }
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

bool KFileOpenArchiveEnumerator(KFileArchive handle, const char* subPath, uint32_t flags, KFileEnumerator* out)
{
    *out = nullptr;
    ScopedArchiveRef archive(handle, false);
    if (!archive)
        return false;
    const std::string path = JoinArchivePath(archive->prefix, subPath, kEnumeratorPathCapacity);
    // An archive with both a unit and a parent is enumerated through the parent, with its own
    // prefix already joined into the path.
    if (archive->unit != nullptr && archive->parent != nullptr) {
        return KFileOpenArchiveEnumerator(ToHandle(archive->parent), path.c_str(), flags, out);
    }
    if (!(flags & (kEnumerateFiles | kEnumerateFolders))) {
        KFileSetLastError(KFILE_ERROR_INVALID_PARAMETER);
        ErrorState::Get()->AddRecord("KFileOpenArchiveEnumerator- KFILE_ERROR_INVALID_PARAMETER",
                                     KFILE_ERROR_INVALID_PARAMETER, kErrorDomainArchive);
        return false;
    }
    Enumerator* enumerator;
    if (archive->unit != nullptr) {
        enumerator = new RUZEnumerator(archive.Get(), path.c_str(), flags);
    } else {
        enumerator = new OnDiskEnumerator(archive.Get(), path.c_str(), flags);
    }
    // The enumerator took its own reference when constructed, so this one can go; deleting the
    // enumerator after a failed start drops the other.
    archive.Reset();
    if (!enumerator->Start()) {
        delete enumerator;
        return false;
    }
    *out = reinterpret_cast<KFileEnumerator>(enumerator);
    return true;
}

int32_t KFileGetEnumeratorName(KFileEnumerator enumerator, char* buffer, uint32_t length)
{
    return reinterpret_cast<Enumerator*>(enumerator)->Next(buffer, length);
}

bool KFileCloseArchiveEnumerator(KFileEnumerator enumerator)
{
    delete reinterpret_cast<Enumerator*>(enumerator);
    return true;
}

} // namespace Tarnvale
