// The operating-system side of the system information. Internal to source/system/time.
#pragma once

#include <cstdint>

namespace Tarnvale::SystemPlatform {

struct CpuInfo {
    uint32_t features = 0;
    uint32_t logicalPerPackage = 1;
    uint32_t vendor = 0; // 0 other, 1 Intel, 2 AMD
};

// Reads the processor's identification; called once.
CpuInfo DetectCpu();
// The processor clock in Hz counted over 100 ms of the tick counter; 0 without a time-stamp counter
// (SystemCpu.cpp).
uint64_t MeasureCpuFrequency();
// The processor clock in Hz (looked up, else measured for 100 ms); 0 when neither works.
uint64_t FindCpuFrequency();

} // namespace Tarnvale::SystemPlatform
