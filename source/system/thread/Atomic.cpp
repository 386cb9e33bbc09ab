// Once-only initialisation over an interlocked counter.
#include "system/thread/Atomic.h"

#include "system/thread/Thread.h"

namespace Tarnvale {

void CallOnce(OnceFlag* flag, void (*function)(void*), void* argument)
{
    if (flag->done.load(std::memory_order_acquire))
        return;
    // Only the caller that raises the counter from 0 to 1 runs it; a second gets 2 and waits
    // below.
    if (AtomicIncrement(&flag->counter) == 1) {
        function(argument);
        // Release pairs with the acquire loads, so whoever sees done set also sees what function
        // wrote.
        flag->done.store(1, std::memory_order_release);
        return;
    }
    while (!flag->done.load(std::memory_order_acquire))
        Thread::Sleep(1);
}

} // namespace Tarnvale
