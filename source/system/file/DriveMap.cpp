// The portable part of the drive table: the letter's check, over the twin's table.
#include "system/file/DriveMap.h"

#include "system/file/DriveMapPlatform.h"
#include "system/file/WindowsPath.h"
#include "system/string/String.h"

namespace Tarnvale::DriveMap {

bool GetRoot(char letter, char* out, size_t capacity)
{
    const int index = WindowsPath::DriveIndex(letter);
    std::string root;
    return index >= 0 && RootOf(index, root) && String::CopyIfFits(out, capacity, root.c_str());
}

} // namespace Tarnvale::DriveMap
