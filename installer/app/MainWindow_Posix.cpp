// MainWindow_Posix.cpp - the main window on POSIX: the loop over the UI queue alone, and the
// single-instance lock, an advisory lock on a file in this user's private folder below the temporary
// folder, taken without waiting, held until shutdown and removed then.
#include "app/MainWindow.h"
#include "app/MainWindowPlatform.h"
#include "app/Startup.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/TextFormat.h"

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/hash/Fnv1a.h"
#include "system/process/Process.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HeldLock {
    int descriptor = -1;
    std::string path;
};

HeldLock& Held()
{
    static HeldLock& held = *new HeldLock;
    return held;
}

enum class LockTaken { kTaken, kHeldByAnother, kUnusable };

// Takes the lock at the host path without waiting and keeps it until ReleaseRunningInstance. A lock
// file that is not this user's own plain file (a link, another user's file, a file with other
// names) cannot be trusted to stand for the lock, and is unusable.
LockTaken TakeInstanceLock(const std::string& hostPath)
{
    HeldLock& held = Held();
    if (held.descriptor >= 0)
        return LockTaken::kTaken;
    // A holder that ends removes the file while it still holds the lock: a lock taken on a file that
    // is no longer at the path is taken again on the new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int descriptor = open(hostPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0)
            return LockTaken::kUnusable;
        struct stat opened;
        if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid() ||
            opened.st_nlink != 1) {
            close(descriptor);
            return LockTaken::kUnusable;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            close(descriptor);
            return held ? LockTaken::kHeldByAnother : LockTaken::kUnusable;
        }
        struct stat named;
        if (lstat(hostPath.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            held.descriptor = descriptor;
            held.path = hostPath;
            return LockTaken::kTaken;
        }
        close(descriptor);
    }
    return LockTaken::kUnusable;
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
    char folder[260] = {};
    char host[4096] = {};
    if (!Tarnvale::System::GetTempDirectory(temp))
        return {};
    // The shared temporary folder would let another user plant the lock file: it lies in this user's
    // private folder there, which is made when missing and refused when it is not private.
    Tarnvale::String::JoinPath(folder, sizeof folder, temp, "Tarnvale");
    if (!Tarnvale::File::CreateDirectoryWith(folder, Tarnvale::kDirectoryPrivate) ||
        !Tarnvale::DriveMap::ToHost(folder, host, sizeof host))
        return {};
    std::string path = host;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + FormatString("Tarnvale Installer %08x.lock", Tarnvale::HashStringFnv1a(GetMainWindowClassName().c_str()));
}

bool ActivateRunningInstance()
{
    const std::string path = GetRunningInstanceLockPath();
    const LockTaken taken = path.empty() ? LockTaken::kUnusable : TakeInstanceLock(path);
    // Without the lock this installer cannot tell whether another one patches the same game: it stops.
    if (taken == LockTaken::kUnusable)
        ShowStatus(Result::Error(FormatString("The installer cannot make sure that no other installer is running: "
                                              "its lock file \"%s\" cannot be used.",
                                              path.c_str())),
                   Localize("{UnableToStartUp}"), Localize("{OK}"), nullptr, 1);
    return taken != LockTaken::kTaken;
}

void ReleaseRunningInstance()
{
    HeldLock& held = Held();
    if (held.descriptor < 0)
        return;
    unlink(held.path.c_str());
    close(held.descriptor);
    held.descriptor = -1;
    held.path.clear();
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
