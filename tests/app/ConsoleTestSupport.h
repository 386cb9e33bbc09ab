// Consoles for tests: output into a pipe or a pseudo-terminal that the test reads back, input from
// a pipe the test writes its answers into.
#pragma once

#include "app/Console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#if defined(_WIN32)
#include "engine/base/WindowsHeaders.h"

#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace AppTest {

#if defined(_WIN32)
// The runtime's pipes and descriptors under the POSIX names the harness uses; Windows has no
// pseudo-terminal (a harness asked for one gets a pipe).
inline int pipe(int descriptors[2]) { return _pipe(descriptors, 65536, _O_BINARY); }
inline int close(int descriptor) { return _close(descriptor); }
inline long write(int descriptor, const void* data, size_t size)
{
    return _write(descriptor, data, static_cast<unsigned>(size));
}
inline long read(int descriptor, void* data, size_t size) { return _read(descriptor, data, static_cast<unsigned>(size)); }
// True when bytes wait in the pipe within the time.
inline bool WaitForOutput(int descriptor, int milliseconds)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    for (int waited = 0;; waited += 5) {
        DWORD available = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available > 0)
            return true;
        if (waited >= milliseconds)
            return false;
        Sleep(5);
    }
}
#else
inline bool WaitForOutput(int descriptor, int milliseconds)
{
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0 && (entry.revents & POLLIN) != 0;
}
#endif

class ConsoleHarness {
public:
    // terminal: the output is a pseudo-terminal instead of a pipe; interactive: answers are read.
    ConsoleHarness(bool terminal, bool interactive)
    {
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        inputRead_ = input[0];
        inputWrite_ = input[1];
#if !defined(_WIN32)
        if (terminal) {
            outputRead_ = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(outputRead_, 0);
            EXPECT_EQ(grantpt(outputRead_), 0);
            EXPECT_EQ(unlockpt(outputRead_), 0);
            outputWrite_ = open(ptsname(outputRead_), O_RDWR | O_NOCTTY);
        } else
#endif
        {
            (void)terminal;
            int output[2];
            EXPECT_EQ(pipe(output), 0);
            outputRead_ = output[0];
            outputWrite_ = output[1];
        }
        EXPECT_GE(outputWrite_, 0);
        console_ = std::make_unique<Console>(inputRead_, outputWrite_, interactive, IsTerminalDescriptor(outputWrite_));
    }
    ~ConsoleHarness()
    {
        console_.reset();
        for (int descriptor : {inputRead_, inputWrite_, outputRead_, outputWrite_})
            if (descriptor >= 0)
                close(descriptor);
    }

    Console& Get() { return *console_; }
    void Answer(const std::string& text)
    {
        EXPECT_EQ(write(inputWrite_, text.data(), text.size()), static_cast<long>(text.size()));
    }
    void EndInput()
    {
        close(inputWrite_);
        inputWrite_ = -1;
    }
    // Everything written so far (a terminal's line discipline turns "\n" into "\r\n").
    std::string Output()
    {
        std::string text;
        while (WaitForOutput(outputRead_, 50)) {
            char chunk[4096];
            const long count = read(outputRead_, chunk, sizeof chunk);
            if (count <= 0)
                break;
            text.append(chunk, static_cast<size_t>(count));
        }
        return text;
    }

private:
    int inputRead_ = -1;
    int inputWrite_ = -1;
    int outputRead_ = -1;
    int outputWrite_ = -1;
    std::unique_ptr<Console> console_;
};

} // namespace AppTest
