// Process services on Windows: CreateProcessW over the command line of BuildCommandLine, a wait for
// the child's first idle moment, one exit-watcher thread per child, Toolhelp snapshots for executables
// in use, and the program's own arguments from the wide command line.
#include "system/process/Process.h"
#include "system/process/ProcessWatch.h"

#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"
#include "system/string/WideText.h"
#include "system/thread/Thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstring>

namespace Tarnvale {

namespace {

constexpr size_t kMaxArgument = 1023;
constexpr DWORD kIdleWaitMilliseconds = 5000;

using ProcessWatch::Child;

int32_t WatchChild(void* argument)
{
    auto* child = static_cast<Child*>(argument);
    HANDLE process = reinterpret_cast<HANDLE>(child->handle);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    ProcessWatch::Ended(child);
    return 0;
}

bool HasExecutableExtension(const char* path)
{
    const char* extension = String::FindExtension(path);
    return String::EqualsI(extension, "exe") || String::EqualsI(extension, "com");
}

std::string FullPathOf(const char* path)
{
    char full[1024];
    if (path == nullptr || !MakeAbsolutePath(WindowsPath::StripLongPrefix(path), full, sizeof full))
        return "";
    std::string text(full);
    for (char& c : text)
        c = c == '/' ? '\\' : c;
    return text;
}

// Whether a module list of a process holds the file at `path` (a full path, any case).
bool ProcessHasLoaded(DWORD processId, const std::wstring& path)
{
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
    if (modules == INVALID_HANDLE_VALUE)
        return false;
    MODULEENTRY32W module;
    module.dwSize = sizeof module;
    bool found = false;
    for (BOOL more = Module32FirstW(modules, &module); more && !found; more = Module32NextW(modules, &module))
        found = CompareStringOrdinal(module.szExePath, -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
    CloseHandle(modules);
    return found;
}

} // namespace

bool Process::Launch(const char* programPath, const char* argumentText, ExitCallback callback, void* user)
{
    if (programPath == nullptr)
        return false;
    std::string commandLine = BuildCommandLine(programPath, SplitArguments(argumentText));
    WideText::Wide program(programPath);
    WideText::Wide command(commandLine.c_str());
    std::wstring mutableCommand(command.Get());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.Get(), mutableCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return false;
    CloseHandle(started.hThread);
    // A program with a window is watched only once it is ready for input; a console program is not
    // waited for.
    WaitForInputIdle(started.hProcess, kIdleWaitMilliseconds);

    auto* child = new Child{reinterpret_cast<intptr_t>(started.hProcess), callback, user, false};
    if (callback != nullptr)
        ProcessWatch::Add(child);
    if (!Thread::CreateDetached(WatchChild, child, "Process exit watcher"))
        WatchChild(child); // without a watcher the child is waited for here
    return true;
}

bool Process::IsExecutableInUse(const char* path)
{
    if (path == nullptr || !HasExecutableExtension(path))
        return false;
    std::string full = FullPathOf(path);
    if (full.empty())
        return false;
    std::wstring wideFull(WideText::Wide(full.c_str()).Get());
    const wchar_t* name = wideFull.c_str() + wideFull.find_last_of(L'\\') + 1;
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    bool inUse = false;
    for (BOOL more = Process32FirstW(processes, &entry); more && !inUse; more = Process32NextW(processes, &entry)) {
        if (CompareStringOrdinal(entry.szExeFile, -1, name, -1, TRUE) != CSTR_EQUAL)
            continue;
        // A process whose modules cannot be listed (another user's) has the file in use when it cannot
        // be opened for writing.
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE) {
            inUse = !ProcessWatch::CanOpenForWriting(path);
            continue;
        }
        CloseHandle(modules);
        inUse = ProcessHasLoaded(entry.th32ProcessID, wideFull);
    }
    CloseHandle(processes);
    return inUse;
}

CommandLineArgs::CommandLineArgs()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<size_t> starts;
    for (int index = 0; arguments != nullptr && index < count; ++index) {
        char text[kMaxArgument * 4 + 1];
        if (!WideText::ToUtf8(arguments[index], text, sizeof text))
            text[0] = '\0';
        std::string argument(text);
        if (argument.size() > kMaxArgument)
            argument.resize(kMaxArgument);
        starts.push_back(storage_.size());
        storage_.insert(storage_.end(), argument.begin(), argument.end());
        storage_.push_back('\0');
    }
    if (arguments != nullptr)
        LocalFree(arguments);
    for (size_t start : starts)
        pointers_.push_back(storage_.data() + start);
    pointers_.push_back(nullptr);
}

} // namespace Tarnvale
