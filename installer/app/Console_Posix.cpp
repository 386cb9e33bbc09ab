// Console_Posix.cpp - terminal test, writes and waiting reads on POSIX descriptors.
#include "app/Console.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool IsTerminalDescriptor(int descriptor)
{
    return isatty(descriptor) == 1;
}

void WriteToDescriptor(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // an output that is gone loses what the program shows, nothing more
        text.remove_prefix(static_cast<size_t>(written));
    }
}

int WaitForInput(int descriptor, int milliseconds)
{
    pollfd entry{descriptor, POLLIN, 0};
    const int ready = poll(&entry, 1, milliseconds);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    // A closed pipe reports POLLHUP; the read then sees the end of the input.
    return (entry.revents & (POLLIN | POLLHUP)) != 0 ? 1 : -1;
}

long ReadFromDescriptor(int descriptor, char* buffer, unsigned long capacity)
{
    for (;;) {
        const ssize_t count = read(descriptor, buffer, capacity);
        if (count < 0 && errno == EINTR)
            continue;
        return static_cast<long>(count);
    }
}
