// PlatformShellServices.h - the shell services that the operating system serves, as the base of the
// program's own: the system's registry, links, folders and Games Explorer on Windows; the scripted
// stand-ins (file-backed registry, link files) on POSIX. Both take (registry folder, UI queue).
#pragma once

#if defined(_WIN32)
#include "engine/services/SystemShellServices.h"
using PlatformShellServices = SystemShellServices;
#else
#include "engine/services/ScriptedShellServices.h"
using PlatformShellServices = ScriptedShellServices;
#endif
