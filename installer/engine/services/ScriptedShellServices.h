// ScriptedShellServices.h - the shell services without a user interface: calls into the UI thread
// wait in a queue that the UI thread pumps, dialogs answer from a script and record their arguments,
// registry values live in a RegistryStore, shortcuts are real link files, the Games Explorer and the
// DirectX setup are recorded and answered from the script, and folders, language and machine facts
// are settings.
//
// It serves tests and runs without a window system; the console presenter and the Windows dialogs
// plug into the same interface. Every method may be called from any thread.
#pragma once

#include "engine/base/UIQueue.h"
#include "engine/services/RegistryStore.h"
#include "engine/services/ShellServices.h"

#include "system/thread/Thread.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ScriptedShellServices : public ShellServices {
public:
    // One call of a service, with its arguments as texts, in the order of the interface.
    struct Call {
        std::string name;
        std::vector<std::string> arguments;
    };

    // Settings; change them before the engine runs.
    struct Settings {
        std::string ownFolder = "C:\\";
        std::string bootstrapPath = "C:\\";
        std::string destinationPath;
        std::string launchOnShutdown;
        bool streamingActive = false;
        std::string windowsFolder = "C:\\Windows\\";
        std::string programFilesFolder = "C:\\Program Files\\";
        std::string documentsFolder = "C:\\Users\\Player\\Documents\\";
        // The shell folders; an empty one is a folder the shell cannot give.
        std::string desktopFolder = "C:\\Users\\Player\\Desktop\\";
        std::string commonDesktopFolder = "C:\\Users\\Public\\Desktop\\";
        std::string programsFolder = "C:\\Users\\Player\\Start Menu\\Programs\\";
        std::string commonProgramsFolder = "C:\\ProgramData\\Start Menu\\Programs\\";
        std::string languageName = "English";
        bool administrator = false;
        bool supportedOS = true;
        // Off as on POSIX: there is no Games Explorer and no task tree. On, the Games Explorer calls
        // are answered from the queues.
        bool vistaOrLater = false;
        // The Games Explorer task trees (without a trailing "\") from Vista on; an empty one is a tree
        // the system does not have.
        std::string userGameTasksFolder = "C:\\Users\\Player\\AppData\\Local\\Microsoft\\Windows\\GameExplorer";
        std::string allUsersGameTasksFolder = "C:\\ProgramData\\Microsoft\\Windows\\GameExplorer";
        // What the DirectX setup answers: nothing needed installing unless a test says otherwise.
        Result directXSetupResult;
        bool directXRestart = false;
        uint64_t totalPhysicalMemory = 0; // the machine's, unless a test sets it
        // The machine's, asked of the system at the first question, unless a test sets it.
        std::optional<uint64_t> cpuFrequency;
        bool workerThreadsRefused = false; // StartWorkerThread fails as when the system has no thread to give
    };

    // Calls for the UI thread go to the given queue, or to a queue of the object's own whose UI thread
    // is the thread that constructs the object.
    explicit ScriptedShellServices(std::string registryFolder = {}, UIQueue* queue = nullptr);
    ~ScriptedShellServices() override;

    Settings& GetSettings() { return settings_; }
    RegistryStore& GetRegistry() { return registry_; }
    // The free bytes answered for the volume of every folder that begins with the prefix (ignoring
    // case; the longest matching prefix wins; an empty prefix matches every folder). Folders without
    // an override get the file interface's answer.
    void SetFreeSpace(std::string_view folderPrefix, uint64_t bytes);

    // Scripted answers, used in order; when a queue is empty the default answer applies: the error
    // dialog answers 1, the agreement page agrees, the folder dialog confirms the default base
    // folder, the disc prompt gives up.
    void AddErrorDialogAnswer(int answer);
    void AddAgreementAnswer(int answer);
    void AddFolderAnswer(const char* folderOrCancel);
    void AddDiscAnswer(std::string root);
    void SetDisc(std::string volumeLabel, std::string root); // for FindDisc
    // The Games Explorer's answers to the registration and to the update (0 when a queue is empty).
    void AddGameRegistrationAnswer(int32_t answer);
    void AddGameUpdateAnswer(int32_t answer);

    // Runs the calls queued for the UI thread on the calling thread; answers how many ran.
    size_t PumpUIThread();
    // Pumps until done() holds, waiting for posts; false when the time ran out first.
    bool PumpUIThreadUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits for every worker started so far.
    void JoinWorkers();

    UIQueue& GetUIQueue() { return queue_; }

    std::vector<Call> GetCalls() const;
    // The calls of one service, oldest first.
    std::vector<Call> GetCalls(std::string_view name) const;
    void ClearCalls();

    void PostToUIThread(UICallback callback, void* argument, bool wait) override;
    bool StartWorkerThread(WorkerProcedure procedure, void* argument) override;
    void OpenProgressWindow(std::string_view patchNotesPath) override;
    void ShowStatusText(std::string_view text) override;
    void ShowProgress(double fraction) override;
    void DisableCancelButton() override;
    void WaitForFinishConfirmation() override;
    void CloseProgressWindow() override;
    void ToggleProgressDialog() override;
    void NotifyTrayBalloon(std::string_view title, std::string_view text) override;
    void ShowAgreementDialog(std::string_view pagePath, std::string_view title, std::string_view agreeLabel,
                             std::string_view disagreeLabel, AgreementContinuation continuation) override;
    void ShowInstallDirectoryDialog(const InstallFolderRequest& request, FolderContinuation continuation) override;
    int ShowErrorDialog(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                        const char* button2) override;
    void AskForRestart(std::string_view message) override;
    void NotifyAssociationsChanged() override;
    void CloseMainWindow() override;
    std::string FindDisc(std::string_view volumeLabel, std::string_view relativePath) override;
    std::string PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                              std::string_view discName) override;
    bool IsUserAdministrator() override { return settings_.administrator; }
    bool IsSupportedOS() override { return settings_.supportedOS; }
    bool IsWindowsVistaOrLater() override { return settings_.vistaOrLater; }
    uint64_t GetTotalPhysicalMemory() override { return settings_.totalPhysicalMemory; }
    uint64_t GetCpuFrequency() override;
    bool GetSpecialFolderPath(ShellFolder folder, bool create, std::string& path) override;
    void GrantEveryoneFullAccess(std::string_view path) override;
    std::string GetWindowsFolder() override { return settings_.windowsFolder; }
    std::string GetDestinationPath() override { return settings_.destinationPath; }
    void SetDestinationPath(std::string_view path) override { settings_.destinationPath = path; }
    bool IsStreamingActive() override { return settings_.streamingActive; }
    void SetLaunchOnShutdown(std::string_view path) override;
    std::string GetOwnFolder() override { return settings_.ownFolder; }
    std::string GetBootstrapPath() override { return settings_.bootstrapPath; }
    std::string GetDefaultLanguageName() override { return settings_.languageName; }
    uint64_t GetFreeSpace(std::string_view folder) override;
    bool ReadRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                           RegistryValue& value) override;
    bool WriteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name,
                            const RegistryValue& value) override;
    bool DeleteRegistryValue(RegistryHive hive, std::string_view key, std::string_view name) override;
    bool DeleteRegistryKey(RegistryHive hive, std::string_view key) override;
    bool WriteShellLink(std::string_view linkPath, const ShellLink& link) override;
    int32_t GamesExplorerAddGame(std::string_view installFolder, std::string_view gdfBinaryPath,
                                 Guid& instance) override;
    int32_t GamesExplorerUpdateGame(const Guid& instance) override;
    bool GetGameTasksFolder(bool allUsers, std::string& folder) override;
    Result RunDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision, std::string_view versionText,
                           bool& restart) override;

protected:
    void Record(std::string name, std::vector<std::string> arguments);

private:
    Settings settings_;
    RegistryStore registry_;
    UIQueue ownQueue_;
    UIQueue& queue_;

    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::deque<int> errorAnswers_;
    std::deque<int> agreementAnswers_;
    std::deque<std::unique_ptr<std::string>> folderAnswers_; // null: cancel
    std::deque<std::string> discAnswers_;
    std::deque<int32_t> gameRegistrationAnswers_;
    std::deque<int32_t> gameUpdateAnswers_;
    std::map<std::string, std::string> discs_;
    std::vector<std::pair<std::string, uint64_t>> freeSpace_;
    std::vector<Tarnvale::Thread*> workers_;
};
