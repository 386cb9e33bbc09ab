// The drive table: which host folder stands for each drive letter of the program's Windows-form paths.
//
// On a host whose own paths are not in Windows form, everything above the file stack still sees "C:\..."
// paths. By default "Z:" is the host root "/" and "C:" a per-user data folder of the program
// ($XDG_DATA_HOME or ~/.local/share, then "Tarnvale/drive_c", created on first use); the environment
// variable TARNVALE_DRIVE_<letter> maps a letter to a host folder (an empty value unmaps it).
// Host paths that enter the program (its own location, the working and temporary folders, command-line
// paths) are converted once, at that edge, with FromHost.
#pragma once

#include <cstddef>

namespace Tarnvale::DriveMap {

// Maps `letter` to an absolute host folder, or unmaps it with a null or empty folder. False for a
// relative folder or a character that is not a drive letter. Set the table during start-up (tests:
// before the first file request), not while other threads use files.
bool SetRoot(char letter, const char* hostFolder);

// Copies the host folder of `letter` (no trailing "/" except for "/" itself); false when unmapped or
// when it does not fit.
bool GetRoot(char letter, char* out, size_t capacity);

// The program's form of a host path: an absolute host path becomes "X:\..." by the drive whose folder is
// the longest that contains it; a relative one keeps its meaning with "\" separators. False when no
// drive contains the path, a name holds a "\" (no Windows form can name it), or `capacity` is too small.
bool FromHost(const char* hostPath, char* out, size_t capacity);

// A path relative to the process's current folder as the user typed it (not in Windows form) made
// the program's form of that folder's file, as a shell resolves it; false for any other path, and on
// a host whose paths are in Windows form already (the program's working folder resolves it there).
bool FromCurrentFolder(const char* relativePath, char* out, size_t capacity);

// The host path of a full Windows form ("C:\a\b"), spelled exactly as given; false for an unmapped
// drive, a share or a result that does not fit.
bool ToHost(const char* fullPath, char* out, size_t capacity);

// Back to the defaults and the environment (tests).
void Reset();

} // namespace Tarnvale::DriveMap
