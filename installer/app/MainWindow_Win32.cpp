// MainWindow_Win32.cpp - the hidden main window on Windows: its class and window, the procedure that
// runs the queued calls (WM_APP+3) and hears the tray (WM_APP+4), the loop with its modeless dialogs,
// the single-instance check by class name, the tray balloon and the restart.
#include "app/MainWindow.h"
#include "app/MainWindowPlatform.h"
#include "app/OperatingSystem.h"
#include "app/Startup.h"
#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/InsertDiscDialog.h"

#include "engine/base/MessageFormatting.h"
#include "engine/services/ShellServices.h"

#include "system/file/File.h"
#include "system/process/Process.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// The main window's own messages.
constexpr UINT kDiscPromptRequest = WM_APP + 1;
constexpr UINT kUICall = WM_APP + 3;
constexpr UINT kTrayCallback = WM_APP + 4;

std::atomic<HWND>& Window()
{
    static std::atomic<HWND> window{nullptr};
    return window;
}

DWORD& UIThread()
{
    static DWORD thread = 0;
    return thread;
}

// The modeless dialogs in the order they registered; the UI thread's alone.
std::vector<HWND>& ModelessDialogs()
{
    static std::vector<HWND> dialogs;
    return dialogs;
}

// What PromptForDisc sends with WM_APP+1; on the requester's stack while the message is sent.
struct DiscPromptRequest {
    std::string_view volumeTitle;
    std::string_view checkFile;
    std::string_view discName;
    std::string root; // the answer: the drive's root, or empty
};

// The requests sent and not yet answered. Any process can send WM_APP+1 to the window, so the
// procedure serves only a parameter found here.
class PendingDiscPrompts {
public:
    static PendingDiscPrompts& Get()
    {
        static PendingDiscPrompts pending;
        return pending;
    }
    void Add(DiscPromptRequest* request)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
    }
    void Remove(DiscPromptRequest* request)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        requests_.erase(std::remove(requests_.begin(), requests_.end(), request), requests_.end());
    }
    DiscPromptRequest* Find(LPARAM parameter)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (DiscPromptRequest* request : requests_)
            if (reinterpret_cast<LPARAM>(request) == parameter)
                return request;
        return nullptr;
    }

private:
    std::mutex lock_;
    std::vector<DiscPromptRequest*> requests_;
};

// The icons of the installer: the first icon of the source executable when it has one, else the
// system's application icon.
struct MainWindowIcons {
    HICON largeIcon = nullptr;
    HICON smallIcon = nullptr;

    static const MainWindowIcons& Get()
    {
        static const MainWindowIcons icons = [] {
            MainWindowIcons found;
            const char* bootstrap = GetBootstrapExe();
            if (bootstrap != nullptr && Tarnvale::File::Exists(bootstrap) &&
                ExtractIconExW(Tarnvale::WideText::Wide(bootstrap).Get(), 0, &found.largeIcon, &found.smallIcon, 1) != 0)
                return found;
            found.largeIcon = found.smallIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
            return found;
        }();
        return icons;
    }
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return 0;
    case WM_CLOSE:
        MainWindow::Get().OnClose();
        return 0;
    case WM_DESTROY:
        MainWindow::Get().OnDestroy();
        return 0;
    case WM_ERASEBKGND:
        InvalidateRect(window, nullptr, FALSE);
        return 1;
    case kDiscPromptRequest: {
        DiscPromptRequest* request = PendingDiscPrompts::Get().Find(lParam);
        if (request == nullptr)
            return 0;
        request->root = ShowInsertDiscDialog(GetModuleHandleW(nullptr), GetDialogOwnerWindow(), request->volumeTitle,
                                             request->checkFile, request->discName);
        return 1;
    }
    case kUICall:
        // Also inside the loop of a dialog: the calls run wherever the UI thread waits for messages.
        MainWindow::Get().GetQueue().Pump();
        return 0;
    case kTrayCallback:
        if (lParam == NIN_BALLOONTIMEOUT || lParam == NIN_BALLOONUSERCLICK)
            RemoveTrayIcon();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Wakes the UI thread for the queued calls: a message to the window once it exists, else to the
// thread, whose loop runs the calls when it starts.
void WakeUIThread()
{
    if (HWND window = Window().load())
        PostMessageW(window, kUICall, 0, 0);
    else
        PostThreadMessageW(UIThread(), kUICall, 0, 0);
}

// Wide text cut to a fixed field of the notification record.
template <size_t N>
void CopyField(wchar_t (&field)[N], std::string_view text)
{
    const std::string copy(text);
    const Tarnvale::WideText::Wide wide(copy.c_str());
    const wchar_t* source = wide.Get();
    size_t length = std::min(wcslen(source), N - 1);
    // Never a lone half of a surrogate pair at the cut.
    if (length > 0 && length < wcslen(source) && source[length - 1] >= 0xD800 && source[length - 1] < 0xDC00)
        --length;
    std::copy(source, source + length, field);
    field[length] = L'\0';
}

bool OtherProcessInFront()
{
    HWND front = GetForegroundWindow();
    if (front == nullptr)
        return true;
    DWORD process = 0;
    GetWindowThreadProcessId(front, &process);
    return process != GetCurrentProcessId();
}

BOOL CALLBACK ActivateVisibleChild(HWND child, LPARAM)
{
    if (!IsWindowVisible(child))
        return TRUE;
    SetForegroundWindow(child);
    return FALSE;
}

BOOL CALLBACK ActivateWindowOfProcess(HWND window, LPARAM process)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != static_cast<DWORD>(process))
        return TRUE;
    if (IsWindowVisible(window)) {
        SetForegroundWindow(window);
        return FALSE;
    }
    return EnumChildWindows(window, &ActivateVisibleChild, 0);
}

} // namespace

void* GetMainWindowIcon(bool large)
{
    const MainWindowIcons& icons = MainWindowIcons::Get();
    return large ? icons.largeIcon : icons.smallIcon;
}

void AttachUIQueue(UIQueue& queue)
{
    UIThread() = GetCurrentThreadId();
    // The thread's message queue exists from here on, so that a wake-up posted to it is kept.
    MSG ignored;
    PeekMessageW(&ignored, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    queue.SetWakeUp(&WakeUIThread);
}

bool CreatePlatformWindow(const std::string& className, const std::string& title)
{
    if (Window().load() != nullptr)
        return true;
    const Tarnvale::WideText::Wide name(className.c_str());
    const Tarnvale::WideText::Wide caption(title.c_str());
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const MainWindowIcons& icons = MainWindowIcons::Get();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = icons.largeIcon;
    windowClass.hIconSm = icons.smallIcon;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = name.Get();
    if (RegisterClassExW(&windowClass) == 0)
        return false;
    HWND window = CreateWindowExW(0, name.Get(), caption.Get(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                  0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return false;
    Window().store(window);
    CenterWindowOnWorkArea(window);
    // The window is never shown. Calls queued before it existed (a close among them) run now.
    PostMessageW(window, kUICall, 0, 0);
    return true;
}

void RunMessageLoop()
{
    UIQueue& queue = MainWindow::Get().GetQueue();
    // Exit callbacks of watched processes arrive with the thread's timer.
    const UINT_PTR timer = SetTimer(nullptr, 0, Tarnvale::Process::kTimerInterval, nullptr);
    for (;;) {
        bool quit = false;
        queue.Pump(true, &quit);
        if (quit)
            break;
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        if (message.hwnd == nullptr) {
            if (message.message == WM_TIMER && message.wParam == timer && Tarnvale::Process::IsTimerRunning())
                Tarnvale::Process::TimerProc();
            continue; // a wake-up before the window existed: the loop's pump runs the calls
        }
        const std::vector<HWND>& dialogs = ModelessDialogs();
        if (std::any_of(dialogs.begin(), dialogs.end(), [&message](HWND dialog) { return IsDialogMessageW(dialog, &message); }))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    KillTimer(nullptr, timer);
}

void RegisterModelessDialog(void* dialog)
{
    std::vector<HWND>& dialogs = ModelessDialogs();
    if (std::find(dialogs.begin(), dialogs.end(), static_cast<HWND>(dialog)) == dialogs.end())
        dialogs.push_back(static_cast<HWND>(dialog));
}

void UnregisterModelessDialog(void* dialog)
{
    std::vector<HWND>& dialogs = ModelessDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), static_cast<HWND>(dialog)), dialogs.end());
}

void* GetDialogOwnerWindow()
{
    // Only the progress dialog registers itself as modeless.
    const std::vector<HWND>& dialogs = ModelessDialogs();
    return dialogs.empty() ? Window().load() : dialogs.front();
}

std::string PromptForDisc(std::string_view volumeTitle, std::string_view checkFile, std::string_view discName)
{
    DiscPromptRequest request{volumeTitle, checkFile, discName, {}};
    if (HWND window = Window().load()) {
        PendingDiscPrompts::Get().Add(&request);
        SendMessageW(window, kDiscPromptRequest, 0, reinterpret_cast<LPARAM>(&request));
        PendingDiscPrompts::Get().Remove(&request);
        return request.root;
    }
    // No window yet (start-up): the UI thread shows the dialog without an owner.
    MainWindow::Get().GetQueue().Send([&request] {
        request.root = ShowInsertDiscDialog(GetModuleHandleW(nullptr), nullptr, request.volumeTitle, request.checkFile,
                                            request.discName);
    });
    return request.root;
}

bool ActivateRunningInstance()
{
    HWND found = FindWindowW(Tarnvale::WideText::Wide(GetMainWindowClassName().c_str()).Get(), nullptr);
    if (found == nullptr)
        return false;
    DWORD process = 0;
    GetWindowThreadProcessId(found, &process);
    EnumWindows(&ActivateWindowOfProcess, static_cast<LPARAM>(process));
    return true;
}

// The window's class is this process's own; nothing to give up.
void ReleaseRunningInstance() {}

uint32_t GetWindowProcessId(const void* window)
{
    DWORD process = 0;
    if (window == nullptr || GetWindowThreadProcessId(*static_cast<const HWND*>(window), &process) == 0)
        return 0;
    return process;
}

void NotifyTrayBalloon(std::string_view title, std::string_view text)
{
    HWND window = Window().load();
    if (GetOSVersion().major <= 4 || window == nullptr || !OtherProcessInFront())
        return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = MainWindowIcons::Get().smallIcon;
    CopyField(data.szTip, title);
    CopyField(data.szInfoTitle, title);
    CopyField(data.szInfo, text);
    data.uTimeout = 30000;
    data.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_ADD, &data);
    data.uVersion = NOTIFYICON_VERSION;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
}

void RemoveTrayIcon()
{
    HWND window = Window().load();
    if (GetOSVersion().major <= 4 || window == nullptr)
        return;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 0;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

bool AskForRestart(std::string_view message)
{
    const std::string text(message);
    const std::string caption = Localize("{Win32_RestartRequired}");
    if (MessageBoxW(static_cast<HWND>(GetDialogOwnerWindow()), Tarnvale::WideText::Wide(text.c_str()).Get(),
                    Tarnvale::WideText::Wide(caption.c_str()).Get(), MB_YESNO) != IDYES)
        return false;
    RebootSystem();
    return true;
}

bool RebootSystem()
{
    if (GetOSVersion().platform == VER_PLATFORM_WIN32_NT) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return false;
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid);
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (error != ERROR_SUCCESS)
            return false;
    }
    return ExitWindowsEx(EWX_REBOOT, 0) != 0;
}
