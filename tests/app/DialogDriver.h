// Windows only: drives the modal dialog that the test's thread shows, from a second thread that sends
// and posts messages to its controls and reads them back, as a user's clicks and keys would.
#pragma once

#include "engine/WindowsHeaders.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace AppTest {

// Starts waiting, on its own thread, for a visible dialog of the creating thread; once one shows,
// runs the steps with it. Stops waiting when destroyed, and then waits for the steps to end.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(HWND)> steps)
        : owner_(GetCurrentThreadId()), thread_([this, steps = std::move(steps)] {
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
    ~DialogDriver()
    {
        stopped_ = true;
        thread_.join();
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    bool Found() const { return found_; }

    static std::wstring Text(HWND window)
    {
        wchar_t text[1024] = L"";
        GetWindowTextW(window, text, 1024);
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
    static BOOL CALLBACK TakeVisibleDialog(HWND window, LPARAM result)
    {
        wchar_t name[16] = L"";
        GetClassNameW(window, name, 16);
        if (std::wstring(name) != L"#32770" || !IsWindowVisible(window))
            return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
    }
    HWND FindDialog() const
    {
        HWND found = nullptr;
        EnumThreadWindows(owner_, &TakeVisibleDialog, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    DWORD owner_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> found_{false};
    std::thread thread_;
};

} // namespace AppTest
