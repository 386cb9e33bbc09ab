// DialogWatch.h - the user of the Windows dialogs in tests: a thread that waits for a dialog of a
// process, reads it and answers it with a command, as a click or Escape would. Windows only.
#pragma once

#include "engine/WindowsHeaders.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace AppTest {

// The text of a window of any process (WM_GETTEXT is carried across processes).
inline std::wstring WindowText(HWND window)
{
    wchar_t text[1024] = L"";
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

class DialogWatch {
public:
    // Waits up to ten seconds for a visible dialog of the process whose caption is title (any caption
    // when empty), hands it to read on the watch's thread, then posts WM_COMMAND with the command.
    DialogWatch(DWORD process, std::wstring title, std::function<void(HWND)> read, WORD command)
        : process_(process), title_(std::move(title)), read_(std::move(read)), command_(command),
          thread_([this] { Watch(); })
    {
    }
    ~DialogWatch() { Join(); }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool Found() const { return found_; }

private:
    static BOOL CALLBACK Match(HWND window, LPARAM self)
    {
        auto* watch = reinterpret_cast<DialogWatch*>(self);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t className[16] = L"";
        GetClassNameW(window, className, 16);
        if (process != watch->process_ || std::wstring(className) != L"#32770" || !IsWindowVisible(window) ||
            (!watch->title_.empty() && WindowText(window) != watch->title_))
            return TRUE;
        watch->dialog_ = window;
        return FALSE;
    }

    void Watch()
    {
        for (int tries = 0; tries < 1000 && dialog_ == nullptr; ++tries) {
            EnumWindows(&Match, reinterpret_cast<LPARAM>(this));
            if (dialog_ == nullptr)
                Sleep(10);
        }
        if (dialog_ == nullptr)
            return;
        if (read_)
            read_(dialog_);
        found_ = true;
        PostMessageW(dialog_, WM_COMMAND, command_, 0);
    }

    DWORD process_;
    std::wstring title_;
    std::function<void(HWND)> read_;
    WORD command_;
    HWND dialog_ = nullptr;
    std::atomic<bool> found_{false};
    std::thread thread_;
};

} // namespace AppTest
