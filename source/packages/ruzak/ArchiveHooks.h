// What the archive library asks of the streaming store, which lives above it and registers its
// answers when streaming is switched on. Without streaming the answers are "not streamed".
#pragma once

namespace Tarnvale::Ruzak::ArchiveHooks {

// Replaces, in place, the path of a file that the streaming storage keeps by the path of its partial
// storage file (at most 260 bytes with the NUL); other paths stay as they are.
using RedirectToPartFileFunction = void (*)(char* path);

// Registers the streaming store's function; null takes it away again. Set while no archive is read.
void SetRedirectToPartFile(RedirectToPartFileFunction function);

// The registered function's answer; without one the path is left unchanged.
void RedirectToPartFile(char* path);

} // namespace Tarnvale::Ruzak::ArchiveHooks
