// ScriptedShellServices.cpp - shell services for tests and for runs without a window system, and the
// services in use, which are these until the shell sets its own.
#include "engine/services/ScriptedShellServices.h"

#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/time/System.h"

#include <algorithm>
#include <iterator>

namespace {

// Returns a reference to the pointer so that SetShellServices can assign through it. Being a
// function's static, it is ready even when it is first used during static initialization
// elsewhere.
ShellServices*& Installed()
{
    static ShellServices* services = nullptr;
    return services;
}

} // namespace

ShellServices& Shell()
{
    // The scripted default is built only when a call finds nothing installed, and then lives until
    // the program ends.
    if (ShellServices* services = Installed())
        return *services;
    static ScriptedShellServices defaults;
    return defaults;
}

// The services are not owned: the caller keeps them alive while they are installed. Null brings
// back the scripted default.
void SetShellServices(ShellServices* services)
{
    Installed() = services;
}

namespace {

std::string Text(std::string_view text) { return std::string(text); }

// What creating the Games Explorer answers on a system without one: the class is not registered.
constexpr int32_t kNoGamesExplorer = static_cast<int32_t>(0x80040154);

// The next scripted answer, or 0; call under the lock.
int32_t NextAnswer(std::deque<int32_t>& answers)
{
    // A script that has run out answers 0 from then on, so a test lists only the answers it cares
    // about.
    if (answers.empty())
        return 0;
    const int32_t answer = answers.front();
    answers.pop_front();
    return answer;
}

// Compares characters, not whole path components: "/data" is also a prefix of "/database".
bool StartsWithI(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ToLower(text.substr(0, prefix.size())) == ToLower(prefix);
}

} // namespace

// queue_ is a reference, bound once to the caller's queue or to the object's own. A queue passed
// in must therefore outlive this object.
ScriptedShellServices::ScriptedShellServices(std::string registryFolder, UIQueue* queue)
    : registry_(std::move(registryFolder)), queue_(queue != nullptr ? *queue : ownQueue_)
{
    settings_.totalPhysicalMemory = Tarnvale::Memory::GetTotalPhysical();
}

// The clock is asked only when a caller needs it: where the system does not name it, it is measured.
uint64_t ScriptedShellServices::GetCpuFrequency()
{
    // A frequency already in the settings is used as it is; otherwise the first answer is stored
    // there and serves later calls.
    if (!settings_.cpuFrequency)
        settings_.cpuFrequency = Tarnvale::System::GetCpuFrequency();
    return *settings_.cpuFrequency;
}

// Workers may still be calling into this object, so they are waited for before its members go. The
// members of a derived class are already gone by now; if its workers use them, it has to join them
// in its own destructor.
ScriptedShellServices::~ScriptedShellServices()
{
    JoinWorkers();
}

// The prefix is stored in native form because GetFreeSpace compares it with a native path. Entries
// are added, not replaced; for the same prefix the later one counts.
void ScriptedShellServices::SetFreeSpace(std::string_view folderPrefix, uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    freeSpace_.emplace_back(ToNativePath(folderPrefix), bytes);
}

void ScriptedShellServices::AddErrorDialogAnswer(int answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    errorAnswers_.push_back(answer);
}

void ScriptedShellServices::AddAgreementAnswer(int answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    agreementAnswers_.push_back(answer);
}

// Null stands for a cancelled dialog and is queued as a null entry. That differs from an empty
// queue, for which the dialog answers with the default folder.
void ScriptedShellServices::AddFolderAnswer(const char* folderOrCancel)
{
    std::lock_guard<std::mutex> guard(lock_);
    folderAnswers_.push_back(folderOrCancel != nullptr ? std::make_unique<std::string>(folderOrCancel) : nullptr);
}

void ScriptedShellServices::AddDiscAnswer(std::string root)
{
    std::lock_guard<std::mutex> guard(lock_);
    discAnswers_.push_back(std::move(root));
}

// Labels are kept in lower case, as FindDisc looks them up; setting a label again replaces its
// root.
void ScriptedShellServices::SetDisc(std::string volumeLabel, std::string root)
{
    std::lock_guard<std::mutex> guard(lock_);
    discs_[ToLower(volumeLabel)] = std::move(root);
}

void ScriptedShellServices::AddGameRegistrationAnswer(int32_t answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    gameRegistrationAnswers_.push_back(answer);
}

void ScriptedShellServices::AddGameUpdateAnswer(int32_t answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    gameUpdateAnswers_.push_back(answer);
}

size_t ScriptedShellServices::PumpUIThread()
{
    return queue_.Pump();
}

// The condition is handed to the queue. Record wakes the queue after each call it notes, so a
// condition on the recorded calls can be tested again when a worker makes one.
bool ScriptedShellServices::PumpUIThreadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return queue_.PumpUntil(done, timeout);
}

// The list is taken out under the lock, but the waiting is done without it: a running worker may
// call Record, which needs lock_, and would otherwise block for good. A second call finds the list
// empty, so no thread is joined or released twice.
void ScriptedShellServices::JoinWorkers()
{
    std::vector<Tarnvale::Thread*> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        workers.swap(workers_);
    }
    for (Tarnvale::Thread* worker : workers) {
        Tarnvale::Thread::Join(worker);
        Tarnvale::Thread::Release(worker);
    }
}

// Returns a copy, so the caller can go through it while workers go on recording.
std::vector<ScriptedShellServices::Call> ScriptedShellServices::GetCalls() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

// Matches the exact method name and keeps the order in which the calls were made.
std::vector<ScriptedShellServices::Call> ScriptedShellServices::GetCalls(std::string_view name) const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Call> matching;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(matching),
                 [name](const Call& call) { return call.name == name; });
    return matching;
}

void ScriptedShellServices::ClearCalls()
{
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

// Do not call it with lock_ held: the mutex is not recursive. That is why the methods below record
// first and take the lock for their answer afterwards.
void ScriptedShellServices::Record(std::string name, std::vector<std::string> arguments)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back({std::move(name), std::move(arguments)});
    }
    // Outside the block, so that a thread woken here can take lock_ at once to look at the calls.
    queue_.Wake();
}

// Only the pointer is captured, so what argument points to must live until the callback has run.
// With Post that can be after this method has returned.
void ScriptedShellServices::PostToUIThread(UICallback callback, void* argument, bool wait)
{
    if (wait)
        queue_.Send([callback, argument] { callback(argument); });
    else
        queue_.Post([callback, argument] { callback(argument); });
}

bool ScriptedShellServices::StartWorkerThread(WorkerProcedure procedure, void* argument)
{
    Record("StartWorkerThread", {});
    // A core-library thread, so that the worker's thread-local state ends with it. The record is
    // kept only so that JoinWorkers can wait for it.
    struct Start {
        WorkerProcedure procedure;
        void* argument;
        // The heap block belongs to the thread once it runs. It is copied and freed before the
        // procedure starts, so it does not depend on how or when the procedure ends.
        static int32_t Run(void* start)
        {
            const Start copy = *static_cast<Start*>(start);
            delete static_cast<Start*>(start);
            copy.procedure(copy.argument);
            return 0;
        }
    };
    // Tested after the call is recorded, so a refused start still shows in the list of calls.
    if (settings_.workerThreadsRefused)
        return false;
    auto* start = new Start{procedure, argument};
    Tarnvale::Thread* worker = nullptr;
    if (!Tarnvale::Thread::Create(&Start::Run, start, &worker, nullptr, 0, 0)) {
        // No thread took the block over, so it is freed here.
        delete start;
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The worker may already be running, or even have finished; it is listed all the same, since
    // JoinWorkers also has to release it.
    workers_.push_back(worker);
    return true;
}

void ScriptedShellServices::OpenProgressWindow(std::string_view patchNotesPath)
{
    Record("OpenProgressWindow", {Text(patchNotesPath)});
}

void ScriptedShellServices::ShowStatusText(std::string_view text)
{
    Record("ShowStatusText", {Text(text)});
}

void ScriptedShellServices::ShowProgress(double fraction)
{
    // The fraction is recorded with six decimals: 0.5 becomes "0.500000". Tests that compare the
    // text need that form.
    Record("ShowProgress", {std::to_string(fraction)});
}

// These methods have no answer to give, so recording is all they do. WaitForFinishConfirmation in
// particular returns at once.
void ScriptedShellServices::DisableCancelButton() { Record("DisableCancelButton", {}); }
void ScriptedShellServices::WaitForFinishConfirmation() { Record("WaitForFinishConfirmation", {}); }
void ScriptedShellServices::CloseProgressWindow() { Record("CloseProgressWindow", {}); }
void ScriptedShellServices::ToggleProgressDialog() { Record("ToggleProgressDialog", {}); }
void ScriptedShellServices::CloseMainWindow() { Record("CloseMainWindow", {}); }
void ScriptedShellServices::NotifyAssociationsChanged() { Record("NotifyAssociationsChanged", {}); }

void ScriptedShellServices::NotifyTrayBalloon(std::string_view title, std::string_view text)
{
    Record("NotifyTrayBalloon", {Text(title), Text(text)});
}

void ScriptedShellServices::ShowAgreementDialog(std::string_view pagePath, std::string_view title,
                                                std::string_view agreeLabel, std::string_view disagreeLabel,
                                                AgreementContinuation continuation)
{
    Record("ShowAgreementDialog", {Text(pagePath), Text(title), Text(agreeLabel), Text(disagreeLabel)});
    // Without a scripted answer the continuation gets 1. The answer is taken now, not when the
    // continuation runs, so answers go to the dialogs in the order in which they were asked for.
    int answer = 1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!agreementAnswers_.empty()) {
            answer = agreementAnswers_.front();
            agreementAnswers_.pop_front();
        }
    }
    // Goes through the queue instead of being called directly, so the caller's continuation runs
    // where the queue is pumped.
    queue_.Post([continuation, answer] { continuation(answer); });
}

void ScriptedShellServices::ShowInstallDirectoryDialog(const InstallFolderRequest& request,
                                                       FolderContinuation continuation)
{
    Record("ShowInstallDirectoryDialog",
           {request.defaultBaseFolder, request.productName, request.appendToLocation,
            std::to_string(request.bytesNeeded), request.canCreateDesktopShortcut ? "1" : "0",
            request.mustInstallInExistingFolder ? "1" : "0"});
    // The default folder stands unless a scripted answer replaces it, and that answer may be null
    // for cancel.
    std::unique_ptr<std::string> folder = std::make_unique<std::string>(request.defaultBaseFolder);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!folderAnswers_.empty()) {
            folder = std::move(folderAnswers_.front());
            folderAnswers_.pop_front();
        }
    }
    // A std::function must be copyable, which a captured unique_ptr would prevent; hence the
    // shared one. It also keeps the text alive during the continuation, which has to copy the
    // folder if it needs it later.
    std::shared_ptr<std::string> chosen(std::move(folder));
    queue_.Post([continuation, chosen] { continuation(chosen ? chosen->c_str() : nullptr); });
}

// Unlike the two dialogs above it answers by its return value, without the queue: the next
// scripted answer, or 1 when none is left. Each result is recorded as its label, a colon and its
// message, and a missing second button gets a marker that sets it apart from an empty label.
int ScriptedShellServices::ShowErrorDialog(const std::vector<Result>& results, std::string_view title,
                                           std::string_view button1, const char* button2)
{
    std::vector<std::string> arguments = {Text(title), Text(button1), button2 != nullptr ? button2 : "<none>"};
    for (const Result& result : results)
        arguments.push_back(std::string(result.Label()) + ": " + result.message);
    Record("ShowErrorDialog", std::move(arguments));
    std::lock_guard<std::mutex> guard(lock_);
    if (errorAnswers_.empty())
        return 1;
    const int answer = errorAnswers_.front();
    errorAnswers_.pop_front();
    return answer;
}

void ScriptedShellServices::AskForRestart(std::string_view message)
{
    Record("AskForRestart", {Text(message)});
}

// Only the label decides. The relative path is recorded but not looked for under the root, and an
// unknown label gives an empty string.
std::string ScriptedShellServices::FindDisc(std::string_view volumeLabel, std::string_view relativePath)
{
    Record("FindDisc", {Text(volumeLabel), Text(relativePath)});
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = discs_.find(ToLower(volumeLabel));
    return found != discs_.end() ? found->second : std::string();
}

// Answers come in the order they were added, whatever disc is asked for; an empty string is
// returned once they run out.
std::string ScriptedShellServices::PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                                                 std::string_view discName)
{
    Record("PromptForDisc", {Text(volumeLabel), Text(relativePath), Text(discName)});
    std::lock_guard<std::mutex> guard(lock_);
    if (discAnswers_.empty())
        return {};
    std::string root = std::move(discAnswers_.front());
    discAnswers_.pop_front();
    return root;
}

bool ScriptedShellServices::GetSpecialFolderPath(ShellFolder folder, bool create, std::string& path)
{
    Record("GetSpecialFolderPath", {std::to_string(folder), create ? "1" : "0"});
    const std::string* setting = nullptr;
    // There is no default case: a folder not listed leaves setting null and fails like one whose
    // setting is empty. In both cases path is not touched, and create is recorded without making a
    // folder.
    switch (folder) {
    case kShellFolderDesktop: setting = &settings_.desktopFolder; break;
    case kShellFolderPrograms: setting = &settings_.programsFolder; break;
    case kShellFolderPersonal: setting = &settings_.documentsFolder; break;
    case kShellFolderCommonPrograms: setting = &settings_.commonProgramsFolder; break;
    case kShellFolderCommonDesktop: setting = &settings_.commonDesktopFolder; break;
    case kShellFolderProgramFiles: setting = &settings_.programFilesFolder; break;
    }
    if (setting == nullptr || setting->empty())
        return false;
    path = *setting;
    return true;
}

void ScriptedShellServices::GrantEveryoneFullAccess(std::string_view path)
{
    Record("GrantEveryoneFullAccess", {Text(path)});
}

void ScriptedShellServices::SetLaunchOnShutdown(std::string_view path)
{
    // The native form is both stored and recorded, so the recorded text can differ from the path
    // passed in.
    settings_.launchOnShutdown = ToNativePath(path);
    Record("SetLaunchOnShutdown", {settings_.launchOnShutdown});
}

uint64_t ScriptedShellServices::GetFreeSpace(std::string_view folder)
{
    const std::string native = ToNativePath(folder);
    std::lock_guard<std::mutex> guard(lock_);
    const std::pair<std::string, uint64_t>* best = nullptr;
    for (const auto& entry : freeSpace_) {
        // The longest matching prefix wins: with "/" at 100 and "/games" at 50, "/games/a" has 50
        // bytes free and "/other" has 100. The >= lets a later entry replace an earlier one of the
        // same length.
        if ((best == nullptr || entry.first.size() >= best->first.size()) && StartsWithI(native, entry.first))
            best = &entry;
    }
    // A folder that no entry covers gets the real free space of the disk.
    return best != nullptr ? best->second : Tarnvale::File::GetFreeSpace(native.c_str());
}

bool ScriptedShellServices::ReadRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                                              RegistryValue& value)
{
    // Reads are not recorded, while writes and deletions are. The store has its own lock, so lock_
    // is not needed here.
    return registry_.Read(hive, key, name, value);
}

bool ScriptedShellServices::WriteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                                               const RegistryValue& value)
{
    // Recorded before the write, so a failed one is listed too. The record holds the hive, key and
    // name but not the value; a test reads that back from the registry.
    Record("WriteRegistryValue", {hive == RegistryHive::User ? "user" : "machine", Text(key), Text(name)});
    return registry_.Write(hive, key, name, value);
}

bool ScriptedShellServices::DeleteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name)
{
    Record("DeleteRegistryValue", {hive == RegistryHive::User ? "user" : "machine", Text(key), Text(name)});
    return registry_.DeleteValue(hive, key, name);
}

bool ScriptedShellServices::DeleteRegistryKey(RegistryHive hive, std::string_view key)
{
    Record("DeleteRegistryKey", {hive == RegistryHive::User ? "user" : "machine", Text(key)});
    return registry_.DeleteKey(hive, key);
}

bool ScriptedShellServices::WriteShellLink(std::string_view linkPath, const ShellLink& link)
{
    Record("WriteShellLink", {Text(linkPath), link.target, link.description, link.arguments, link.workingFolder});
    // The link file is really written, and the return value tells how that went.
    return WriteShellLinkFile(linkPath, link);
}

int32_t ScriptedShellServices::GamesExplorerAddGame(std::string_view installFolder, std::string_view gdfBinaryPath,
                                                    Guid& instance)
{
    Record("GamesExplorerAddGame", {Text(installFolder), Text(gdfBinaryPath), StringFromGuid(instance)});
    // Before the answer is taken: a call on a system without the Games Explorer uses up no
    // scripted answer. The instance is recorded as it came in and is left unchanged.
    if (!IsWindowsVistaOrLater())
        return kNoGamesExplorer;
    std::lock_guard<std::mutex> guard(lock_);
    return NextAnswer(gameRegistrationAnswers_);
}

int32_t ScriptedShellServices::GamesExplorerUpdateGame(const Guid& instance)
{
    Record("GamesExplorerUpdateGame", {StringFromGuid(instance)});
    if (!IsWindowsVistaOrLater())
        return kNoGamesExplorer;
    std::lock_guard<std::mutex> guard(lock_);
    // Updates have a list of their own, so they do not use up answers meant for registrations.
    return NextAnswer(gameUpdateAnswers_);
}

bool ScriptedShellServices::GetGameTasksFolder(bool allUsers, std::string& folder)
{
    const std::string& root = allUsers ? settings_.allUsersGameTasksFolder : settings_.userGameTasksFolder;
    // Fails on an older system even when a folder is set; folder is then left as it was. This call
    // is not recorded.
    if (!IsWindowsVistaOrLater() || root.empty())
        return false;
    folder = root;
    return true;
}

Result ScriptedShellServices::RunDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision,
                                              std::string_view versionText, bool& restart)
{
    Record("RunDirectXSetup", {std::to_string(minimumVersion), std::to_string(minimumRevision), Text(versionText)});
    // Nothing is run: the restart flag and the result both come from the settings, and the minimum
    // version is recorded without being compared.
    restart = settings_.directXRestart;
    return settings_.directXSetupResult;
}
