// MainWindow_Posix.cpp - the main window on POSIX: the loop over the UI queue alone, and the
// single-instance lock, a lock file in this user's private folder (below the user's runtime folder or
// the temporary folder), taken without waiting, held until shutdown and removed then.
#include "app/MainWindow.h"
#include "app/MainWindowPlatform.h"
#include "app/Startup.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/TextFormat.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/LockFile.h"
#include "system/hash/Fnv1a.h"
#include "system/process/Process.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Tarnvale::LockFile& Held()
{
    static Tarnvale::LockFile& held = *new Tarnvale::LockFile;
    return held;
}

// The lock's folder in the program's form. Where no temporary folder of the user's own is set (so it
// is the shared /tmp) and the session has a runtime folder that only this user may write
// (XDG_RUNTIME_DIR), the lock lies there, out of other users' reach. Otherwise it lies in the
// temporary folder, named with the user's id, so that a folder another user made there under the
// program's name stops nobody.
std::string LockFolder()
{
    char folder[260] = {};
    const char* temporary = std::getenv("TMPDIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    char mapped[260] = {};
    if ((temporary == nullptr || temporary[0] != '/') && runtime != nullptr && runtime[0] == '/' &&
        stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && Tarnvale::DriveMap::FromHost(runtime, mapped, sizeof mapped)) {
        Tarnvale::String::JoinPath(folder, sizeof folder, mapped, "Tarnvale");
        return folder;
    }
    char temp[260] = {};
    if (!Tarnvale::System::GetTempDirectory(temp))
        return {};
    Tarnvale::String::JoinPath(folder, sizeof folder, temp,
                               FormatString("Tarnvale-%u", static_cast<unsigned>(geteuid())).c_str());
    return folder;
}

std::string LockName()
{
    return FormatString("Tarnvale Installer %08x.lock", Tarnvale::HashStringFnv1a(GetMainWindowClassName().c_str()));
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
    char host[4096] = {};
    const std::string folder = LockFolder();
    if (folder.empty() || !Tarnvale::DriveMap::ToHost(folder.c_str(), host, sizeof host))
        return {};
    std::string path = host;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + LockName();
}

bool ActivateRunningInstance()
{
    // The shared temporary folder would let another user plant the lock file: it lies in this user's
    // private folder there, which is made when missing and refused when it is not private.
    const std::string folder = LockFolder();
    Tarnvale::LockTaken taken = Tarnvale::LockTaken::kUnusable;
    if (!folder.empty() && Tarnvale::File::CreateDirectoryWith(folder.c_str(), Tarnvale::kDirectoryPrivate))
        taken = Held().Take((folder + "\\" + LockName()).c_str(), Tarnvale::kLockFileOwnOnly);
    // Without the lock this installer cannot tell whether another one patches the same game: it stops.
    if (taken == Tarnvale::LockTaken::kUnusable || taken == Tarnvale::LockTaken::kDenied)
        ShowStatus(Result::Error(FormatString("The installer cannot make sure that no other installer is running: "
                                              "its lock file \"%s\" cannot be used.",
                                              GetRunningInstanceLockPath().c_str())),
                   Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
    return taken != Tarnvale::LockTaken::kTaken;
}

void ReleaseRunningInstance()
{
    Held().Release();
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
