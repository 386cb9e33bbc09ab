// MainWindow.cpp - the main window's rules: its names, the close and destroy rules, and the calls
// handed to the UI thread through its queue.
#include "app/MainWindow.h"

#include "app/MainWindowPlatform.h"
#include "app/OperatingSystem.h"

#include "engine/InstallerEngine.h"
#include "engine/base/MessageFormatting.h"
#include "engine/script/Conditions.h"
#include "engine/base/SymbolTable.h"

namespace {

// Decides when the program ends. A close request is posted to the queue and judged on the UI
// thread: during an install it only cancels, otherwise it goes through the restart question and
// the tray clean-up to the quit request that stops the loop.
class EngineControl : public InstallControl {
public:
    bool IsInstalling() override { return InstallerEngine::Get().IsInstalling(); }
    void Cancel() override { InstallerEngine::Get().Cancel(); }
};

} // namespace

MainWindow& MainWindow::Get()
{
    static MainWindow window;
    return window;
}

MainWindow::MainWindow()
{
    // Get() has not returned yet here, so the queue is passed in; calling Get() from there would
    // re-enter the static's initialization.
    AttachUIQueue(queue_);
}

bool MainWindow::Create()
{
    className_ = GetMainWindowClassName();
    if (title_.empty())
        title_ = Localize("{Installer}");
    return CreatePlatformWindow(className_, title_);
}

void MainWindow::OnClose()
{
    static EngineControl engine;
    InstallControl& control = control_ != nullptr ? *control_ : engine;
    if (control.IsInstalling()) {
        control.Cancel();
        return;
    }
    OnDestroy();
}

void MainWindow::OnDestroy()
{
    if (Conditions::Get().Test("PromptForRestart")) {
        // Cleared before asking, so a later close or destroy that comes through here does not ask
        // again.
        Conditions::Get().SetSystem("PromptForRestart", false);
        Shell().AskForRestart(Localize("{Win32_GenericRestartMessage}"));
    }
    RemoveTrayIcon();
    queue_.PostQuit();
}

std::string GetMainWindowClassName()
{
    return InstallerProductData::Get().Substitute("(Tarnvale Entertainment) {ProductName} Installer");
}

void CloseMainWindow()
{
    MainWindow::Get().GetQueue().Post([] { MainWindow::Get().OnClose(); });
}

void PostToUIThread(UICallback callback, void* argument, bool wait)
{
    // A posted call runs later, so its argument must stay valid until then; a sent one may point
    // to the caller's locals.
    UIQueue& queue = MainWindow::Get().GetQueue();
    if (wait)
        queue.Send([callback, argument] { callback(argument); });
    else
        queue.Post([callback, argument] { callback(argument); });
}

std::string FindDisc(std::string_view volumeTitle, std::string_view checkFile)
{
    std::string root;
    SearchDrivesForDisc(volumeTitle, checkFile, root);
    return root;
}
