// A scratch drive for the streaming fuzz targets: drive C: mapped to a fresh host folder, emptied
// between inputs, with "C:\Game" as the working directory.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

namespace FuzzStreaming {

// The host folder of C:, made once per process and removed at exit.
inline const std::string& Scratch()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* folder = [] {
        const char* base = std::getenv("TMPDIR");
        auto* pattern = new std::string(std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                                        "/tarnvale-fuzz-XXXXXX");
        if (mkdtemp(pattern->data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Scratch(), ignored);
        });
        return pattern;
    }();
    return *folder;
}

// Empties the scratch drive and makes "C:\Game" the working directory.
inline void ResetDrive()
{
    std::error_code ignored;
    std::filesystem::remove_all(Scratch() + "/Game", ignored);
    std::filesystem::create_directories(Scratch() + "/Game");
    static const bool mapped = Tarnvale::DriveMap::SetRoot('C', Scratch().c_str());
    if (!mapped)
        std::abort();
    Tarnvale::PathLookup::Clear();
    Tarnvale::File::SetWorkingDirectory("C:\\Game");
}

} // namespace FuzzStreaming
