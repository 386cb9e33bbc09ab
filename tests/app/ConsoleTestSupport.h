// Consoles for tests: output into a pipe or a pseudo-terminal that the test reads back, input from
// a pipe the test writes its answers into.
#pragma once

#include "app/Console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace AppTest {

class ConsoleHarness {
public:
    // terminal: the output is a pseudo-terminal instead of a pipe; interactive: answers are read.
    ConsoleHarness(bool terminal, bool interactive)
    {
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        inputRead_ = input[0];
        inputWrite_ = input[1];
        if (terminal) {
            outputRead_ = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(outputRead_, 0);
            EXPECT_EQ(grantpt(outputRead_), 0);
            EXPECT_EQ(unlockpt(outputRead_), 0);
            outputWrite_ = open(ptsname(outputRead_), O_RDWR | O_NOCTTY);
        } else {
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
    void Answer(const std::string& text) { EXPECT_EQ(write(inputWrite_, text.data(), text.size()), ssize_t(text.size())); }
    void EndInput()
    {
        close(inputWrite_);
        inputWrite_ = -1;
    }
    // Everything written so far (a terminal's line discipline turns "\n" into "\r\n").
    std::string Output()
    {
        std::string text;
        pollfd entry{outputRead_, POLLIN, 0};
        while (poll(&entry, 1, 50) > 0 && (entry.revents & POLLIN) != 0) {
            char chunk[4096];
            const ssize_t count = read(outputRead_, chunk, sizeof chunk);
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
