// System information that is the same on every platform: the cached processor detection, the folder
// of the program file and the random generator.
#include "system/time/System.h"

#include "system/thread/Atomic.h"
#include "system/time/SystemPlatform.h"
#include "system/time/Time.h"

#include <atomic>
#include <cstring>

namespace Tarnvale::System {

namespace {

OnceFlag g_cpuDetected;
SystemPlatform::CpuInfo g_cpu;
std::atomic<uint32_t> g_logicalOverride{0};
std::atomic<uint64_t> g_cpuFrequency{0};

const SystemPlatform::CpuInfo& Cpu()
{
    CallOnce(&g_cpuDetected, [](void*) { g_cpu = SystemPlatform::DetectCpu(); }, nullptr);
    return g_cpu;
}

OnceFlag g_randomSeeded;
std::atomic<uint32_t> g_randomState{0};

uint32_t Step(uint32_t x)
{
    return x * 1103515245u + 12345u;
}

} // namespace

bool GetBaseDirectory(char* out, size_t capacity)
{
    char path[1024];
    if (!GetModulePath(path, sizeof(path)))
        return false;
    const char* separator = std::strrchr(path, '\\');
    size_t length = separator ? static_cast<size_t>(separator - path) + 1 : 0;
    if (length >= capacity)
        return false;
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

uint32_t GetCpuFeatures()
{
    return Cpu().features;
}

uint32_t GetCpuVendor()
{
    return Cpu().vendor;
}

uint32_t GetLogicalProcessorsPerPackage()
{
    if (uint32_t count = g_logicalOverride.load(std::memory_order_relaxed))
        return count;
    uint32_t count = Cpu().logicalPerPackage;
    uint32_t processors = GetProcessorCount();
    return count < processors ? count : processors;
}

void OverrideLogicalProcessorsPerPackage(uint32_t count)
{
    g_logicalOverride.store(count, std::memory_order_relaxed);
}

uint64_t GetCpuFrequency()
{
    // Filled without a lock: a race only repeats the measurement.
    uint64_t frequency = g_cpuFrequency.load(std::memory_order_relaxed);
    if (!frequency) {
        frequency = SystemPlatform::FindCpuFrequency();
        g_cpuFrequency.store(frequency, std::memory_order_relaxed);
    }
    return frequency;
}

uint32_t Random()
{
    CallOnce(&g_randomSeeded,
             [](void*) { g_randomState.store(static_cast<uint32_t>(Time::GetTickMilliseconds())); }, nullptr);
    uint32_t state = g_randomState.load(std::memory_order_relaxed);
    uint32_t first;
    uint32_t second;
    do {
        first = Step(state);
        second = Step(first);
    } while (!g_randomState.compare_exchange_weak(state, second, std::memory_order_relaxed));
    return (first & 0xFFFF0000u) | (second >> 16);
}

} // namespace Tarnvale::System
