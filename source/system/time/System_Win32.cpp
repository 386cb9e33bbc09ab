// System information on Windows: the program's module, the system folders, the computer's name,
// processors and memory; the processor clock from powrprof.dll, loaded on demand.
#include "system/time/System.h"

#include "system/string/String.h"
#include "system/string/WideText.h"
#include "system/time/SystemPlatform.h"
#include "system/time/Time.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shlobj.h>
#undef GetComputerName // the system's macro would rename our own function

#include <cstring>
#include <vector>


namespace Tarnvale {

namespace {

// A wide answer of the system into `out`; false when it does not fit.
bool FromWide(const wchar_t* wide, char* out, size_t capacity)
{
    char text[1024];
    return WideText::ToUtf8(wide, text, sizeof text) && String::CopyIfFits(out, capacity, text);
}

} // namespace

bool System::GetModulePath(char* out, size_t capacity)
{
    if (capacity < 1)
        return false;
    wchar_t path[1024];
    DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    return length > 0 && length < 1024 && FromWide(path, out, capacity);
}

bool System::GetTempDirectory(char* out)
{
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return length > 0 && length <= MAX_PATH && FromWide(path, out, 260);
}

bool System::GetCommonAppDataDirectory(char* out, size_t capacity)
{
    if (capacity > 522)
        return false;
    wchar_t path[MAX_PATH];
    return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)) &&
           FromWide(path, out, capacity);
}

bool System::GetRandomBytes(void* out, size_t size)
{
    // The system's generator (RtlGenRandom, exported by advapi32 as SystemFunction036).
    using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
    static const auto generate = reinterpret_cast<GenRandom>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"advapi32.dll"), "SystemFunction036")));
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        ULONG piece = static_cast<ULONG>(size < 0x10000000 ? size : 0x10000000);
        if (generate == nullptr || !generate(bytes, piece))
            return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}

void System::GetComputerName(char* out)
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length) || length == 0 || !FromWide(name, out, 256))
        std::strcpy(out, "<unknown>");
}

uint32_t System::GetProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors >= 1 ? info.dwNumberOfProcessors : 1;
}

uint64_t Memory::GetTotalPhysical()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

namespace SystemPlatform {


namespace {

// One processor's record of CallNtPowerInformation(ProcessorInformation).
struct ProcessorPowerInformation {
    ULONG number;
    ULONG maxMhz;
    ULONG currentMhz;
    ULONG mhzLimit;
    ULONG maxIdleState;
    ULONG currentIdleState;
};

constexpr int kProcessorInformation = 11;

// The highest clock the power manager reports for the first processor, in Hz; 0 when it reports none.
uint64_t LookUpCpuFrequency()
{
    HMODULE library = LoadLibraryW(L"powrprof.dll");
    if (library == nullptr)
        return 0;
    using CallNtPowerInformation = LONG(WINAPI*)(int, void*, ULONG, void*, ULONG);
    auto call = reinterpret_cast<CallNtPowerInformation>(
        reinterpret_cast<void*>(GetProcAddress(library, "CallNtPowerInformation")));
    uint64_t hertz = 0;
    if (call != nullptr) {
        std::vector<ProcessorPowerInformation> records(System::GetProcessorCount());
        ULONG size = static_cast<ULONG>(records.size() * sizeof(ProcessorPowerInformation));
        if (call(kProcessorInformation, nullptr, 0, records.data(), size) == 0)
            hertz = uint64_t{records[0].maxMhz} * 1000000;
    }
    FreeLibrary(library);
    return hertz;
}

} // namespace

uint64_t FindCpuFrequency()
{
    uint64_t hertz = LookUpCpuFrequency();
    return hertz != 0 ? hertz : MeasureCpuFrequency();
}

} // namespace SystemPlatform

} // namespace Tarnvale
