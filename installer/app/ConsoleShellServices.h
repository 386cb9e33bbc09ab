// ConsoleShellServices.h - the shell services of the program on a console: the engine's calls into
// the UI thread go through the main window's queue, the progress window and the dialogs are the
// console presenter's, and the machine's facts and the start-up state are the real ones.
//
// It builds on the platform's services for what needs no window system: the registry (the system's
// on Windows, the file-backed store on POSIX), the worker threads, the folders, links and the Games
// Explorer, and the record of the services (the tray balloon, the folder access grant, a restart).
#pragma once

#include "app/ConsolePresenter.h"
#include "app/ProgressController.h"

#include "engine/services/PlatformShellServices.h"

// Under a controlling program no one answers a question: the default answer is taken and the
// controller gets "<question> -> <answer>" as a status text.
void ReportUnansweredQuestion(std::string_view question, std::string_view answer);

class ConsoleShellServices : public PlatformShellServices {
public:
    // queue: the main window's; registryFolder: a host folder for the registry's hive files.
    ConsoleShellServices(Console& console, UIQueue& queue, std::string registryFolder);

    ProgressController& GetProgress() { return progress_; }

    void OpenProgressWindow(std::string_view patchNotesPath) override;
    void ShowStatusText(std::string_view text) override;
    void ShowProgress(double fraction) override;
    void DisableCancelButton() override;
    void WaitForFinishConfirmation() override;
    void CloseProgressWindow() override;
    void ToggleProgressDialog() override;
    void ShowAgreementDialog(std::string_view pagePath, std::string_view title, std::string_view agreeLabel,
                             std::string_view disagreeLabel, AgreementContinuation continuation) override;
    void ShowInstallDirectoryDialog(const InstallFolderRequest& request, FolderContinuation continuation) override;
    int ShowErrorDialog(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                        const char* button2) override;
    void NotifyTrayBalloon(std::string_view title, std::string_view text) override;
    // Restarts the machine when the user agrees (Windows; POSIX only records the answer).
    void AskForRestart(std::string_view message) override;
    void CloseMainWindow() override;
    std::string FindDisc(std::string_view volumeLabel, std::string_view relativePath) override;
    std::string PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                              std::string_view discName) override;
    bool IsUserAdministrator() override;
    bool IsSupportedOS() override;
    bool IsWindowsVistaOrLater() override;
    std::string GetWindowsFolder() override;
    std::string GetDestinationPath() override;
    void SetDestinationPath(std::string_view path) override;
    bool IsStreamingActive() override;
    void SetLaunchOnShutdown(std::string_view path) override;
    std::string GetOwnFolder() override;
    std::string GetBootstrapPath() override;
    std::string GetDefaultLanguageName() override;
    // Windows: the prompt, licence and setup over the redistributable's library, on the UI thread;
    // POSIX: the stand-in answer.
    Result RunDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision, std::string_view versionText,
                           bool& restart) override;

protected:
    // The progress window drawn by another view than the console's (null: the console's); the view
    // outlives the services.
    ConsoleShellServices(Console& console, UIQueue& queue, std::string registryFolder, ProgressView* view);
    UIQueue& Queue() { return queue_; }

private:
    UIQueue& queue_;
    ConsoleProgressView view_;
    ProgressController progress_;
    ConsolePresenter presenter_;
};
