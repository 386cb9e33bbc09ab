// What the archive library asks of the layers above it, which register their answers at run time:
// the streaming store (without streaming the answers are "not streamed") and the program that shows
// the library's messages (without one they go to standard error).
#pragma once

namespace Tarnvale::Ruzak::ArchiveHooks {

// Replaces, in place, the path of a file that the streaming storage keeps by the path of its partial
// storage file (at most 260 bytes with the NUL); other paths stay as they are.
using RedirectToPartFileFunction = void (*)(char* path);

// Registers the streaming store's function; null takes it away again. Set while no archive is read.
void SetRedirectToPartFile(RedirectToPartFileFunction function);

// The registered function's answer; without one the path is left unchanged.
void RedirectToPartFile(char* path);

// Receives each message of the library: one line with its "\n". Null takes a registered function
// away again; set while no archive is in use.
using MessageFunction = void (*)(const char* text);
void SetMessageFunction(MessageFunction function);

// Formats one message and hands it to the registered function, else writes it to standard error.
void Message(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Tarnvale::Ruzak::ArchiveHooks
