// MainWindow.cpp - the main window's rules and the message loop.
#include "app/MainWindow.h"

#include "app/MainWindowPlatform.h"
#include "app/ShellServices.h"

#include "engine/Conditions.h"
#include "engine/InstallerEngine.h"
#include "engine/MessageFormatting.h"
#include "engine/SymbolTable.h"

#include "system/file/DriveMap.h"
#include "system/hash/Fnv1a.h"
#include "system/process/Process.h"
#include "system/time/System.h"

#include <chrono>

namespace {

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

bool MainWindow::Create()
{
    className_ = GetMainWindowClassName();
    if (title_.empty())
        title_ = Localize("{Installer}");
    return true;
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
        Conditions::Get().SetSystem("PromptForRestart", false);
        Shell().AskForRestart(Localize("{Win32_GenericRestartMessage}"));
    }
    // No tray icon is ever added on POSIX, so there is none to remove.
    queue_.PostQuit();
}

std::string GetMainWindowClassName()
{
    return InstallerProductData::Get().Substitute("(Tarnvale Entertainment) {ProductName} Installer");
}

void RunMessageLoop()
{
    UIQueue& queue = MainWindow::Get().GetQueue();
    const auto interval = std::chrono::milliseconds(Tarnvale::Process::kTimerInterval);
    auto nextTimer = std::chrono::steady_clock::now() + interval;
    for (;;) {
        bool quit = false;
        queue.Pump(true, &quit);
        if (quit)
            return;
        if (!Tarnvale::Process::IsTimerRunning()) {
            queue.WaitForCall();
            nextTimer = std::chrono::steady_clock::now() + interval;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTimer) {
            Tarnvale::Process::TimerProc();
            nextTimer = now + interval;
            continue;
        }
        queue.WaitForCall(std::chrono::duration_cast<std::chrono::milliseconds>(nextTimer - now));
    }
}

void CloseMainWindow()
{
    MainWindow::Get().GetQueue().Post([] { MainWindow::Get().OnClose(); });
}

void PostToUIThread(UICallback callback, void* argument, bool wait)
{
    UIQueue& queue = MainWindow::Get().GetQueue();
    if (wait)
        queue.Send([callback, argument] { callback(argument); });
    else
        queue.Post([callback, argument] { callback(argument); });
}

std::string GetRunningInstanceLockPath()
{
    char temp[260] = {};
    char host[4096] = {};
    if (!Tarnvale::System::GetTempDirectory(temp) || !Tarnvale::DriveMap::ToHost(temp, host, sizeof host))
        return {};
    std::string path = host;
    // Windows gives the folder with its separator already.
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += '/';
    return path + FormatString("Tarnvale Installer %08x.lock", Tarnvale::HashStringFnv1a(GetMainWindowClassName().c_str()));
}

bool ActivateRunningInstance()
{
    const std::string path = GetRunningInstanceLockPath();
    // Without a temporary folder there is no lock to share; the installer then runs alone.
    return !path.empty() && !TakeInstanceLock(path);
}

void ReleaseRunningInstance()
{
    ReleaseInstanceLock();
}

uint32_t GetWindowProcessId(const void*)
{
    return 0;
}

std::string FindDisc(std::string_view volumeTitle, std::string_view checkFile)
{
    std::string root;
    SearchDrivesForDisc(volumeTitle, checkFile, root);
    return root;
}
