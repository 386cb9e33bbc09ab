// The children whose end is reported through Process::TimerProc, and the last test of whether a file
// is in use, shared by the platforms' twins.
// Internal to source/system/process.
#pragma once

#include "system/process/Process.h"

#include <cstdint>

namespace Tarnvale::ProcessWatch {

// A launched child. Its watcher thread waits for it and marks it ended; TimerProc then runs the callback
// (for a watched child) and frees the record.
struct Child {
    intptr_t handle = 0; // the system's process id or handle
    Process::ExitCallback callback = nullptr;
    void* user = nullptr;
    bool ended = false;
};

// Lists a child that has a callback; TimerProc reports it once it has ended.
void Add(Child* child);
// Called by the watcher once the child has ended: a child without a callback is freed at once.
void Ended(Child* child);

// Whether the existing file can be opened for writing: when the system cannot say which processes
// have it loaded, one that can is not in use.
bool CanOpenForWriting(const char* path);

} // namespace Tarnvale::ProcessWatch
