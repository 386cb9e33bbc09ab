// MainWindow_Posix.cpp - the main window on POSIX: the loop over the UI queue alone, and the
// single-instance lock, an advisory lock on a file in the temporary folder, taken without waiting and
// held until the process ends.
#include "app/MainWindow.h"
#include "app/MainWindowPlatform.h"

#include "engine/text/TextFormat.h"

#include "system/file/DriveMap.h"
#include "system/hash/Fnv1a.h"
#include "system/process/Process.h"
#include "system/time/System.h"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int& LockDescriptor()
{
    static int descriptor = -1;
    return descriptor;
}

// Takes the lock at the host path without waiting and keeps it until the process ends (or
// ReleaseRunningInstance); true when this process holds it afterwards, also when the lock file cannot
// be made at all (the installer then runs alone), false when another process holds it.
bool TakeInstanceLock(const std::string& hostPath)
{
    int& held = LockDescriptor();
    if (held >= 0)
        return true;
    // Not following a link: the temporary folder is shared, and the lock file is never written.
    const int descriptor = open(hostPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return true;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return false;
    }
    held = descriptor;
    return true;
}

} // namespace

void AttachUIQueue(UIQueue&) {}

bool CreatePlatformWindow(const std::string&, const std::string&)
{
    return true;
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

// The console has no modeless dialogs.
void RegisterModelessDialog(void*) {}
void UnregisterModelessDialog(void*) {}

std::string GetRunningInstanceLockPath()
{
    char temp[260] = {};
    char host[4096] = {};
    if (!Tarnvale::System::GetTempDirectory(temp) || !Tarnvale::DriveMap::ToHost(temp, host, sizeof host))
        return {};
    std::string path = host;
    if (path.empty() || path.back() != '/')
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
    int& held = LockDescriptor();
    if (held < 0)
        return;
    close(held);
    held = -1;
}

uint32_t GetWindowProcessId(const void*)
{
    return 0;
}

void NotifyTrayBalloon(std::string_view, std::string_view) {}
void RemoveTrayIcon() {}

bool RebootSystem()
{
    return false;
}

void* GetDialogOwnerWindow()
{
    return nullptr;
}
