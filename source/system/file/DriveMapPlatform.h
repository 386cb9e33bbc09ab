// What each drive-table twin (DriveMap_Posix.cpp, DriveMap_Win32.cpp) provides to the portable
// DriveMap.cpp. Internal to source/system/file.
#pragma once

#include <string>

namespace Tarnvale::DriveMap {

// The root of the drive with this index (0 for A:), as GetRoot hands it out; false when the letter is
// not a drive.
bool RootOf(int index, std::string& root);

} // namespace Tarnvale::DriveMap
