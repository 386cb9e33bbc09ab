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
#include "system/log/Log.h"
#include "system/memory/StackedAllocator.h"
#include "system/process/Process.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"
#include "system/time/System.h"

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
    auto fetcher = std::make_shared<Glint::FileFetcher>(address, archivePath, kArchiveTimeout);
    return Glint::StartFetch(fetcher) && AwaitArchive(fetcher);
}

bool Download(const ProductInputs& inputs)
{
    DownloadState& state = State();
    // 1. The address.
    const std::string address = FetchAddress(inputs);
    if (address.empty() || state.stop)
        return false;
    // 2-3. The archive, in a fresh working folder.
    char folder[260] = {};
    if (!Tarnvale::File::CreateUniqueTempDirectory("Installer", folder, sizeof folder))
        return false;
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

int32_t DownloadThread(void*)
{
    Download(State().inputs);
    return 0;
}

bool SameBytes(const std::string& first, const std::string& second)
{
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    uint32_t aSize = 0;
    uint32_t bSize = 0;
    const bool same = Tarnvale::LoadFile(first.c_str(), &a, &aSize) && Tarnvale::LoadFile(second.c_str(), &b, &bSize) &&
                      aSize == bSize && std::memcmp(a, b, aSize) == 0;
    Tarnvale::Memory::Free(a, 0, __FILE__, __LINE__, "ReplacementInstaller");
    Tarnvale::Memory::Free(b, 0, __FILE__, __LINE__, "ReplacementInstaller");
    return same;
}

bool CopyWhole(const std::string& from, const std::string& to)
{
    uint8_t* data = nullptr;
    uint32_t size = 0;
    Tarnvale::File* file = nullptr;
    bool copied = Tarnvale::LoadFile(from.c_str(), &data, &size) &&
                  Tarnvale::File::Open(to.c_str(), Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file);
    if (file != nullptr) {
        copied = Tarnvale::File::Write(file, data, size) && copied;
        copied = Tarnvale::File::Close(file) && copied;
    }
    Tarnvale::Memory::Free(data, 0, __FILE__, __LINE__, "ReplacementInstaller");
    return copied;
}

// The store is writable by every user, so a stored build is never started where it lies: its archive
// is copied into a new folder of this run that only this user may write, authenticated there with the
// maker's strong key, and its list run there (no programs started). Answers the executable in that
// folder when it is the same, byte for byte, as the stored one; otherwise removes the folder and
// answers empty.
std::string PrepareSignedCopy(const std::string& executable)
{
    char folder[260] = {};
    if (!Tarnvale::File::CreateUniqueTempDirectory("Replacement", folder, sizeof folder))
        return {};
    const std::string archive = Join(folder, kReplacementArchiveName);
    const std::string copy = Join(folder, ExecutableName());
    if (CopyWhole(GetFolderOfPath(executable) + kReplacementArchiveName, archive) &&
        PrepatchList(archive, PrepatchList::kSkipExecute).GetStatus() == PrepatchList::kSucceeded &&
        SameBytes(copy, executable))
        return copy;
    Tarnvale::File::RemoveDirectoryTree(folder, true);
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
    const std::string copy = PrepareSignedCopy(executable);
    if (copy.empty()) {
        log.Log(FormatString("Replacement installer version '%s' at '%s' was not launched: it does not match its "
                             "signed archive.",
                             version.ToString().c_str(), executable.c_str()));
        return false;
    }
    log.Log(FormatString("Launching replacement installer version '%s' at '%s'.", version.ToString().c_str(),
                         copy.c_str()));
    if (Tarnvale::Process::Launch(copy.c_str(), BuildRelaunchCommandLine().c_str(), nullptr, nullptr))
        return true;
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
}
