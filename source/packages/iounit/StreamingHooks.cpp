// The streaming store's hooks, empty until it registers.
#include "packages/iounit/StreamingHooks.h"

#include <atomic>

namespace Tarnvale::StreamingHooks {

namespace {

std::atomic<CanReadDirectFunction> g_canReadDirect{nullptr};

} // namespace

void SetCanReadDirect(CanReadDirectFunction function)
{
    g_canReadDirect.store(function, std::memory_order_release);
}

bool CanReadDirect(const char* path)
{
    CanReadDirectFunction function = g_canReadDirect.load(std::memory_order_acquire);
    return function != nullptr && path != nullptr && function(path);
}

} // namespace Tarnvale::StreamingHooks
