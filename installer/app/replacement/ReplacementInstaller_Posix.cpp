// ReplacementInstaller_Posix.cpp - the running program's version on POSIX: an ELF file has no version
// resource, so the build's version (set in CMake) stands for it.
#include "app/replacement/ReplacementInstaller.h"

VersionNumber GetOwnVersion()
{
    return VersionNumber::Parse(TARNVALE_UPDATER_VERSION);
}
