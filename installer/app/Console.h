// Console.h - the terminal or pipe the program talks to on POSIX: everything it shows goes to one
// output (standard error), answers come from one input (standard input).
//
// On a terminal one line can be redrawn in place (the progress line); anything else written first
// ends that line. Reading an answer keeps serving the caller's work (the UI queue) while it waits.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class Console {
public:
    // interactive: answers are asked for (the input is a terminal or a test's script); terminal: the
    // output is a terminal, where the progress line is redrawn.
    Console(int input, int output, bool interactive, bool terminal);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Standard input and standard error, interactive when standard input is a terminal.
    static Console& Standard();

    bool IsInteractive() const { return interactive_; }
    bool IsTerminal() const { return terminal_; }

    // Writes the text after ending a redrawn line.
    void Write(std::string_view text);
    // On a terminal replaces the redrawn line with this one (without a line end); elsewhere writes it
    // as a line of its own.
    void Redraw(std::string_view line);
    // Ends the redrawn line, when one is shown.
    void EndLine();

    // Reads one line of input without its line end, calling serve() about every 20 ms while waiting.
    // False at the end of the input or on a read error (line then empty).
    bool ReadLine(std::string& line, const std::function<void()>& serve);

private:
    void WriteLocked(std::string_view text);

    const int input_;
    const int output_;
    const bool interactive_;
    const bool terminal_;
    std::mutex lock_;
    bool lineOpen_ = false;
    std::string buffered_; // input read past the last line end
};

// The platform's side (Console_<platform>.cpp).
bool IsTerminalDescriptor(int descriptor);
void WriteToDescriptor(int descriptor, std::string_view text);
// 1 when input is ready, 0 when the time ran out, -1 on an error.
int WaitForInput(int descriptor, int milliseconds);
// Bytes read, 0 at the end of the input, -1 on an error.
long ReadFromDescriptor(int descriptor, char* buffer, unsigned long capacity);
