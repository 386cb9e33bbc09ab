// ReplacementInstaller.cpp - the background download of a replacement installer, its store and the
// start of a stored build.
#include "app/replacement/ReplacementInstaller.h"

#include "app/replacement/Fetchers.h"
#include "app/replacement/PrepatchList.h"

#include "engine/InstallLog.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/file/LockFile.h"
#include "system/log/Log.h"
#include "system/process/Process.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"
#include "system/time/System.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kExecutableFormat = "Installer.%s";
constexpr const char* kPlatform = "Win"; // what the maker's service expects
constexpr const char* kCoreLog = "Logs/Installer.log";
constexpr uint32_t kAddressWait = 5000;
constexpr size_t kMaxAddressSize = 4096; // an address, not a document
constexpr int32_t kArchiveTimeout = 300000;
constexpr uint32_t kWaitSlice = 100;
// How long a cancelled download may take to notice it before its thread gives up waiting.
constexpr uint32_t kCancelWait = 2000;
constexpr uint32_t kDefaultGrace = 10000;
// A replacement archive holds one installer: this is far above any, and below what would fill a disk.
constexpr uint64_t kDefaultArchiveCeiling = uint64_t(256) << 20;
constexpr uint32_t kCopyChunk = 64 * 1024;

// What the download reads of the product data, taken on the UI thread before the thread starts: the
// table is written again at start-up (DecryptionKey) while the download runs.
struct ProductInputs {
    std::string productType;
    bool hasAddressFormat = false;
    std::string addressFormat;
};

struct DownloadState {
    std::mutex lock;
    std::mutex addressLock; // held while the address is fetched, so that it is fetched once
    bool addressFetched = false;
    std::string address;
    Tarnvale::Thread* thread = nullptr;
    ProductInputs inputs;
    std::atomic<bool> stop{false};
    uint32_t grace = kDefaultGrace;
    std::atomic<uint64_t> archiveCeiling{kDefaultArchiveCeiling};
};

DownloadState& State()
{
    static DownloadState& state = *new DownloadState;
    return state;
}

std::string ProductValue(const char* name)
{
    const InstallerProductData& product = InstallerProductData::Get();
    return product.HasSymbol(name) ? product.Substitute(FormatString("{%s}", name)) : std::string();
}

ProductInputs ReadProductInputs()
{
    ProductInputs inputs;
    inputs.productType = ProductValue("ProductType");
    inputs.hasAddressFormat = InstallerProductData::Get().HasSymbol("ReplacementInstallerURL");
    inputs.addressFormat = ProductValue("ReplacementInstallerURL");
    return inputs;
}

std::string ExecutableName()
{
    return FormatString(kExecutableFormat, "exe");
}

std::string Join(const std::string& folder, const std::string& name)
{
    return WithTrailingSeparator(folder, '\\') + name;
}

// The prefixes of the working folders that runs make in the temporary folder: a download's, and a
// stored build's private copy.
constexpr const char* kDownloadPrefix = "Installer";
constexpr const char* kCopyPrefix = "Replacement";
constexpr const char* kFolderLockSuffix = ".lock";

// A working folder of this run in the temporary folder, held by the lock file beside it
// ("<folder>.lock") for as long as the run needs it: a later start removes the folders that no live
// run holds, which a killed run leaves behind.
class HeldFolder {
public:
    // Makes a new folder and takes its lock; false when that failed.
    bool Make(const char* prefix)
    {
        lock_.Release();
        // A start's removal may take a new folder's lock before this run does, and remove the folder:
        // another one is made.
        for (int attempt = 0; attempt < 3; ++attempt) {
            char folder[260] = {};
            if (!Tarnvale::File::CreateUniqueTempDirectory(prefix, folder, sizeof folder))
                return false;
            if (lock_.Take((std::string(folder) + kFolderLockSuffix).c_str(), Tarnvale::kLockFileOwnOnly) ==
                    Tarnvale::LockTaken::kTaken &&
                Tarnvale::File::IsDirectory(folder)) {
                path_ = folder;
                return true;
            }
            lock_.Release();
        }
        return false;
    }
    const std::string& Path() const { return path_; }
    Tarnvale::LockFile& Lock() { return lock_; }
    // Removes the folder with everything in it, then its lock.
    void Remove()
    {
        Tarnvale::File::RemoveDirectoryTree(path_.c_str(), true);
        lock_.Release();
    }

private:
    std::string path_;
    Tarnvale::LockFile lock_;
};

// Whether the entry is a working folder of a run, or the lock file beside one: the prefix, '_' and
// eight hexadecimal digits, then nothing, or the lock's suffix.
bool IsWorkingName(std::string_view name, std::string_view& folder)
{
    if (name.ends_with(kFolderLockSuffix))
        name.remove_suffix(std::string_view(kFolderLockSuffix).size());
    for (std::string_view prefix : {kDownloadPrefix, kCopyPrefix}) {
        if (name.size() != prefix.size() + 9 || !name.starts_with(prefix) || name[prefix.size()] != '_')
            continue;
        if (name.find_first_not_of("0123456789ABCDEF", prefix.size() + 1) != std::string_view::npos)
            return false;
        folder = name;
        return true;
    }
    return false;
}

bool CollectWorkingFolder(const Tarnvale::DirectoryEntry& entry)
{
    std::string_view folder;
    auto* names = static_cast<std::vector<std::string>*>(entry.user);
    if (IsWorkingName(entry.name, folder) && std::find(names->begin(), names->end(), folder) == names->end())
        names->emplace_back(folder);
    return true;
}

// Removes the downloads and private copies of earlier runs that no live run holds. A copy whose
// executable cannot be deleted is the program of a launched build still running (Windows keeps a
// running program's file): its folder stays.
void RemoveAbandonedWorkingFolders()
{
    char temp[260] = {};
    char base[260] = {};
    if (!Tarnvale::System::GetTempDirectory(temp))
        return;
    Tarnvale::String::JoinPath(base, sizeof base, temp, "Tarnvale");
    // Only this user's private folder holds this user's working folders.
    if (!Tarnvale::File::IsDirectory(base) || !Tarnvale::File::CreateDirectoryWith(base, Tarnvale::kDirectoryPrivate))
        return;
    std::vector<std::string> names;
    Tarnvale::File::EnumerateDirectory(base, &names, CollectWorkingFolder, 0);
    for (const std::string& name : names) {
        const std::string folder = Join(base, name);
        Tarnvale::LockFile lock;
        if (lock.Take((folder + kFolderLockSuffix).c_str(), Tarnvale::kLockFileOwnOnly) != Tarnvale::LockTaken::kTaken)
            continue;
        const std::string executable = Join(folder, ExecutableName());
        if (Tarnvale::File::Exists(executable.c_str()) && !Tarnvale::File::Delete(executable.c_str()))
            continue;
        Tarnvale::File::RemoveDirectoryTree(folder.c_str(), true);
    }
}

// The address of the archive from the service, once per run.
std::string FetchAddress(const ProductInputs& inputs)
{
    DownloadState& state = State();
    std::lock_guard<std::mutex> guard(state.addressLock);
    if (state.addressFetched)
        return state.address;
    state.addressFetched = true;
    if (!inputs.hasAddressFormat)
        return {};
    // The format comes from product data, which a command-line option may name: it is used only when
    // it reads exactly the three arguments given here.
    if (!FormatsReadSameArguments(inputs.addressFormat, "%s%d%s")) {
        Tarnvale::Log::Printf(Tarnvale::Log::kConfigDefault, kCoreLog,
                              "ReplacementInstallerURL refused: it does not read a text, a number and a text.\n");
        return {};
    }
    const std::string query = FormatString(inputs.addressFormat.c_str(), inputs.productType.c_str(),
                                           GetOwnVersion().GetPart(3), kPlatform);
    state.address = Glint::FetchText(query, kAddressWait, kMaxAddressSize);
    return state.address;
}

// Waits for the archive download; false when it failed or shutdown stopped it.
bool AwaitArchive(const std::shared_ptr<Glint::FileFetcher>& fetcher)
{
    DownloadState& state = State();
    while (!fetcher->Wait(kWaitSlice)) {
        if (state.stop) {
            fetcher->Cancel();
            fetcher->Wait(kCancelWait);
            return false;
        }
    }
    return fetcher->GetFinalStatus() == Tarnvale::URL::DownloadStatus::kSuccess;
}

bool DownloadArchive(const std::string& address, const std::string& archivePath)
{
    auto fetcher =
        std::make_shared<Glint::FileFetcher>(address, archivePath, kArchiveTimeout, State().archiveCeiling.load());
    return Glint::StartFetch(fetcher) && AwaitArchive(fetcher);
}

// Steps 3 to 7 in the working folder; false when no build was stored.
bool DownloadInto(const ProductInputs& inputs, const std::string& address, const char* folder)
{
    DownloadState& state = State();
    const std::string archivePath = FormatString("%s/%s", folder, kReplacementArchiveName);
    if (!DownloadArchive(address, archivePath) || state.stop)
        return false;
    // 4. Its list, without running programs.
    if (PrepatchList(archivePath, PrepatchList::kSkipExecute).GetStatus() != PrepatchList::kSucceeded)
        return false;
    // 5. The archive stays with the build: a later start authenticates the build against it.
    VersionNumber version;
    if (!VersionNumber::FileVersionOrInvalid(Join(folder, ExecutableName()).c_str(), version))
        return false;
    // 6-7. Into the store under its version; a version already stored leaves the working folder.
    const std::string store = GetReplacementInstallerFolder(inputs.productType);
    if (store.empty() ||
        (!Tarnvale::File::IsDirectory(store.c_str()) && !Tarnvale::File::CreateDirectory(store.c_str(), true)))
        return false;
    return Tarnvale::File::Move(folder, Join(store, version.ToString()).c_str());
}

bool Download(const ProductInputs& inputs)
{
    // 1. The address.
    const std::string address = FetchAddress(inputs);
    if (address.empty() || State().stop)
        return false;
    // 2. A fresh working folder, which goes again whenever no build was stored from it: a partial,
    // refused or already stored download is nobody's.
    HeldFolder folder;
    if (!folder.Make(kDownloadPrefix))
        return false;
    if (DownloadInto(inputs, address, folder.Path().c_str()))
        return true;
    folder.Remove();
    return false;
}

int32_t DownloadThread(void*)
{
    Download(State().inputs);
    return 0;
}

Tarnvale::File* OpenForReading(const std::string& path)
{
    Tarnvale::File* file = nullptr;
    Tarnvale::File::Open(path.c_str(),
                         Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead | Tarnvale::kFileModeOpenExisting, &file);
    return file;
}

// Reads the next chunk of the file into the buffer; false when the read failed.
bool ReadChunk(Tarnvale::File* file, std::vector<uint8_t>& buffer, uint32_t& got)
{
    got = static_cast<uint32_t>(buffer.size());
    return Tarnvale::File::Read(file, buffer.data(), &got);
}

// Whether the two files hold the same bytes, read a chunk at a time.
bool SameBytes(const std::string& first, const std::string& second)
{
    Tarnvale::File* a = OpenForReading(first);
    Tarnvale::File* b = OpenForReading(second);
    std::vector<uint8_t> left(kCopyChunk);
    std::vector<uint8_t> right(kCopyChunk);
    bool same = a != nullptr && b != nullptr;
    for (uint32_t leftGot = 1, rightGot = 0; same && leftGot != 0;)
        same = ReadChunk(a, left, leftGot) && ReadChunk(b, right, rightGot) && leftGot == rightGot &&
               std::memcmp(left.data(), right.data(), leftGot) == 0;
    if (a != nullptr)
        Tarnvale::File::Close(a);
    if (b != nullptr)
        Tarnvale::File::Close(b);
    return same;
}

// Copies the file a chunk at a time; false when it could not, or when it holds more than the ceiling.
bool CopyBounded(const std::string& from, const std::string& to, uint64_t ceiling)
{
    Tarnvale::File* source = OpenForReading(from);
    Tarnvale::File* target = nullptr;
    bool copied = source != nullptr &&
                  Tarnvale::File::Open(to.c_str(), Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &target);
    std::vector<uint8_t> buffer(kCopyChunk);
    uint64_t total = 0;
    for (uint32_t got = 1; copied && got != 0;) {
        copied = ReadChunk(source, buffer, got);
        total += got;
        copied = copied && total <= ceiling && (got == 0 || Tarnvale::File::Write(target, buffer.data(), got));
    }
    if (target != nullptr)
        copied = Tarnvale::File::Close(target) && copied;
    if (source != nullptr)
        Tarnvale::File::Close(source);
    return copied;
}

// The store is writable by every user, so a stored build is never started where it lies: its archive
// is copied into a new folder of this run that only this user may write (a chunk at a time, and no
// more than a downloaded archive may hold), authenticated there with the maker's strong key, and its
// list run there (no programs started). Answers the executable in that folder when it is the same,
// byte for byte, as the stored one; otherwise removes the folder and answers empty. The folder is
// held in `folder`.
std::string PrepareSignedCopy(const std::string& executable, HeldFolder& folder)
{
    if (!folder.Make(kCopyPrefix))
        return {};
    const std::string archive = Join(folder.Path(), kReplacementArchiveName);
    const std::string copy = Join(folder.Path(), ExecutableName());
    if (CopyBounded(GetFolderOfPath(executable) + kReplacementArchiveName, archive, State().archiveCeiling) &&
        PrepatchList(archive, PrepatchList::kSkipExecute).GetStatus() == PrepatchList::kSucceeded &&
        SameBytes(copy, executable))
        return copy;
    folder.Remove();
    return {};
}

struct NewestVersion {
    VersionNumber version;
};

bool KeepNewest(const Tarnvale::DirectoryEntry& entry)
{
    if (!entry.isDirectory)
        return true;
    auto* newest = static_cast<NewestVersion*>(entry.user);
    const VersionNumber version = VersionNumber::Parse(entry.name);
    if (version.IsValid() && version.IsGreaterThan(newest->version))
        newest->version = version;
    return true;
}

} // namespace

bool LaunchReplacementInstaller()
{
    RemoveAbandonedWorkingFolders();
    const std::string productType = ProductValue("ProductType");
    if (productType.empty())
        return false;
    const std::string executable = FindReplacementInstaller(productType);
    if (executable.empty())
        return false;
    VersionNumber version;
    if (!VersionNumber::FileVersionOrInvalid(executable.c_str(), version) || !version.IsGreaterThan(GetOwnVersion()))
        return false;
    InstallLog& log = InstallLog::Get();
    // The copy is held until the run ends, and by a launched build for as long as that one runs.
    static HeldFolder& folder = *new HeldFolder;
    const std::string copy = PrepareSignedCopy(executable, folder);
    if (copy.empty()) {
        log.Log(FormatString("Replacement installer version '%s' at '%s' was not launched: it does not match its "
                             "signed archive.",
                             version.ToString().c_str(), executable.c_str()));
        return false;
    }
    log.Log(FormatString("Launching replacement installer version '%s' at '%s'.", version.ToString().c_str(),
                         copy.c_str()));
    folder.Lock().SetInheritedByLaunchedPrograms(true);
    if (Tarnvale::Process::Launch(copy.c_str(), BuildRelaunchCommandLine().c_str(), nullptr, nullptr))
        return true;
    folder.Lock().SetInheritedByLaunchedPrograms(false);
    log.Log("Failed to launch replacement installer.");
    return false;
}

void StartReplacementInstallerDownload()
{
    DownloadState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.thread != nullptr)
        return;
    state.inputs = ReadProductInputs();
    state.stop = false;
    if (!Tarnvale::Thread::Create(DownloadThread, nullptr, &state.thread, "Replacement installer download", 0, 0))
        state.thread = nullptr;
}

void StopReplacementInstallerDownload()
{
    DownloadState& state = State();
    Tarnvale::Thread* thread = nullptr;
    uint32_t grace = 0;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        thread = state.thread;
        state.thread = nullptr;
        grace = state.grace;
    }
    if (thread == nullptr)
        return;
    for (uint32_t waited = 0; Tarnvale::Thread::IsRunning(thread) && waited < grace; waited += kWaitSlice)
        Tarnvale::Thread::Sleep(kWaitSlice);
    state.stop = true;
    Tarnvale::Thread::Join(thread);
    Tarnvale::Thread::Release(thread);
}

void SetReplacementDownloadGrace(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().grace = milliseconds;
}

void SetReplacementArchiveCeiling(uint64_t bytes)
{
    State().archiveCeiling = bytes;
}

std::string FetchReplacementInstallerURL()
{
    return FetchAddress(ReadProductInputs());
}

std::string GetReplacementInstallerFolder(const std::string& productType)
{
    char common[260] = {};
    if (!Tarnvale::System::GetCommonAppDataDirectory(common, sizeof common))
        return {};
    return ToNativePath(FormatString("%s/Tarnvale/InstallerReplacements/%s", common, productType.c_str()));
}

std::string FindReplacementInstaller(const std::string& productType)
{
    const std::string store = GetReplacementInstallerFolder(productType);
    NewestVersion newest;
    if (store.empty() || !Tarnvale::File::ForEachDirectoryEntry(store.c_str(), &newest, KeepNewest, 0) ||
        !newest.version.IsValid())
        return {};
    const std::string executable = Join(Join(store, newest.version.ToString()), ExecutableName());
    return Tarnvale::File::Exists(executable.c_str()) ? executable : std::string();
}

std::string BuildRelaunchCommandLine()
{
    Tarnvale::CommandLineArgs arguments;
    char folder[4096] = {};
    Tarnvale::System::GetBaseDirectory(folder, sizeof folder);
    return BuildRelaunchCommandLine(arguments.Count() - 1, arguments.Vector() + 1, folder);
}

std::string BuildRelaunchCommandLine(int count, const char* const* arguments, const std::string& ownFolder)
{
    std::vector<std::string> kept;
    bool hasPath = false;
    for (int i = 0; i < count; ++i) {
        std::string argument = arguments[i];
        std::erase(argument, '"');
        hasPath = hasPath || Tarnvale::String::EqualsNI(argument.c_str(), "--path=", 7);
        kept.push_back(std::move(argument));
    }
    if (!hasPath)
        kept.push_back(FormatString("--path=%s", ownFolder.c_str()));
    std::string line;
    for (const std::string& argument : kept)
        line += (line.empty() ? "" : "\n") + argument;
    return line;
}

bool DownloadReplacementInstaller()
{
    State().stop = false;
    return Download(ReadProductInputs());
}

void ResetReplacementInstallerState()
{
    StopReplacementInstallerDownload();
    DownloadState& state = State();
    std::lock_guard<std::mutex> addressGuard(state.addressLock);
    std::lock_guard<std::mutex> guard(state.lock);
    state.addressFetched = false;
    state.address.clear();
    state.stop = false;
    state.grace = kDefaultGrace;
    state.archiveCeiling = kDefaultArchiveCeiling;
}
