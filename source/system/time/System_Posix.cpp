// System information on POSIX: /proc, sysconf, the environment and the processor's CPUID.
//
// Host folders are handed out in the program's Windows form through the drive table. The shared data
// folder is "C:\ProgramData", which the drive table places wherever drive C: lives.
#include "system/time/System.h"

#include "system/file/DriveMap.h"
#include "system/time/SystemPlatform.h"
#include "system/time/Time.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define TARNVALE_X86 1
#endif

namespace Tarnvale {

namespace {

bool CopyIfFits(char* out, size_t capacity, const char* text)
{
    size_t length = std::strlen(text);
    if (length >= capacity)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// The program's form of a host folder, with a trailing separator.
bool FolderFromHost(const char* hostFolder, char* out, size_t capacity)
{
    char mapped[1024];
    if (!DriveMap::FromHost(hostFolder, mapped, sizeof(mapped) - 1))
        return false;
    size_t length = std::strlen(mapped);
    if (length == 0 || mapped[length - 1] != '\\') {
        mapped[length] = '\\';
        mapped[length + 1] = '\0';
    }
    return CopyIfFits(out, capacity, mapped);
}

} // namespace

bool System::GetModulePath(char* out, size_t capacity)
{
    if (capacity < 1)
        return false;
    char host[4096];
    ssize_t length = readlink("/proc/self/exe", host, sizeof(host) - 1);
    if (length <= 0)
        return false;
    host[length] = '\0';
    char mapped[1024];
    return DriveMap::FromHost(host, mapped, sizeof(mapped)) && CopyIfFits(out, capacity, mapped);
}

bool System::GetTempDirectory(char* out)
{
    const char* host = std::getenv("TMPDIR");
    if (!host || host[0] != '/')
        host = "/tmp";
    return FolderFromHost(host, out, 260);
}

bool System::GetCommonAppDataDirectory(char* out, size_t capacity)
{
    if (capacity > 522)
        return false;
    return CopyIfFits(out, capacity, "C:\\ProgramData");
}

void System::GetComputerName(char* out)
{
    char name[256];
    if (gethostname(name, sizeof(name)) != 0 || name[0] == '\0')
        std::strcpy(name, "<unknown>");
    name[sizeof(name) - 1] = '\0';
    std::strcpy(out, name);
}

uint32_t System::GetProcessorCount()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count >= 1 ? static_cast<uint32_t>(count) : 1;
}

uint64_t Memory::GetTotalPhysical()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

namespace SystemPlatform {

#if TARNVALE_X86

CpuInfo DetectCpu()
{
    CpuInfo info;
    unsigned a, b, c, d;
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    unsigned maxExtended = __get_cpuid_max(0x80000000, nullptr);
    if (maxLeaf == 0 || maxExtended <= 0x80000000)
        return info;
    char vendor[13];
    __cpuid(0, a, b, c, d);
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    __cpuid(1, a, b, c, d);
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
            if (uint32_t cores = c & 0xFF) {
                info.features |= System::kCpuMultipleLogicalPerPackage;
                info.logicalPerPackage = cores + 1;
            }
        }
    }
    return info;
}

namespace {

// Counts time-stamp ticks over 100 ms of the tick counter.
uint64_t MeasureCpuFrequency()
{
    uint64_t start = Time::GetTickMilliseconds();
    uint64_t begin;
    while ((begin = Time::GetTickMilliseconds()) == start) {
    }
    uint64_t counterStart = __rdtsc();
    uint64_t end;
    while ((end = Time::GetTickMilliseconds()) - begin < 100) {
    }
    uint64_t counterEnd = __rdtsc();
    return (counterEnd - counterStart) * 1000 / (end - begin);
}

} // namespace

#else

// Without CPUID there are no feature bits, and every online processor counts as one package's.
CpuInfo DetectCpu()
{
    CpuInfo info;
    info.logicalPerPackage = System::GetProcessorCount();
    return info;
}

namespace {
uint64_t MeasureCpuFrequency()
{
    return 0;
}
} // namespace

#endif

uint64_t FindCpuFrequency()
{
    // The system's own figure of the highest clock, in kHz, where it offers one.
    if (FILE* file = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
        unsigned long long kilohertz = 0;
        bool read = std::fscanf(file, "%llu", &kilohertz) == 1;
        std::fclose(file);
        if (read && kilohertz)
            return static_cast<uint64_t>(kilohertz) * 1000;
    }
    return MeasureCpuFrequency();
}

} // namespace SystemPlatform

} // namespace Tarnvale
