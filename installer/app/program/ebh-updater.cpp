// ebh-updater.cpp - the process entry of the updater.
#include "app/ProgramEntry.h"

int main()
{
    return RunProgram();
}
