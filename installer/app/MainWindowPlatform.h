// MainWindowPlatform.h - what the main window's portable rules ask of the operating-system side:
// the system's window behind the queue and the end of the loop's tray icon.
#pragma once

#include "engine/base/UIQueue.h"

#include <string>
#include <string_view>

// Ties the main window's queue to the system's message loop (Windows: calls queued wake the loop by
// the window's message); called once, on the UI thread, when the main window object is built.
void AttachUIQueue(UIQueue& queue);
// Registers the class and makes the hidden window; false when the system refuses either. POSIX has
// no window to make.
bool CreatePlatformWindow(const std::string& className, const std::string& title);
// Windows: the installer's icons (HICON), the source executable's first icon or the system's
// application icon, made on first use and kept.
void* GetMainWindowIcon(bool large);
// Windows: asks with a Yes/No message box owned by GetDialogOwnerWindow(), captioned with the
// localized "{Win32_RestartRequired}", and on Yes restarts the machine (RebootSystem). True when the
// user said Yes. UI thread.
bool AskForRestart(std::string_view message);
