// Switching streaming on and off: the file manifest, storage, the background downloads and the
// streaming file stack.
#pragma once

#include "system/streaming/Downloads.h"
#include "system/streaming/FileStack_Streaming.h"

namespace Tarnvale {

// Reads the manifest (a path, relative names in it then being relative to its folder or to the data
// path, or an "http://" URL; null reads none), starts storage (with the index at `indexPath` when
// given, else per-file ".part" files), the background downloads, and pushes the streaming file stack.
// True at once while streaming is active. Every argument but the manifest may be null. Failures are
// recorded in the thread's error records (domain 20).
bool InitializeStreaming(const char* manifest, const char* indexPath, const char* partNameInfix, const char* dataPath,
                         bool indexRequired);

} // namespace Tarnvale
