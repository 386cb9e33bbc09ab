// The portable half of the process services: argument lists, the command line built from them, the
// list of watched children and the write test of a file in use.
#include "system/process/Process.h"
#include "system/process/ProcessWatch.h"

#include "system/file/File.h"

#include <mutex>

namespace Tarnvale {

namespace {

// An empty argument too: unquoted it would vanish from the line.
bool NeedsQuotes(const std::string& argument)
{
    return argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
}

// Appends the argument between double quotes so that the child's runtime reads it back unchanged:
// a run of backslashes is doubled where a quote follows it (an inner quote, escaped as \", or the
// closing one); elsewhere backslashes stand for themselves.
void AppendQuoted(std::string& line, const std::string& argument)
{
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            backslashes = backslashes * 2 + 1;
        line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

std::vector<std::string> Process::SplitArguments(const char* argumentText)
{
    std::vector<std::string> arguments;
    const char* p = argumentText != nullptr ? argumentText : "";
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '\n')
            ++end;
        if (end != p)
            arguments.emplace_back(p, end);
        p = *end != '\0' ? end + 1 : end;
    }
    return arguments;
}

std::string Process::BuildCommandLine(const char* programPath, const std::vector<std::string>& arguments)
{
    std::string line = "\"";
    line += programPath != nullptr ? programPath : "";
    line += '"';
    for (const std::string& argument : arguments) {
        line += ' ';
        if (NeedsQuotes(argument))
            AppendQuoted(line, argument);
        else
            line += argument;
    }
    return line;
}

bool Process::LaunchNoArguments(const char* programPath, ExitCallback callback, void* user)
{
    return Launch(programPath, nullptr, callback, user);
}

namespace {

struct WatchList {
    std::mutex lock;
    std::vector<ProcessWatch::Child*> children; // watched children only
};

// Never destroyed: watcher threads may still end while static objects are torn down at exit.
WatchList& GetWatchList()
{
    static WatchList& list = *new WatchList;
    return list;
}

} // namespace

void ProcessWatch::Add(Child* child)
{
    WatchList& list = GetWatchList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.children.push_back(child);
}

void ProcessWatch::Ended(Child* child)
{
    if (child->callback == nullptr) {
        delete child;
        return;
    }
    WatchList& list = GetWatchList();
    std::lock_guard<std::mutex> guard(list.lock);
    child->ended = true;
}

bool ProcessWatch::CanOpenForWriting(const char* path)
{
    File* file = nullptr;
    if (!File::Open(path, kFileModeWrite | kFileModeOpenExisting, &file))
        return false;
    File::Close(file);
    return true;
}

void Process::TimerProc()
{
    std::vector<ProcessWatch::Child*> ended;
    {
        WatchList& list = GetWatchList();
        std::lock_guard<std::mutex> guard(list.lock);
        for (auto it = list.children.begin(); it != list.children.end();) {
            if ((*it)->ended) {
                ended.push_back(*it);
                it = list.children.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Callbacks run without the lock: they may launch the next program.
    for (ProcessWatch::Child* child : ended) {
        child->callback(child->user);
        delete child;
    }
}

bool Process::IsTimerRunning()
{
    WatchList& list = GetWatchList();
    std::lock_guard<std::mutex> guard(list.lock);
    return !list.children.empty();
}

} // namespace Tarnvale
