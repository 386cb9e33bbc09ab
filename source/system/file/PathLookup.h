// Case-insensitive resolution of Windows-form paths to host paths, for hosts whose file systems tell
// upper from lower case.
#pragma once

#include <cstddef>

namespace Tarnvale::PathLookup {

constexpr size_t kHostPathCapacity = 4096;

// The host path of a full Windows form (see WindowsPath::MakeFull). Each component that does not exist
// with the exact spelling is looked up ignoring ASCII case in its folder: the exact name wins, else the
// lowest of the matching names in byte order. From the first component that exists in no spelling on,
// the components stay as given, so new names are created as written. False for an unmapped drive, a
// share, or a path longer than kHostPathCapacity.
bool Resolve(const char* fullPath, char* host, size_t capacity = kHostPathCapacity);

// What a change left at its path, when the caller knows it for certain.
enum class Entry { kUnknown, kPresent, kGone };

// Every change this process makes to a folder's names calls it: the folder's listing, when one is
// kept, takes the name as it now is (present or gone: `now`, else looked up) and the folder's new
// stamp, and what is known of `hostPath` as a folder is forgotten. A change another process made to
// the folder in the moment between this change and its call is then not seen until the folder
// changes again.
void Invalidate(const char* hostPath, Entry now = Entry::kUnknown);
// Both names of a move (the source looked up, the target as `toNow`), as two calls of Invalidate;
// a folder that holds both is looked at once.
void InvalidateMove(const char* from, const char* to, Entry toNow);

// Forgets everything.
void Clear();

} // namespace Tarnvale::PathLookup
