// ProgramShellServices.h - the shell services the program runs on: its dialogs on Windows, the
// console presenter on POSIX. Both take (console, the main window's queue, registry folder).
#pragma once

#if defined(_WIN32)
#include "app/DialogShellServices.h"
using ProgramShellServices = DialogShellServices;
#else
#include "app/ConsoleShellServices.h"
using ProgramShellServices = ConsoleShellServices;
#endif
