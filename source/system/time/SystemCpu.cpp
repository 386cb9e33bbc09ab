// The processor's identification through CPUID, and its clock measured against the tick counter;
// the same on every operating system.
#include "system/time/System.h"
#include "system/time/SystemPlatform.h"
#include "system/time/Time.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Selects the CPUID versions below; on other processors the fallbacks at the end are built.
#define TARNVALE_X86 1
#endif

namespace Tarnvale::SystemPlatform {

#if TARNVALE_X86

CpuInfo DetectCpu()
{
    CpuInfo info;
    unsigned a, b, c, d;
    // Gives the highest basic leaf, or 0 when the processor has no CPUID. Both limits are needed
    // first, because a leaf above its limit returns meaningless registers.
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    unsigned maxExtended = __get_cpuid_max(0x80000000, nullptr);
    if (maxLeaf == 0 || maxExtended <= 0x80000000)
        return info;
    char vendor[13];
    __cpuid(0, a, b, c, d);
    // EDX comes before ECX here: the vendor's twelve letters are spread over the registers in that
    // order.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    __cpuid(1, a, b, c, d);
    // Kept apart because the next CPUID call overwrites `d`, while the SSE2 bit is tested only
    // after the vendor is known.
    uint32_t leaf1Edx = d;
    if (leaf1Edx & (1u << 4))
        info.features |= System::kCpuTimeStampCounter;
    if (leaf1Edx & (1u << 23))
        info.features |= System::kCpuMmx;
    if (leaf1Edx & (1u << 25))
        info.features |= System::kCpuSse;
    __cpuid(0x80000001, a, b, c, d);
    if (d & (1u << 31))
        info.features |= System::kCpu3DNow;
    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        info.vendor = System::kCpuVendorIntel;
        if (leaf1Edx & (1u << 26))
            info.features |= System::kCpuSse2;
        if (maxLeaf >= 4) {
            __cpuid_count(4, 0, a, b, c, d);
            // The field holds the count less one: 3 means 4 per package, and 0 keeps the default
            // of 1 without the feature bit.
            if (uint32_t cores = a >> 26) {
                info.features |= System::kCpuMultipleLogicalPerPackage;
                info.logicalPerPackage = cores + 1;
            }
        }
    } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        info.vendor = System::kCpuVendorAmd;
        if (leaf1Edx & (1u << 26))
            info.features |= System::kCpuSse2;
        if (maxExtended >= 0x80000008) {
            __cpuid(0x80000008, a, b, c, d);
            // Same rule as for leaf 4, but the count less one is in the low byte of ECX: 0x0F
            // gives 16.
            if (uint32_t cores = c & 0xFF) {
                info.features |= System::kCpuMultipleLogicalPerPackage;
                info.logicalPerPackage = cores + 1;
            }
        }
    }
    return info;
}

// Counts time-stamp ticks over 100 ms of the tick counter.
uint64_t MeasureCpuFrequency()
{
    uint64_t start = Time::GetTickMilliseconds();
    uint64_t begin;
    // Waits for a fresh tick, so that up to a whole tick of error is not added at the start.
    while ((begin = Time::GetTickMilliseconds()) == start) {
    }
    uint64_t counterStart = __rdtsc();
    uint64_t end;
    while ((end = Time::GetTickMilliseconds()) - begin < 100) {
    }
    uint64_t counterEnd = __rdtsc();
    // Multiplying before dividing keeps the precision: 250000000 ticks in 100 ms give 2500000000
    // Hz. The measured span is the divisor, so a late wake-up does not distort the result.
    return (counterEnd - counterStart) * 1000 / (end - begin);
}

#else

// Without CPUID there are no feature bits, and every online processor counts as one package's.
CpuInfo DetectCpu()
{
    // Features and vendor stay 0, which callers see as an unknown vendor.
    CpuInfo info;
    info.logicalPerPackage = System::GetProcessorCount();
    return info;
}

uint64_t MeasureCpuFrequency()
{
    // 0 tells the caller that no clock could be measured.
    return 0;
}

#endif

} // namespace Tarnvale::SystemPlatform
