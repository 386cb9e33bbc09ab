// The operating-system side of the system information. Internal to source/system/time.
#pragma once

#include <cstdint>

namespace Tarnvale::SystemPlatform {

struct CpuInfo {
    uint32_t features = 0;
    uint32_t logicalPerPackage = 1;
    uint32_t vendor = 0; // 0 other, 1 Intel, 2 AMD
};

// One answer of the processor's identification instruction (CPUID).
struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
// Answers a leaf (and sub-leaf) of CPUID; false when the processor cannot be asked.
using CpuidSource = bool (*)(uint32_t leaf, uint32_t subleaf, CpuidRegisters* out);

// The feature bits, the logical processors per package and the vendor by the rules of the leaves
// 0, 1, 4, 0x80000000, 0x80000001 and 0x80000008 (portable; tests give their own source).
CpuInfo DecodeCpu(CpuidSource cpuid);

// Reads the processor's identification; called once.
CpuInfo DetectCpu();
// The processor clock in Hz (looked up, else measured for 100 ms); 0 when neither works.
uint64_t FindCpuFrequency();
// The clock in Hz that a line of the kernel's processor list names ("cpu MHz : 2445.412"), or 0 when
// the line names none (portable; tests give their own lines).
uint64_t ClockOfCpuInfoLine(const char* line);
// Time-stamp ticks per second measured over 100 ms; 0 without a time-stamp counter.
uint64_t MeasureCpuFrequency();

} // namespace Tarnvale::SystemPlatform
