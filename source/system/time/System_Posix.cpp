// System information on POSIX: /proc, sysconf, the environment and the processor's CPUID.
//
// Host folders are handed out in the program's Windows form through the drive table. The shared data
// folder is "C:\ProgramData", which the drive table places wherever drive C: lives.
#include "system/time/System.h"

#include "system/file/DriveMap.h"
#include "system/string/String.h"
#include "system/time/SystemPlatform.h"
#include "system/time/Time.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace Tarnvale {

namespace {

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
    return String::CopyIfFits(out, capacity, mapped);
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
    return DriveMap::FromHost(host, mapped, sizeof(mapped)) && String::CopyIfFits(out, capacity, mapped);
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
    return String::CopyIfFits(out, capacity, "C:\\ProgramData");
}

bool System::GetRandomBytes(void* out, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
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
    // Without a frequency driver (a virtual machine, a container) the kernel still names the clock it
    // measured at boot; the measurement here would hold a processor for 100 ms.
    if (FILE* file = std::fopen("/proc/cpuinfo", "r")) {
        char line[256];
        uint64_t hertz = 0;
        while (hertz == 0 && std::fgets(line, sizeof line, file) != nullptr)
            hertz = ClockOfCpuInfoLine(line);
        std::fclose(file);
        if (hertz != 0)
            return hertz;
    }
    return MeasureCpuFrequency();
}

} // namespace SystemPlatform

} // namespace Tarnvale
