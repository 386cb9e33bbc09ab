// Process services on POSIX hosts: posix_spawn, one exit-watcher thread per child that reaps it, and
// /proc for the own arguments and for executables in use.
//
// A child gets the program path as given for its argv[0] and the arguments unchanged; it starts in the
// host folder of the file layer's working directory, with the caller's environment. The windowing
// system's idle wait before a child is watched has no counterpart here and is not done.
#include "system/process/Process.h"
#include "system/process/ProcessWatch.h"

#include "system/file/File.h"
#include "system/file/PathLookup.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tarnvale {

namespace {

constexpr size_t kMaxArgument = 1023;

using ProcessWatch::Child;

int32_t WatchChild(void* argument)
{
    auto* child = static_cast<Child*>(argument);
    int status = 0;
    while (waitpid(static_cast<pid_t>(child->handle), &status, 0) < 0 && errno == EINTR) {
    }
    ProcessWatch::Ended(child);
    return 0;
}

// The host path of a program path, or an empty text.
std::string HostPathOf(const char* path)
{
    char full[PathLookup::kHostPathCapacity];
    char host[PathLookup::kHostPathCapacity];
    if (path == nullptr || !MakeAbsolutePath(path, full, sizeof full) || !PathLookup::Resolve(full, host))
        return "";
    return host;
}

bool HasExecutableExtension(const char* path)
{
    const char* extension = String::FindExtension(path);
    return String::EqualsI(extension, "exe") || String::EqualsI(extension, "com");
}

std::string BaseName(const std::string& path)
{
    size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ReadLink(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// The first argument of a process, as it started itself.
std::string FirstArgument(const std::string& folder)
{
    std::ifstream in(folder + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

enum class Mapped { kNo, kYes, kUnknown };

// Whether the process of `folder` (/proc/<pid>) has `host` as its program or among its mapped files.
Mapped HasLoaded(const std::string& folder, const std::string& host)
{
    if (ReadLink(folder + "/exe") == host)
        return Mapped::kYes;
    std::ifstream maps(folder + "/maps");
    if (!maps.is_open())
        return Mapped::kUnknown;
    std::string line;
    while (std::getline(maps, line)) {
        size_t start = line.find('/');
        if (start != std::string::npos && line.compare(start, std::string::npos, host) == 0)
            return Mapped::kYes;
    }
    return Mapped::kNo;
}

} // namespace

bool Process::Launch(const char* programPath, const char* argumentText, ExitCallback callback, void* user)
{
    std::string program = HostPathOf(programPath);
    if (program.empty())
        return false;
    std::vector<std::string> arguments = SplitArguments(argumentText);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programPath));
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    char working[PathLookup::kHostPathCapacity];
    std::string folder = File::GetWorkingDirectory(working, sizeof working) ? HostPathOf(working) : "";
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;

    auto* child = new Child{pid, callback, user, false};
    if (callback != nullptr)
        ProcessWatch::Add(child);
    if (!Thread::CreateDetached(WatchChild, child, "Process exit watcher")) {
        // Without a watcher the child is reaped here, at the cost of waiting for it.
        WatchChild(child);
    }
    return true;
}

bool Process::IsExecutableInUse(const char* path)
{
    if (path == nullptr || !HasExecutableExtension(path))
        return false;
    std::string host = HostPathOf(path);
    char real[PATH_MAX];
    if (host.empty() || realpath(host.c_str(), real) == nullptr)
        return false;
    std::string name = BaseName(real);
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool inUse = false;
    bool decided = false;
    while (dirent* entry = readdir(proc)) {
        if (decided || entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::string folder = std::string("/proc/") + entry->d_name;
        if (!String::EqualsI(BaseName(FirstArgument(folder)).c_str(), name.c_str()) &&
            !String::EqualsI(BaseName(ReadLink(folder + "/exe")).c_str(), name.c_str()))
            continue;
        Mapped mapped = HasLoaded(folder, real);
        if (mapped == Mapped::kYes) {
            inUse = decided = true;
        } else if (mapped == Mapped::kUnknown) {
            // Another user's process: in use when the file cannot be opened for writing.
            inUse = !ProcessWatch::CanOpenForWriting(path);
            decided = true;
        }
    }
    closedir(proc);
    return inUse;
}

CommandLineArgs::CommandLineArgs()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    std::vector<size_t> starts;
    while (std::getline(in, argument, '\0')) {
        if (argument.size() > kMaxArgument)
            argument.resize(kMaxArgument);
        starts.push_back(storage_.size());
        storage_.insert(storage_.end(), argument.begin(), argument.end());
        storage_.push_back('\0');
    }
    for (size_t start : starts)
        pointers_.push_back(storage_.data() + start);
    pointers_.push_back(nullptr);
}

} // namespace Tarnvale
