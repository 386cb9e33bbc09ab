// Windows only: drives the modal dialog that the test's thread (or another process) shows, from a
// second thread that sends and posts messages to its controls and reads them back, as a user's
// clicks and keys would.
#pragma once

#include "engine/base/WindowsHeaders.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace AppTest {

// Starts waiting, on its own thread, for a visible dialog of the creating thread; once one shows,
// runs the steps with it. Stops waiting when destroyed, and then waits for the steps to end.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(HWND)> steps) : DialogDriver(GetCurrentThreadId(), 0, {}, std::move(steps))
    {
    }
    // The same for a dialog of a process (this one or another) whose caption is the given one, any
    // caption when empty.
    DialogDriver(DWORD process, std::wstring caption, std::function<void(HWND)> steps)
        : DialogDriver(0, process, std::move(caption), std::move(steps))
    {
    }
    ~DialogDriver()
    {
        stopped_ = true;
        thread_.join();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    bool Found() const { return found_; }

    // A window's text, also of another process's window (WM_GETTEXT is carried across processes).
    static std::wstring Text(HWND window)
    {
        wchar_t text[1024] = L"";
        SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                            nullptr);
        return text;
    }
    static std::wstring Text(HWND dialog, int control) { return Text(GetDlgItem(dialog, control)); }
    static std::wstring Wide(const std::string& text)
    {
        wchar_t wide[1024] = L"";
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, 1024);
        return wide;
    }
    // A button's click as the dialog hears it, handled before this returns.
    static void Click(HWND dialog, int control)
    {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, control)));
    }
    // The dialog's window has gone (it ended) within a second.
    static bool Ends(HWND dialog)
    {
        for (int tries = 0; tries < 100 && IsWindow(dialog); ++tries)
            Sleep(10);
        return !IsWindow(dialog);
    }

private:
    // thread: the dialog's thread, or 0 for any thread of the process.
    DialogDriver(DWORD thread, DWORD process, std::wstring caption, std::function<void(HWND)> steps)
        : dialogThread_(thread), process_(process), caption_(std::move(caption)),
          thread_([this, steps = std::move(steps)] {
              for (int tries = 0; tries < 1000 && !stopped_; ++tries) {
                  if (HWND dialog = FindDialog()) {
                      found_ = true;
                      steps(dialog);
                      return;
                  }
                  Sleep(10);
              }
          })
    {
    }

    struct Search {
        const DialogDriver* driver;
        HWND found;
    };
    static BOOL CALLBACK TakeVisibleDialog(HWND window, LPARAM parameter)
    {
        auto* search = reinterpret_cast<Search*>(parameter);
        const DialogDriver& driver = *search->driver;
        wchar_t name[16] = L"";
        GetClassNameW(window, name, 16);
        if (std::wstring(name) != L"#32770" || !IsWindowVisible(window))
            return TRUE;
        if (driver.dialogThread_ == 0) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != driver.process_ || (!driver.caption_.empty() && Text(window) != driver.caption_))
                return TRUE;
        }
        search->found = window;
        return FALSE;
    }
    HWND FindDialog() const
    {
        Search search{this, nullptr};
        if (dialogThread_ != 0)
            EnumThreadWindows(dialogThread_, &TakeVisibleDialog, reinterpret_cast<LPARAM>(&search));
        else
            EnumWindows(&TakeVisibleDialog, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    DWORD dialogThread_;
    DWORD process_;
    std::wstring caption_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> found_{false};
    std::thread thread_;
};

} // namespace AppTest
