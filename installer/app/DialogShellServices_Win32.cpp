// DialogShellServices_Win32.cpp - the program's shell services over its dialogs.
#include "app/DialogShellServices.h"

#include "app/MainWindow.h"
#include "app/MainWindowPlatform.h"
#include "app/dialogs/AgreementDialog.h"
#include "app/dialogs/InsertDiscDialog.h"
#include "app/dialogs/InstallDirectoryDialog.h"
#include "app/dialogs/MessageDialog.h"

#include "engine/InstallerEngine.h"
#include "engine/MessagePresentation.h"

#include "engine/base/WindowsHeaders.h"

namespace {

// Puts the installer's questions before the user on the UI thread. The agreement, folder, error
// and restart questions are sent through the main window's queue while the calling thread waits,
// so the lambdas can capture its locals by reference. The folder, error and disc questions first
// check for a connected channel and, if there is one, go to the console base class instead.
void* Instance()
{
    return GetModuleHandleW(nullptr);
}

} // namespace

DialogShellServices::DialogShellServices(Console& console, UIQueue& queue, std::string registryFolder)
    : ProgressDialogHolder(Instance()), ConsoleShellServices(console, queue, std::move(registryFolder), &progressDialog)
{
    // The holder base is built first, so the view exists when the services' base takes its
    // address. The controller exists only after that second base, so the link back to it is made
    // here.
    progressDialog.SetController(&GetProgress());
}

void DialogShellServices::ShowAgreementDialog(std::string_view pagePath, std::string_view title,
                                              std::string_view agreeLabel, std::string_view disagreeLabel,
                                              AgreementContinuation continuation)
{
    int answer = 0;
    // The page must be read to its end before Agree is offered.
    Queue().Send([&] {
        answer = ::ShowAgreementDialog(Instance(), GetDialogOwnerWindow(), pagePath, title, agreeLabel,
                                       disagreeLabel, true);
    });
    // Runs on the calling thread after Send has returned, unlike the folder continuation, which is
    // handed to its dialog on the UI thread.
    continuation(answer);
}

void DialogShellServices::ShowInstallDirectoryDialog(const InstallFolderRequest& request,
                                                     FolderContinuation continuation)
{
    if (InstallerEngine::Get().IsChannelConnected())
        return ConsoleShellServices::ShowInstallDirectoryDialog(request, continuation);
    Queue().Send([&] { InstallDirectoryDialog::Show(Instance(), GetDialogOwnerWindow(), request, continuation); });
}

int DialogShellServices::ShowErrorDialog(const std::vector<Result>& results, std::string_view title,
                                         std::string_view button1, const char* button2)
{
    if (InstallerEngine::Get().IsChannelConnected())
        return ConsoleShellServices::ShowErrorDialog(results, title, button1, button2);
    int answer = 1;
    // Only the dialog gets this filtered copy; the console path above passes the results on
    // unchanged.
    const std::vector<Result> shown = WithoutInternalNames(results);
    Queue().Send(
        [&] { answer = ShowMessageDialog(Instance(), GetDialogOwnerWindow(), title, shown, button1, button2); });
    return answer;
}

void DialogShellServices::AskForRestart(std::string_view message)
{
    bool restart = false;
    Queue().Send([&] { restart = ::AskForRestart(message); });
    // The free function restarts the machine itself on Yes, so only the record is left to make.
    if (restart)
        Record("RebootSystem", {});
}

std::string DialogShellServices::PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                                               std::string_view discName)
{
    if (InstallerEngine::Get().IsChannelConnected())
        return ConsoleShellServices::PromptForDisc(volumeLabel, relativePath, discName);
    return ::PromptForDisc(volumeLabel, relativePath, discName);
}
