// The registered answers to the archive library: the streaming store's, the repair's and the message
// receiver.
#include "packages/ruzak/ArchiveHooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Tarnvale::Ruzak::ArchiveHooks {

namespace {
// All four slots are constant-initialized to null, so a static constructor elsewhere can register
// or ask before this file's own initializers would run.
std::atomic<RedirectToPartFileFunction> g_redirect{nullptr};
std::atomic<ForceRedownloadFunction> g_redownload{nullptr};
std::atomic<const RepairFunctions*> g_repair{nullptr};
std::atomic<MessageFunction> g_message{nullptr};
} // namespace

void SetRedirectToPartFile(RedirectToPartFileFunction function)
{
    g_redirect.store(function);
}

void RedirectToPartFile(char* path)
{
    // One load serves both the test and the call, so a concurrent reset to null cannot slip
    // between them.
    if (RedirectToPartFileFunction function = g_redirect.load())
        function(path);
}

void SetForceRedownload(ForceRedownloadFunction function)
{
    g_redownload.store(function);
}

bool ForceRedownload(File* file, uint64_t offset, int32_t length)
{
    ForceRedownloadFunction function = g_redownload.load();
    return function != nullptr && file != nullptr && function(file, offset, length);
}

void SetRepairFunctions(const RepairFunctions* functions)
{
    // Only the pointer is kept, so later calls read the caller's own table.
    g_repair.store(functions);
}

const RepairFunctions* GetRepairFunctions()
{
    return g_repair.load();
}

RepairContext* CreateRepairContext(Archive* archive)
{
    const RepairFunctions* repair = g_repair.load();
    return repair != nullptr ? repair->createContext(archive) : nullptr;
}

void FreeRepairContext(RepairContext* context)
{
    const RepairFunctions* repair = g_repair.load();
    // The archive destructor passes its context even when null; a context is freed only while the
    // table is still registered, so archives must go first.
    if (context != nullptr && repair != nullptr)
        repair->freeContext(context);
}

void SetMessageFunction(MessageFunction function)
{
    g_message.store(function);
}

void Message(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to 1023 characters plus the NUL: one of 1100 loses its last 77,
    // newline included.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The text lives on this stack frame, so a receiver must copy what it keeps.
    if (MessageFunction function = g_message.load())
        function(text);
    else
        std::fputs(text, stderr);
}

} // namespace Tarnvale::Ruzak::ArchiveHooks
