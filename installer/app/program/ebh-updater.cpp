// ebh-updater.cpp - the process entry of the updater.
#include "app/ProgramEntry.h"
#include "app/Startup.h"

#include <csignal>
#include <cstdlib>

namespace {

// Under a controlling program a fatal signal ends the process with the signal's number as its status,
// at once: no exit handlers run, which could wait for a lock the failing thread holds.
void ExitWithSignalNumber(int signal)
{
    std::_Exit(signal);
}

void InstallSignalExits()
{
    for (int signal : {SIGTERM, SIGILL, SIGINT, SIGSEGV, SIGABRT, SIGFPE})
        std::signal(signal, ExitWithSignalNumber);
}

} // namespace

int main()
{
    SetHiddenProcessingHook(&InstallSignalExits);
    return RunProgram();
}
