// WindowsHeaders.h - the system headers of the Win32 twins, with the macros undone that would rename
// this system's own names. Included only by _Win32 files, after the project's own headers.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <commctrl.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shobjidl.h>

// The region result of the graphics interface: ResultLevel::ERROR is a level of results here.
#undef ERROR
// The wide and ANSI pairs whose plain names are functions of this system.
#undef GetWindowsDirectory
#undef UuidFromString
#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef CreateDirectory
#undef RemoveDirectory
#undef GetMessage
#undef GetClassName
#undef GetFreeSpace
#undef LoadImage
