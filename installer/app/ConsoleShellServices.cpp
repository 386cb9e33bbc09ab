// ConsoleShellServices.cpp - the program's shell services on a console.
#include "app/ConsoleShellServices.h"
#include "app/dialogs/DirectXPromptDialogPlatform.h"
#include "app/InstallDirectory.h"

#include "app/MainWindow.h"
#include "app/OperatingSystem.h"
#include "app/Startup.h"

#include "engine/InstallerEngine.h"
#include "engine/MessagePresentation.h"
#include "engine/base/MessageFormatting.h"

#include "system/thread/Mutex.h"

#include <memory>

// Carries dialog and progress requests from the calling thread to the UI queue, where progress_
// and presenter_ do the work. Calls that need an answer use Send, which waits, and may therefore
// capture locals by reference; mere updates use Post and capture copies. While a controlling
// program is connected through the engine's channel, the folder, error and disc questions are not
// put to the console: a fixed rule answers them. The agreement and restart questions go to the
// console in either case. Most of the remaining methods hand on to free functions of the same
// name.
void ReportUnansweredQuestion(std::string_view question, std::string_view answer)
{
    const std::string text = ButtonText(answer);
    InstallerEngine::Get().SendChannelText(std::string(question) + " -> " + text, 0, 0);
}

ConsoleShellServices::ConsoleShellServices(Console& console, UIQueue& queue, std::string registryFolder)
    : ConsoleShellServices(console, queue, std::move(registryFolder), nullptr)
{
}

// The own view_ is built in either case, but progress_ gets the given view when there is one. The
// function handed to progress_ cancels the engine's work.
ConsoleShellServices::ConsoleShellServices(Console& console, UIQueue& queue, std::string registryFolder,
                                           ProgressView* view)
    : PlatformShellServices(std::move(registryFolder), &queue), queue_(queue), view_(console, queue),
      progress_(view != nullptr ? *view : view_, [] { InstallerEngine::Get().Cancel(); }),
      presenter_(console, queue)
{
}

void ConsoleShellServices::OpenProgressWindow(std::string_view patchNotesPath)
{
    const std::string path(patchNotesPath);
    // Send returns only after Create has run, so updates posted afterwards come behind it.
    queue_.Send([this, path] { progress_.Create(path); });
}

void ConsoleShellServices::ShowStatusText(std::string_view text)
{
    // The queued function can run after this call has returned, when the text behind the view may
    // be gone, so it takes its own copy.
    queue_.Post([this, copy = std::string(text)] { progress_.SetStatusText(copy); });
}

void ConsoleShellServices::ShowProgress(double fraction)
{
    queue_.Post([this, fraction] { progress_.SetProgress(fraction); });
}

void ConsoleShellServices::DisableCancelButton()
{
    queue_.Post([this] { progress_.EnableCancel(false); });
}

void ConsoleShellServices::WaitForFinishConfirmation()
{
    Tarnvale::Event event;
    // Without an event there is nothing to wait on, so the call returns with no confirmation.
    if (!Tarnvale::EventCreate(&event))
        return;
    // The event lives in this stack frame. Its address may be queued only because EventWait below
    // keeps the frame alive until the event is signaled; returning earlier would leave the queued
    // function with a dangling pointer.
    queue_.Post([this, &event] { progress_.SetFinished(&event); });
    Tarnvale::EventWait(&event);
    Tarnvale::EventDestroy(&event);
}

void ConsoleShellServices::CloseProgressWindow()
{
    queue_.Send([this] { progress_.Destroy(); });
}

void ConsoleShellServices::ToggleProgressDialog()
{
    // Shows the progress at every call; a second call does not hide it again.
    queue_.Post([this] { progress_.Show(true); });
}

// The agree label stays unnamed because the console never offers that choice. The continuation
// runs on the calling thread after Send has returned, not inside the queued function.
void ConsoleShellServices::ShowAgreementDialog(std::string_view pagePath, std::string_view title,
                                               std::string_view, std::string_view disagreeLabel,
                                               AgreementContinuation continuation)
{
    int answer = 2;
    queue_.Send([&] { answer = presenter_.ShowAgreement(pagePath, title, disagreeLabel); });
    continuation(answer);
}

void ConsoleShellServices::ShowInstallDirectoryDialog(const InstallFolderRequest& request,
                                                      FolderContinuation continuation)
{
    if (InstallerEngine::Get().IsChannelConnected()) {
        // No one is there to choose: the default folder when it may be used, else no folder.
        const DirectoryInfo info = UpdateDirectoryInfo(GetDefaultInstallPath(request), request);
        const std::string folder = info.okEnabled ? ConfirmInstallFolder(info) : std::string();
        ReportUnansweredQuestion(Localize("{Win32_InstallationDestinationDirectory}"),
                                 info.okEnabled ? folder : Localize("{Cancel}"));
        // Null stands for no folder. Otherwise the pointer refers to a local string, so the
        // continuation must copy the text if it needs it after returning.
        continuation(info.okEnabled ? folder.c_str() : nullptr);
        return;
    }
    std::string folder;
    bool chosen = false;
    queue_.Send([&] { chosen = presenter_.ChooseInstallFolder(request, folder); });
    continuation(chosen ? folder.c_str() : nullptr);
}

int ConsoleShellServices::ShowErrorDialog(const std::vector<Result>& given, std::string_view title,
                                          std::string_view button1, const char* button2)
{
    const std::vector<Result> results = WithoutInternalNames(given);
    InstallerEngine& engine = InstallerEngine::Get();
    if (engine.IsChannelConnected()) {
        // The controlling program gets the texts instead, and the first button is the answer.
        std::string text = std::string(title) + "||";
        for (const Result& result : results)
            if (!result.message.empty())
                text += FormatString("%s\n", result.message.c_str());
        // Compares the shown text, so the flag is 1 only when the caller passes the second button
        // already localized, not as its key.
        const int32_t flag = button2 != nullptr && Localize("{RepairButton}") == button2 ? 1 : 0;
        engine.SendChannelText(text, engine.IsCanceled() ? 3 : 1, flag);
        return 1;
    }
    // From the install thread too: the dialog runs on the UI thread, which the sender waits for.
    int answer = 1;
    queue_.Send([&] { answer = presenter_.ShowMessages(results, title, button1, button2); });
    return answer;
}

void ConsoleShellServices::AskForRestart(std::string_view message)
{
    bool restart = false;
    // Only the question runs on the queue; recording and restarting follow on the calling thread
    // once the answer is there.
    queue_.Send([&] { restart = presenter_.AskForRestart(message); });
    if (restart) {
        Record("RebootSystem", {});
        ::RebootSystem();
    }
}

void ConsoleShellServices::NotifyTrayBalloon(std::string_view title, std::string_view text)
{
    // The base class handles the balloon first, then the free function. The leading :: matters
    // there: without it the name would mean this method, which would call itself without end.
    PlatformShellServices::NotifyTrayBalloon(title, text);
    ::NotifyTrayBalloon(title, text);
}

void ConsoleShellServices::CloseMainWindow()
{
    ::CloseMainWindow();
}

std::string ConsoleShellServices::FindDisc(std::string_view volumeLabel, std::string_view relativePath)
{
    return ::FindDisc(volumeLabel, relativePath);
}

std::string ConsoleShellServices::PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                                                std::string_view discName)
{
    std::string root;
    if (InstallerEngine::Get().IsChannelConnected()) {
        // No one is there to insert a disc: the drives are searched once, then the answer is Cancel.
        if (!SearchDrivesForDisc(volumeLabel, relativePath, root))
            ReportUnansweredQuestion(Localize("{PleaseInsertCD%s}", std::string(discName).c_str()),
                                     Localize("{Cancel}"));
        // Empty when the search failed. A disc that was found is returned without a message on the
        // channel.
        return root;
    }
    queue_.Send([&] { root = presenter_.PromptForDisc(volumeLabel, relativePath, discName); });
    return root;
}

// In these forwarding methods too, the leading :: selects the free function instead of the method
// itself.
bool ConsoleShellServices::IsUserAdministrator() { return ::IsUserAdministrator(); }
bool ConsoleShellServices::IsSupportedOS() { return ::IsSupportedOS(); }
bool ConsoleShellServices::IsWindowsVistaOrLater() { return ::IsWindowsVistaOrLater(); }
std::string ConsoleShellServices::GetWindowsFolder() { return ::GetWindowsFolder(); }
std::string ConsoleShellServices::GetDestinationPath() { return ::GetDestinationPath(); }
void ConsoleShellServices::SetDestinationPath(std::string_view path) { ::SetDestinationPath(path); }
bool ConsoleShellServices::IsStreamingActive() { return ::IsStreamingActive(); }
void ConsoleShellServices::SetLaunchOnShutdown(std::string_view path) { ::SetLaunchOnShutdown(path); }
std::string ConsoleShellServices::GetOwnFolder() { return ::GetOwnFolder(); }
std::string ConsoleShellServices::GetBootstrapPath() { return ::GetBootstrapPath(); }
std::string ConsoleShellServices::GetDefaultLanguageName() { return ::GetDefaultLanguageName(); }

Result ConsoleShellServices::RunDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision,
                                             std::string_view versionText, bool& restart)
{
    Result result;
    bool served = false;
    // The result counts only when served comes back true; otherwise it is dropped and the base
    // class handles the same request.
    queue_.Send([&] { served = RunSystemDirectXSetup(minimumVersion, minimumRevision, versionText, restart, result); });
    if (served)
        return result;
    return PlatformShellServices::RunDirectXSetup(minimumVersion, minimumRevision, versionText, restart);
}
