// Platform.h - the one header that absorbs the platform #ifs of portable code.
//
// Portable code asks these constants instead of testing compiler macros itself; the operating-system
// code lives in the _Posix / _Win32 twins of each unit.
#pragma once

namespace Tarnvale::Platform {

#if defined(_WIN32)
inline constexpr bool kWin32 = true;
#else
inline constexpr bool kWin32 = false;
#endif

// The runtime's printf treats %S and %C as wide text on Windows. Wide text exists only there; on
// other platforms the system formats these conversions as narrow text.
inline constexpr bool kWidePrintfConversions = kWin32;

} // namespace Tarnvale::Platform
