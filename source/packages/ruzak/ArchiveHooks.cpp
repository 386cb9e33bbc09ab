// The registered answers to the archive library: the streaming store's and the message receiver.
#include "packages/ruzak/ArchiveHooks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Tarnvale::Ruzak::ArchiveHooks {

namespace {
std::atomic<RedirectToPartFileFunction> g_redirect{nullptr};
std::atomic<MessageFunction> g_message{nullptr};
}

void SetRedirectToPartFile(RedirectToPartFileFunction function)
{
    g_redirect.store(function);
}

void RedirectToPartFile(char* path)
{
    if (RedirectToPartFileFunction function = g_redirect.load())
        function(path);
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
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (MessageFunction function = g_message.load())
        function(text);
    else
        std::fputs(text, stderr);
}

} // namespace Tarnvale::Ruzak::ArchiveHooks
