// Debug.h - debug support: breakpoints that only stop under a debugger, and the fatal stop.
#pragma once

namespace Tarnvale::Debug {

// Stops in an attached debugger; without one the trap is swallowed and the program continues.
void Break();

// Writes the text to standard error as it stands (no line end added); null writes nothing.
void Print(const char* text);

// Print, Break, then abort the process.
[[noreturn]] void Fatal(const char* text);

// Shutdown callback of the module "Tarnvale::Debug": the system loads no symbol-helper library, so
// there is nothing to release.
void Shutdown();

} // namespace Tarnvale::Debug
