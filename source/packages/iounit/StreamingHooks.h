// The questions that the file unit asks of the streaming store, which lives above this library and
// registers its answers when streaming is switched on.
//
// The second thing the file unit consults while the archive library retries a failed read, the
// thread's retry flag, is the per-thread flag of system/thread/ThreadLocalStorage.h.
#pragma once

namespace Tarnvale::StreamingHooks {

// Whether a streamed file may be read straight from disk: the path names a file that the streaming
// store serves and that is already complete on disk. Must not change anything; may be called from
// any thread.
using CanReadDirectFunction = bool (*)(const char* path);

// Registers the streaming store's answer; null takes it away again. Set while no unit reads.
void SetCanReadDirect(CanReadDirectFunction function);

// The registered answer; false without streaming (nothing registered) and for a null path.
bool CanReadDirect(const char* path);

} // namespace Tarnvale::StreamingHooks
