// Runs a program of this build (a tool or the program under test) with a list of arguments and waits
// for it to end, without a shell between: the arguments reach the program as they stand.
#pragma once

#include "system/Platform.h"
#include "system/process/Process.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace TarnvaleTest {

// The file name of a program of the build: "<path>.exe" on Windows.
inline std::string ProgramFile(const std::string& path)
{
    return Tarnvale::Platform::kWin32 ? path + ".exe" : path;
}

// The program's exit status, or -1 when it could not be started or did not end normally. `quiet`
// sends its standard output nowhere.
inline int RunProgram(const std::string& program, const std::vector<std::string>& arguments, bool quiet = true)
{
#if defined(_WIN32)
    // The runtime joins the arguments with blanks: each is given in the quoting that the child's
    // runtime splits back into the same text.
    std::vector<std::string> quoted;
    for (const std::string& argument : arguments) {
        const std::string line = Tarnvale::Process::BuildCommandLine("x", {argument});
        quoted.push_back(line.substr(4)); // after "\"x\" "
    }
    const std::string name = "\"" + program + "\"";
    std::vector<const char*> pointers{name.c_str()};
    for (const std::string& argument : quoted)
        pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    (void)quiet; // a Windows child writes into the test's own output
    const intptr_t status = _spawnv(_P_WAIT, program.c_str(), pointers.data());
    return status < 0 ? -1 : static_cast<int>(status);
#else
    std::vector<char*> pointers{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int started = posix_spawn(&child, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

} // namespace TarnvaleTest
