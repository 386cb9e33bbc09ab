// MainWindow.h - the program's hidden main window: the queue through which other threads run calls
// on the UI thread, the close and destroy rules, the message loop, the single-instance check and the
// small entry points through which the engine reaches the UI thread.
//
// On POSIX the window is the queue alone: it is never shown, and a second installer finds the first
// by a lock named after the window's class name. On Windows it is a hidden window of that class whose
// message (WM_APP+3) makes the UI thread run the queued calls, in its loop and in dialogs' loops alike.
#pragma once

#include "engine/base/UIQueue.h"
#include "engine/services/ShellServices.h"

#include <string>
#include <string_view>

// What the main window asks of the install engine; tests put a fake in its place.
class InstallControl {
public:
    virtual ~InstallControl() = default;
    virtual bool IsInstalling() = 0;
    virtual void Cancel() = 0;
};

class MainWindow {
public:
    // The one window; its queue's UI thread is the thread of the first call.
    static MainWindow& Get();
    UIQueue& GetQueue() { return queue_; }

    // Names the window after the product and titles it; false when it cannot be made.
    bool Create();
    const std::string& GetClassName() const { return className_; }
    const std::string& GetTitle() const { return title_; }

    // WM_CLOSE: during an install only the install's cancel request, the loop goes on; otherwise the
    // same as WM_DESTROY.
    void OnClose();
    // WM_DESTROY: asks for a restart when PromptForRestart is set (clearing it), then ends the loop
    // once the calls queued before have run.
    void OnDestroy();

    // The engine the close rule asks; null returns to the install engine.
    void SetInstallControl(InstallControl* control) { control_ = control; }

private:
    MainWindow();

    UIQueue queue_;
    InstallControl* control_ = nullptr;
    std::string className_;
    std::string title_;
};

// "(Tarnvale Entertainment) {ProductName} Installer" with the product name of the product data.
std::string GetMainWindowClassName();
// Runs the calls of the UI queue until a quit request; while watched processes run, their exit
// callbacks are delivered every Process::kTimerInterval milliseconds. Windows: the system's messages
// too, offered first to the registered modeless dialogs.
void RunMessageLoop();
// The modeless dialogs whose keyboard messages the loop hands to IsDialogMessageW (Windows handles).
void RegisterModelessDialog(void* dialog);
void UnregisterModelessDialog(void* dialog);
// Posts WM_CLOSE to the main window; any thread, also before the window exists or the loop runs (the
// request waits in the queue and is acted on then).
void CloseMainWindow();
// Runs callback(argument) on the UI thread: sent and waited for when wait is set, else posted.
void PostToUIThread(UICallback callback, void* argument, bool wait);

// True when another installer of the same product runs. POSIX: the first installer holds a lock
// named by a hash of the class name in this user's private folder below the temporary folder until
// shutdown; a lock that cannot be taken counts as held, with a message. Windows: a window of the
// class exists; that installer's first visible window is brought to the front.
bool ActivateRunningInstance();
// The lock's host path (POSIX only), its folder made when missing; empty when there is no private
// folder for it.
std::string GetRunningInstanceLockPath();
// Gives up the lock this process holds and removes its file (POSIX; nothing on Windows).
void ReleaseRunningInstance();
// The process of a window's thread; 0 when Windows cannot tell (always on POSIX: it has no windows).
uint32_t GetWindowProcessId(const void* window);

// The tray balloon (Windows 2000 and later, only while another process's window is in front) and its
// removal; nothing on POSIX.
void NotifyTrayBalloon(std::string_view title, std::string_view text);
void RemoveTrayIcon();
// Enables the shutdown privilege and restarts the machine; false when either fails. POSIX never
// restarts the machine: false.
bool RebootSystem();

// The window the dialogs are owned by: the progress dialog while it is registered as the modeless
// dialog, else the main window; null while neither exists (always on POSIX: it has no windows).
// UI thread.
void* GetDialogOwnerWindow();

// The root of the drive holding the disc after a single search; empty when none.
std::string FindDisc(std::string_view volumeTitle, std::string_view checkFile);
