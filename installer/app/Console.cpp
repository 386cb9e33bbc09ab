// Console.cpp - output with one redrawable line, and answers read while the caller's work goes on.
#include "app/Console.h"

namespace {

constexpr int kServeInterval = 20; // milliseconds between two calls of serve() while waiting

} // namespace

Console::Console(int input, int output, bool interactive, bool terminal)
    : input_(input), output_(output), interactive_(interactive), terminal_(terminal)
{
}

Console& Console::Standard()
{
    static Console console(0, 2, IsTerminalDescriptor(0), IsTerminalDescriptor(2));
    return console;
}

void Console::WriteLocked(std::string_view text)
{
    if (lineOpen_) {
        WriteToDescriptor(output_, "\n");
        lineOpen_ = false;
    }
    WriteToDescriptor(output_, text);
}

void Console::Write(std::string_view text)
{
    std::lock_guard<std::mutex> guard(lock_);
    WriteLocked(text);
}

void Console::Redraw(std::string_view line)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!terminal_) {
        WriteLocked(std::string(line) + "\n");
        return;
    }
    // Back to the line's start, the new text, and the rest of the old line erased.
    WriteToDescriptor(output_, "\r" + std::string(line) + "\x1b[K");
    lineOpen_ = true;
}

void Console::EndLine()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (lineOpen_) {
        WriteToDescriptor(output_, "\n");
        lineOpen_ = false;
    }
}

bool Console::ReadLine(std::string& line, const std::function<void()>& serve)
{
    line.clear();
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        if (serve)
            serve();
        const int ready = WaitForInput(input_, kServeInterval);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        char chunk[256];
        const long count = ReadFromDescriptor(input_, chunk, sizeof chunk);
        if (count <= 0) {
            // A last line without a line end still counts.
            line = buffered_;
            buffered_.clear();
            return !line.empty();
        }
        buffered_.append(chunk, static_cast<size_t>(count));
    }
}
