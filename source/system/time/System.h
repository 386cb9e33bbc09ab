// System information: program and system folders, the computer name, processors, memory and a
// random number.
//
// Folders are returned in the program's Windows form ("X:\..."); outputs are NUL-terminated when
// written and left as they are when a call fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnvale::System {

// Processor feature bits of `GetCpuFeatures`.
enum CpuFeature : uint32_t {
    kCpuTimeStampCounter = 0x1,
    kCpuMmx = 0x2,
    kCpuSse = 0x4,
    kCpu3DNow = 0x8,
    kCpuSse2 = 0x10,
    kCpuMultipleLogicalPerPackage = 0x40,
};

// The program file's full path. False when it does not fit `capacity` (or capacity is 0).
bool GetModulePath(char* out, size_t capacity);
// The program file's folder with its trailing separator. False when it cannot be had or does not fit.
bool GetBaseDirectory(char* out, size_t capacity);
// The user's temporary folder with its trailing separator, into 260 bytes.
bool GetTempDirectory(char* out);
// The folder for data shared by all users. False when the folder cannot be had, when it does not fit,
// and, as on the system this program was made for, when `capacity` exceeds 522 bytes.
bool GetCommonAppDataDirectory(char* out, size_t capacity);
// The computer's name into 256 bytes, or "<unknown>".
void GetComputerName(char* out);

// Processors the system runs this program on, at least 1.
uint32_t GetProcessorCount();
// Detected once; see `CpuFeature`.
uint32_t GetCpuFeatures();
// Processor vendors of `GetCpuVendor`.
enum CpuVendor : uint32_t {
    kCpuVendorOther = 0,
    kCpuVendorIntel = 1,
    kCpuVendorAmd = 2,
};
// The vendor found by the same detection as `GetCpuFeatures`.
uint32_t GetCpuVendor();
// Logical processors of one package, at least 1 and at most `GetProcessorCount`: what sizes the
// parallel jobs of the archive library.
uint32_t GetLogicalProcessorsPerPackage();
// Replaces the detected `GetLogicalProcessorsPerPackage` (0 restores detection). For tests.
void OverrideLogicalProcessorsPerPackage(uint32_t count);
// The processor clock in Hz, measured or looked up once; 0 when it cannot be had.
uint64_t GetCpuFrequency();

// Fills `out` with `size` bytes from the system's unpredictable random source, for names that
// others must not guess. False when the source fails.
bool GetRandomBytes(void* out, size_t size);

// A 32-bit number from the process-wide generator x = x * 1103515245 + 12345, seeded from the tick
// counter on first use: the upper 16 bits of one step, then those of the next.
uint32_t Random();

} // namespace Tarnvale::System

namespace Tarnvale::Memory {

// Total physical memory in bytes.
uint64_t GetTotalPhysical();

} // namespace Tarnvale::Memory
