// The streaming store's registered answers to the archive library.
#include "packages/ruzak/ArchiveHooks.h"

#include <atomic>

namespace Tarnvale::Ruzak::ArchiveHooks {

namespace {
std::atomic<RedirectToPartFileFunction> g_redirect{nullptr};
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

} // namespace Tarnvale::Ruzak::ArchiveHooks
