// MainWindow_Posix.cpp - the main window on POSIX: the loop over the UI queue alone, and the
// single-instance lock, a lock file in a private folder of this user's (in the temporary folder, the
// runtime folder or below the home folder), taken without waiting, held until shutdown and removed then.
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
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

Tarnvale::LockFile& Held()
{
    static Tarnvale::LockFile& held = *new Tarnvale::LockFile;
    return held;
}

// Whether only this user may make, remove or rename entries in the host folder: a folder of this
// user's that neither its group nor others may write (a shared temporary folder such as /tmp is not).
bool IsUsersOwnFolder(const char* host)
{
    struct stat info;
    return host != nullptr && host[0] == '/' && stat(host, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The host folder for this user's state below the home folder: XDG_STATE_HOME when it is the user's
// own, else ".local/state" in the first home folder of the user's own (HOME, then the password
// database's, so that a HOME left at another user's folder is passed over).
std::string StateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (IsUsersOwnFolder(state))
        return state;
    const passwd* entry = getpwuid(geteuid());
    for (const char* home : {std::getenv("HOME"), entry != nullptr ? entry->pw_dir : nullptr})
        if (IsUsersOwnFolder(home))
            return std::string(home) + "/.local/state";
    return {};
}

// Makes the missing folders above the host path, outermost first, for this user alone.
void MakeMissingParents(const std::string& host)
{
    std::vector<std::string> missing;
    struct stat info;
    for (size_t slash = host.rfind('/'); slash != std::string::npos && slash > 0; slash = host.rfind('/', slash - 1)) {
        const std::string parent = host.substr(0, slash);
        if (stat(parent.c_str(), &info) == 0 || errno != ENOENT)
            break;
        missing.push_back(parent);
    }
    for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent)
        mkdir(parent->c_str(), 0700);
}

// The lock's folder in the program's form, where no other user can make it first. In a temporary
// folder of the user's own, named with the user's id. Where the temporary folder is shared (as /tmp
// is, TMPDIR unset or naming it), in the session's runtime folder (XDG_RUNTIME_DIR) when only this
// user may write it, else below the home folder. Empty when there is none.
std::string LockFolder()
{
    char folder[260] = {};
    const char* temporary = std::getenv("TMPDIR");
    if (temporary == nullptr || temporary[0] != '/')
        temporary = "/tmp";
    if (IsUsersOwnFolder(temporary)) {
        char temp[260] = {};
        if (!Tarnvale::System::GetTempDirectory(temp))
            return {};
        Tarnvale::String::JoinPath(folder, sizeof folder, temp,
                                   FormatString("Tarnvale-%u", static_cast<unsigned>(geteuid())).c_str());
        return folder;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string host = IsUsersOwnFolder(runtime) ? std::string(runtime) : StateFolder();
    char mapped[260] = {};
    if (host.empty() || !Tarnvale::DriveMap::FromHost(host.c_str(), mapped, sizeof mapped))
        return {};
    Tarnvale::String::JoinPath(folder, sizeof folder, mapped, "Tarnvale");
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
    // A shared folder would let another user plant the lock file: it lies in a private folder of this
    // user's, which is made when missing and refused when it is not private.
    const std::string folder = LockFolder();
    Tarnvale::LockTaken taken = Tarnvale::LockTaken::kUnusable;
    char host[4096] = {};
    if (!folder.empty() && Tarnvale::DriveMap::ToHost(folder.c_str(), host, sizeof host))
        MakeMissingParents(host);
    if (!folder.empty() && Tarnvale::File::CreateDirectoryWith(folder.c_str(), Tarnvale::kDirectoryPrivate))
        taken = Held().Take((folder + "\\" + LockName()).c_str(), Tarnvale::kLockFileOwnOnly);
    // Without the lock this installer cannot tell whether another one patches the same game: it stops.
    if (taken == Tarnvale::LockTaken::kUnusable || taken == Tarnvale::LockTaken::kDenied)
        ShowStatus(Result::Error(folder.empty() ? std::string("The installer cannot make sure that no other installer "
                                                              "is running: this user has no private folder for its "
                                                              "lock file (a home folder of the user's own).")
                                                : FormatString("The installer cannot make sure that no other "
                                                               "installer is running: its lock file \"%s\" cannot "
                                                               "be used.",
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
