// PrepatchList.cpp - the command list of a replacement archive.
#include "app/replacement/PrepatchList.h"

#include "packages/ruzak/KFile.h"
#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/process/Process.h"
#include "system/string/String.h"

#include <algorithm>
#include <string_view>

namespace {

// Counts the terminating NUL, so a joined path holds at most 259 characters.
constexpr size_t kMaxPath = 260;

// Runs its release at scope exit unless dismissed.
template <class Release>
class ScopeGuard {
public:
    explicit ScopeGuard(Release release) : release_(release) {}
    // Guards are destroyed in reverse order of their declaration, so what was acquired last is
    // released first, on each early return as well.
    ~ScopeGuard()
    {
        if (active_)
            release_();
    }
    // A copied guard would release the same handle twice.
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    void Dismiss() { active_ = false; }

private:
    Release release_;
    bool active_ = true;
};

// Keeps the trailing separator: "a\b.txt" gives "a\", and a path without a separator gives an
// empty text.
std::string FolderOf(const std::string& path)
{
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

} // namespace

// The whole list runs during construction, so the caller reads the outcome from `GetStatus` as
// soon as the object exists.
PrepatchList::PrepatchList(std::string archivePath, int32_t skipFlags)
    : archivePath_(std::move(archivePath)), skipFlags_(skipFlags)
{
    archiveFolder_ = FolderOf(archivePath_);
    // An empty folder is the signal on which `Run` stops with kCannotOpen before it opens
    // anything.
    if (archiveFolder_.size() >= kMaxPath)
        archiveFolder_.clear();
    Run();
}

// Answers false so that `Target` can record a failure and return in one statement.
bool PrepatchList::Fail(Status status, const std::string& item)
{
    status_ = status;
    failingItem_ = item;
    return false;
}

void PrepatchList::Run()
{
    Tarnvale::KFileArchive archive = nullptr;
    if (archiveFolder_.empty() || !Tarnvale::KFileOpenArchive(archivePath_.c_str(), 0, 0, &archive)) {
        Fail(kCannotOpen, archivePath_);
        return;
    }
    ScopeGuard closeArchive([archive] { Tarnvale::KFileCloseArchive(archive); });

    // Code from the list may run: only the strong signature with the built-in key counts, never the
    // weak one alone.
    int32_t level = 0;
    if (!Tarnvale::KFileAuthenticateArchiveEx(archive, &level, nullptr, 0, nullptr, 0, nullptr) || level < 5) {
        Fail(kNotSigned, archivePath_);
        return;
    }

    void* text = nullptr;
    uint32_t size = 0;
    if (!Tarnvale::KFileLoadFile(kListName, archive, &text, &size)) {
        Fail(kNoList, archivePath_);
        return;
    }
    ScopeGuard unloadList([text] { Tarnvale::KFileUnloadFile(text); });
    // The lines are views into the loaded text, which must stay loaded until this returns.
    RunLines(static_cast<const char*>(text), size, archive);
    // A failure recorded by a line stays; a list without a complete line succeeds.
    if (status_ == kRunning)
        status_ = kSucceeded;
}

void PrepatchList::RunLines(const char* text, uint32_t size, Tarnvale::KFileArchiveHandle* archive)
{
    // The text ends at its first NUL; a last line without CR LF is not run.
    const std::string_view all(text, size);
    // `find` answers npos when there is no NUL, and the minimum turns that into the full size.
    const std::string_view list = all.substr(0, std::min(all.find('\0'), all.size()));
    size_t at = 0;
    // The first failing line ends the run, so its status and item are not overwritten by later
    // ones.
    while (at < list.size() && status_ == kRunning) {
        // In "extract a.txt\r\ndelete b.txt" the first end is 13 and the next line starts at 15,
        // where no CR LF follows, so only the extraction runs.
        const size_t end = list.find("\r\n", at);
        if (end == std::string_view::npos)
            break;
        const std::string_view line = list.substr(at, end - at);
        at = end + 2;
        // The match is case-sensitive and includes one space; the offsets 8 and 7 are the lengths
        // of these prefixes. A line that matches none is passed over without failing.
        if (line.starts_with("extract "))
            Extract(std::string(line.substr(8)), archive);
        else if (line.starts_with("execute "))
            Execute(std::string(line.substr(8)));
        else if (line.starts_with("delete "))
            Delete(std::string(line.substr(7)));
    }
}

bool PrepatchList::Target(const std::string& path, Status failure, std::string& target)
{
    if (path.empty())
        return Fail(failure, "");
    // The lengths are checked before the join into the fixed buffer: a folder of 20 characters
    // takes a path of 239 (259 in all), while 240 is refused.
    if (!Tarnvale::WindowsPath::StaysInside(path) || archiveFolder_.size() + path.size() >= kMaxPath)
        return Fail(failure, path);
    char joined[kMaxPath];
    Tarnvale::String::JoinPath(joined, sizeof joined, archiveFolder_.c_str(), path.c_str());
    Tarnvale::String::ToBackslashes(sizeof joined, joined, joined);
    target = joined;
    return true;
}

void PrepatchList::Extract(const std::string& path, Tarnvale::KFileArchiveHandle* archive)
{
    // Tested before `Target`, so a skipped line succeeds even when its path would be refused.
    if (skipFlags_ & kSkipExtract)
        return;
    std::string target;
    if (!Target(path, kExtractFailed, target))
        return;
    void* data = nullptr;
    uint32_t size = 0;
    // The archive is searched with the path as the list spells it; only the target on disk has the
    // folder and backslashes.
    if (!Tarnvale::KFileLoadFile(path.c_str(), archive, &data, &size)) {
        Fail(kExtractFailed, archivePath_);
        return;
    }
    ScopeGuard unload([data] { Tarnvale::KFileUnloadFile(data); });

    // A target that cannot be written leaves an incomplete build: the line fails.
    const std::string folder = FolderOf(target);
    Tarnvale::File* file = nullptr;
    // The file is opened only once its folder exists or has been created.
    if ((!folder.empty() && !Tarnvale::File::IsDirectory(folder.c_str()) &&
         !Tarnvale::File::CreateDirectory(folder.c_str(), true)) ||
        !Tarnvale::File::Open(target.c_str(), Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file)) {
        Fail(kExtractFailed, target);
        return;
    }
    ScopeGuard close([file] { Tarnvale::File::Close(file); });
    if (!Tarnvale::File::Write(file, data, size))
        Fail(kExtractFailed, target);
}

void PrepatchList::Execute(const std::string& path)
{
    if (skipFlags_ & kSkipExecute)
        return;
    std::string target;
    // When `Target` refuses the path it has already recorded the failure, so the launch and the
    // second `Fail` are both passed over.
    if (Target(path, kExecuteFailed, target) && !Tarnvale::Process::Launch(target.c_str(), "", nullptr, nullptr))
        Fail(kExecuteFailed, target);
}

void PrepatchList::Delete(const std::string& path)
{
    if (skipFlags_ & kSkipDelete)
        return;
    std::string target;
    // A file that is already absent counts as deleted, so the line succeeds.
    if (Target(path, kDeleteFailed, target) && Tarnvale::File::Exists(target.c_str()) &&
        !Tarnvale::File::Delete(target.c_str()))
        Fail(kDeleteFailed, target);
}
