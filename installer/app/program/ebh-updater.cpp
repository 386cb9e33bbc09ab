// ebh-updater.cpp - the process entry of the updater on POSIX.
#include "app/ProgramEntry.h"
#include "app/Startup.h"

int main()
{
    SetHiddenProcessingHook(&InstallSignalExits);
    return RunProgram();
}
