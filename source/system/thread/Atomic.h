// Interlocked counters and once-only initialisation.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnvale {

// A signed 32-bit word changed only with interlocked operations.
using AtomicCounter = std::atomic<int32_t>;

// Both return the new value.
inline int32_t AtomicIncrement(AtomicCounter* counter)
{
    return counter->fetch_add(1, std::memory_order_acq_rel) + 1;
}

inline int32_t AtomicDecrement(AtomicCounter* counter)
{
    return counter->fetch_sub(1, std::memory_order_acq_rel) - 1;
}

// Tells the processor that the thread spins waiting for another one.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Zero-initialised state of a once-only call; a static `OnceFlag` needs no set-up.
struct OnceFlag {
    std::atomic<uint8_t> done{0};
    AtomicCounter counter{0};
};

// Runs function(argument) exactly once per flag. The first caller runs it; every other caller returns
// only after it has finished, sleeping 1 ms at a time until then.
void CallOnce(OnceFlag* flag, void (*function)(void*), void* argument);

} // namespace Tarnvale
