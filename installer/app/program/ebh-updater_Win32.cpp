// ebh-updater_Win32.cpp - the process entry of the updater on Windows: the common controls, the
// rich-edit class of the message dialog and COM for the UI thread, then the program flow of POSIX.
#include "app/ProgramEntry.h"
#include "app/Startup.h"

#include "engine/base/WindowsHeaders.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    InitCommonControls();
    LoadLibraryW(L"RichEd20.dll");
    const HRESULT com = CoInitialize(nullptr);
    SetHiddenProcessingHook(&InstallSignalExits);
    // The arguments are read again from the process (CommandLineArgs); the window is never shown.
    const int status = RunProgram();
    if (SUCCEEDED(com))
        CoUninitialize();
    return status;
}
