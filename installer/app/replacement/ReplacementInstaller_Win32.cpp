// ReplacementInstaller_Win32.cpp - the running program's version: the file version of its executable.
#include "app/replacement/ReplacementInstaller.h"

#include "system/time/System.h"

VersionNumber GetOwnVersion()
{
    char program[4096] = {};
    VersionNumber version;
    if (Tarnvale::System::GetModulePath(program, sizeof program))
        VersionNumber::FileVersionOrInvalid(program, version);
    return version;
}
