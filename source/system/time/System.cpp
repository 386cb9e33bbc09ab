// System information that is the same on every platform: the cached processor detection, the folder
// of the program file and the random generator.
#include "system/time/System.h"

#include "system/thread/Atomic.h"
#include "system/time/SystemPlatform.h"
#include "system/time/Time.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// When this is not defined, the #if TARNVALE_X86 below reads it as 0 and the versions without
// CPUID are built.
#define TARNVALE_X86 1
#endif

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace Tarnvale::System {

namespace {

// Guards the one write of g_cpu; later readers need no lock because the value no longer changes.
OnceFlag g_cpuDetected;
SystemPlatform::CpuInfo g_cpu;
// 0 means no override, so a count of 0 cannot itself be forced.
std::atomic<uint32_t> g_logicalOverride{0};
// 0 means not known yet; a search that ends in 0 is therefore repeated on the next call.
std::atomic<uint64_t> g_cpuFrequency{0};
// Held while the override is replaced and while it is copied out, since assigning a string may
// free the text another thread is reading.
std::mutex g_baseLock;
std::string g_baseOverride;

const SystemPlatform::CpuInfo& Cpu()
{
    CallOnce(&g_cpuDetected, [](void*) { g_cpu = SystemPlatform::DetectCpu(); }, nullptr);
    return g_cpu;
}

OnceFlag g_randomSeeded;
std::atomic<uint32_t> g_randomState{0};

// Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
uint32_t Step(uint32_t x)
{
    return x * 1103515245u + 12345u;
}

} // namespace

} // namespace Tarnvale::System

namespace Tarnvale::SystemPlatform {

CpuInfo DecodeCpu(CpuidSource cpuid)
{
    CpuInfo info;
    CpuidRegisters vendorLeaf, extended, leaf1, leaf81;
    // Leaves 0 and 0x80000000 report the highest leaf of their ranges, so they are asked before
    // the others. If any of these answers is missing, the result keeps its defaults: no features,
    // one logical processor, vendor 0.
    if (!cpuid(0, 0, &vendorLeaf) || !cpuid(0x80000000, 0, &extended) || vendorLeaf.eax == 0 ||
        extended.eax <= 0x80000000 || !cpuid(1, 0, &leaf1) || !cpuid(0x80000001, 0, &leaf81))
        return info;
    char vendor[13];
    // The vendor text lies in EBX, EDX, ECX, in that order: "Genu", "ineI", "ntel".
    std::memcpy(vendor, &vendorLeaf.ebx, 4);
    std::memcpy(vendor + 4, &vendorLeaf.edx, 4);
    std::memcpy(vendor + 8, &vendorLeaf.ecx, 4);
    vendor[12] = '\0';
    if (leaf1.edx & (1u << 4))
        info.features |= System::kCpuTimeStampCounter;
    if (leaf1.edx & (1u << 23))
        info.features |= System::kCpuMmx;
    if (leaf1.edx & (1u << 25))
        info.features |= System::kCpuSse;
    if (leaf81.edx & (1u << 31))
        info.features |= System::kCpu3DNow;
    // Only the two known vendors tell SSE2 and their cores per package, each in its own leaf.
    uint32_t cores = 0;
    CpuidRegisters leaf;
    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        info.vendor = System::kCpuVendorIntel;
        // The top six bits hold the highest core number, one less than the count: EAX 0x1C000000
        // gives 7, so 8 per package. Zero leaves the default of 1 and the feature bit unset.
        if (vendorLeaf.eax >= 4 && cpuid(4, 0, &leaf))
            cores = leaf.eax >> 26;
    } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        info.vendor = System::kCpuVendorAmd;
        if (extended.eax >= 0x80000008 && cpuid(0x80000008, 0, &leaf))
            cores = leaf.ecx & 0xFF;
    } else {
        return info;
    }
    if (leaf1.edx & (1u << 26))
        info.features |= System::kCpuSse2;
    if (cores != 0) {
        info.features |= System::kCpuMultipleLogicalPerPackage;
        info.logicalPerPackage = cores + 1;
    }
    return info;
}

uint64_t ClockOfCpuInfoLine(const char* line)
{
    static constexpr char kKey[] = "cpu MHz";
    if (std::strncmp(line, kKey, sizeof kKey - 1) != 0)
        return 0;
    const char* at = line + sizeof kKey - 1;
    while (*at == ' ' || *at == '\t')
        ++at;
    // At the end of the line this reads the terminator and returns, so the pointer never moves on
    // past it.
    if (*at++ != ':')
        return 0;
    while (*at == ' ' || *at == '\t')
        ++at;
    // Whole MHz, then up to six decimals: the clock in Hz without the C library's locale or rounding.
    uint64_t hertz = 0;
    const char* digits = at;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (hertz >= 10000000) // no clock of ten million MHz or more
            return 0;
        hertz = hertz * 10 + uint64_t(*at - '0');
    }
    // At least one digit must stand before the point; ".5" gives 0.
    if (at == digits)
        return 0;
    uint64_t scale = 1000000;
    // At most eight digits get this far, so the product fits easily in 64 bits.
    hertz *= scale;
    // The scale falls tenfold with each decimal: "2445.412" gives 2445000000 + 400000 + 10000 +
    // 2000 = 2445412000. It reaches 1 after six decimals, and further digits are ignored.
    if (*at == '.')
        for (++at; *at >= '0' && *at <= '9' && scale > 1; ++at)
            hertz += uint64_t(*at - '0') * (scale /= 10);
    return hertz;
}

// The processor's identification and its measured clock: CPUID and the time-stamp counter.
#if TARNVALE_X86

namespace {

bool ReadCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters* out)
{
    unsigned a, b, c, d;
    // The call fails for a leaf above the processor's highest, and `out` then stays as it was.
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d))
        return false;
    *out = CpuidRegisters{a, b, c, d};
    return true;
}

} // namespace

CpuInfo DetectCpu()
{
    return DecodeCpu(ReadCpuid);
}

// Counts time-stamp ticks over 100 ms of the tick counter.
uint64_t MeasureCpuFrequency()
{
    uint64_t start = Time::GetTickMilliseconds();
    uint64_t begin;
    // Spins until the tick changes, so the interval starts at the edge of a tick and not somewhere
    // inside it.
    while ((begin = Time::GetTickMilliseconds()) == start) {
    }
    uint64_t counterStart = __rdtsc();
    uint64_t end;
    while ((end = Time::GetTickMilliseconds()) - begin < 100) {
    }
    uint64_t counterEnd = __rdtsc();
    // Divides by the time that really passed, which may exceed 100 ms when the thread was held up:
    // 300000000 ticks in 120 ms give 2500000000 Hz.
    return (counterEnd - counterStart) * 1000 / (end - begin);
}

#else

// Without CPUID there are no feature bits, and every online processor counts as one package's.
CpuInfo DetectCpu()
{
    CpuInfo info;
    info.logicalPerPackage = System::GetProcessorCount();
    return info;
}

uint64_t MeasureCpuFrequency()
{
    return 0;
}

#endif

} // namespace Tarnvale::SystemPlatform

namespace Tarnvale::System {

void OverrideBaseDirectory(const char* folder)
{
    std::lock_guard guard(g_baseLock);
    // Null and the empty string both remove the override.
    g_baseOverride = folder != nullptr ? folder : "";
}

bool GetBaseDirectory(char* out, size_t capacity)
{
    {
        std::lock_guard guard(g_baseLock);
        if (!g_baseOverride.empty()) {
            // The override is returned as it was given, with no separator added. Its length must
            // stay below the capacity to leave room for the NUL.
            if (g_baseOverride.size() >= capacity)
                return false;
            std::memcpy(out, g_baseOverride.c_str(), g_baseOverride.size() + 1);
            return true;
        }
    }
    char path[1024];
    if (!GetModulePath(path, sizeof(path)))
        return false;
    const char* separator = std::strrchr(path, '\\');
    // The separator is kept: "C:\app\tool.exe" has its last one at index 6, so 7 characters,
    // "C:\app\", are copied. A path without one gives an empty folder.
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
    // An override is returned unchanged, even above the number of processors; only the detected
    // count is limited.
    if (uint32_t count = g_logicalOverride.load(std::memory_order_relaxed))
        return count;
    uint32_t count = Cpu().logicalPerPackage;
    uint32_t processors = GetProcessorCount();
    // A package may report more than the program can run on: 16 detected with 4 online gives 4.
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
    // The seed must be in place before the first load, or two early callers could start from
    // different states.
    CallOnce(&g_randomSeeded,
             [](void*) { g_randomState.store(static_cast<uint32_t>(Time::GetTickMilliseconds())); }, nullptr);
    uint32_t state = g_randomState.load(std::memory_order_relaxed);
    uint32_t first;
    uint32_t second;
    // Both steps are published in one exchange, so no two callers share a step. A failed exchange
    // reloads `state`, and both steps are computed again from it.
    do {
        first = Step(state);
        second = Step(first);
    } while (!g_randomState.compare_exchange_weak(state, second, std::memory_order_relaxed));
    // From state 0 the steps are 0x00003039 and 0xD3DC167E, so the result is 0x0000D3DC.
    return (first & 0xFFFF0000u) | (second >> 16);
}

} // namespace Tarnvale::System
