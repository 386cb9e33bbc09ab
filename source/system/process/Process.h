// Process services: starting another program with a list of arguments, noticing when it ends, deciding
// whether an executable file is in use, and the program's own command-line arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnvale {

class Process {
public:
    using ExitCallback = void (*)(void* user);

    // Starts the program (a program path) with the arguments of `argumentText`, one per line feed (runs
    // of line feeds separate, so no argument is empty); the child receives exactly those arguments. True
    // when the process was started. With a callback, callback(user) runs from TimerProc on the thread
    // that runs the main loop, once the process has ended. Every child is reaped.
    static bool Launch(const char* programPath, const char* argumentText, ExitCallback callback, void* user);
    static bool LaunchNoArguments(const char* programPath, ExitCallback callback, void* user);

    // True when a running process has the executable at `path` loaded. Only paths ending in ".exe" or
    // ".com" (ignoring case) are checked; a leading "\\?\" is ignored.
    static bool IsExecutableInUse(const char* path);

    // The main-loop hook: delivers the exit callbacks of watched processes that have ended. The main loop
    // calls it every kTimerInterval milliseconds while IsTimerRunning.
    static void TimerProc();
    static bool IsTimerRunning();
    static constexpr uint32_t kTimerInterval = 250;

    // The arguments of `argumentText` (see Launch).
    static std::vector<std::string> SplitArguments(const char* argumentText);
    // The command line that makes a child see `programPath` and `arguments` unchanged under the usual
    // rules of the Windows runtime: the program in double quotes; an argument holding a blank, a tab or
    // a double quote in double quotes, with its quotes and the backslashes before them or before the
    // closing quote escaped; the others bare.
    static std::string BuildCommandLine(const char* programPath, const std::vector<std::string>& arguments);
};

// The program's own arguments as UTF-8, the program name first; each cut to 1,023 bytes.
class CommandLineArgs {
public:
    CommandLineArgs();
    CommandLineArgs(const CommandLineArgs&) = delete;
    CommandLineArgs& operator=(const CommandLineArgs&) = delete;
    int Count() const { return static_cast<int>(pointers_.size()) - 1; }
    // NUL-terminated texts, followed by a null pointer.
    char** Vector() { return pointers_.data(); }
    const char* operator[](int index) const { return pointers_[static_cast<size_t>(index)]; }

private:
    std::vector<char*> pointers_;
    std::vector<char> storage_;
};

} // namespace Tarnvale
