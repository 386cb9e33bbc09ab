// System information: processors, memory, names, folders and the random generator.
#include "system/time/System.h"
#include "system/time/SystemPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

using namespace Tarnvale;

// Checks the system queries in two ways. Processor decoding and clock parsing get invented input,
// so their results are known exactly; queries about the real machine are held to limits, to
// agreement with each other or to what /proc/cpuinfo says. FakeCpuid stands in for the processor
// and reads its answers from the record that g_cpu points to. Tests that change process-wide
// state, such as TMPDIR or the processor override, put it back at the end.
TEST(System, ProcessorCountsAreConsistent)
{
    uint32_t processors = System::GetProcessorCount();
    EXPECT_GE(processors, 1u);
    uint32_t perPackage = System::GetLogicalProcessorsPerPackage();
    EXPECT_GE(perPackage, 1u);
    EXPECT_LE(perPackage, processors);
}

namespace {

// A processor described by the leaves that the detection reads.
struct FakeCpu {
    const char* vendor;
    uint32_t maxLeaf, maxExtended;
    // Each field is the register value that FakeCpuid returns for the leaf in its name.
    uint32_t leaf1Edx, leaf4Eax, extended1Edx, extended8Ecx;
};
// The query callback has no context argument, so the processor being described is passed through
// this global.
const FakeCpu* g_cpu = nullptr;

bool FakeCpuid(uint32_t leaf, uint32_t, SystemPlatform::CpuidRegisters* out)
{
    const FakeCpu& cpu = *g_cpu;
    *out = {};
    switch (leaf) {
    case 0:
        out->eax = cpu.maxLeaf;
        // The vendor text is spread over EBX, EDX and ECX in that order: "Genu", "ineI", "ntel".
        std::memcpy(&out->ebx, cpu.vendor, 4);
        std::memcpy(&out->edx, cpu.vendor + 4, 4);
        std::memcpy(&out->ecx, cpu.vendor + 8, 4);
        return true;
    case 1: out->edx = cpu.leaf1Edx; return true;
    case 4: out->eax = cpu.leaf4Eax; return true;
    case 0x80000000: out->eax = cpu.maxExtended; return true;
    case 0x80000001: out->edx = cpu.extended1Edx; return true;
    case 0x80000008: out->ecx = cpu.extended8Ecx; return true;
    // Other leaves fail, with the registers already zeroed above.
    default: return false;
    }
}

} // namespace

TEST(System, ProcessorFeaturesFollowTheIdentificationLeaves)
{
    constexpr uint32_t kTsc = 1u << 4, kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, k3DNow = 1u << 31;
    const struct {
        const char* what;
        FakeCpu cpu;
        // The expected feature bits are 0x1 for the time stamp counter, 0x2 MMX, 0x4 SSE, 0x8
        // 3DNow!, 0x10 SSE2 and 0x40 for more than one logical processor. Intel's count is the top
        // six bits of leaf 4 EAX plus one: 3u << 26 gives 4, and 0x3FFFFFF leaves those bits clear
        // and gives 1. AMD's comes from leaf 0x80000008 ECX, where 7 gives 8. A leaf above the
        // reported maximum is not used, so the count falls back to 1.
        uint32_t features, logical, vendor;
    } cases[] = {
        {"Intel with four cores", {"GenuineIntel", 4, 0x80000008, kTsc | kMmx | kSse | kSse2, 3u << 26, 0, 0},
         0x1 | 0x2 | 0x4 | 0x10 | 0x40, 4, 1},
        {"Intel without leaf 4", {"GenuineIntel", 3, 0x80000008, kTsc | kSse2, 3u << 26, 0, 0}, 0x1 | 0x10, 1, 1},
        {"Intel with one core per package", {"GenuineIntel", 4, 0x80000008, kMmx, 0x3FFFFFFu, 0, 0}, 0x2, 1, 1},
        {"AMD with 3DNow! and eight cores", {"AuthenticAMD", 1, 0x80000008, kTsc | kSse2, 0, k3DNow, 7},
         0x1 | 0x8 | 0x10 | 0x40, 8, 2},
        {"AMD without leaf 0x80000008", {"AuthenticAMD", 1, 0x80000001, kSse2, 0, 0, 7}, 0x10, 1, 2},
        {"another vendor: no SSE2, no cores", {"CentaurHauls", 4, 0x80000008, kTsc | kSse2, 3u << 26, k3DNow, 7},
         0x1 | 0x8, 1, 0},
        {"no basic leaves", {"GenuineIntel", 0, 0x80000008, kTsc, 0, 0, 0}, 0, 1, 0},
        {"no extended leaves", {"GenuineIntel", 4, 0x80000000, kTsc, 0, 0, 0}, 0, 1, 0},
    };
    for (const auto& c : cases) {
        g_cpu = &c.cpu;
        const SystemPlatform::CpuInfo info = SystemPlatform::DecodeCpu(FakeCpuid);
        EXPECT_EQ(info.features, c.features) << c.what;
        EXPECT_EQ(info.logicalPerPackage, c.logical) << c.what;
        EXPECT_EQ(info.vendor, c.vendor) << c.what;
    }
    // The pointer refers to an element of the local table, so it must not outlive this test.
    g_cpu = nullptr;
    // A processor that cannot be asked has no features.
    const SystemPlatform::CpuInfo none = SystemPlatform::DecodeCpu(
        [](uint32_t, uint32_t, SystemPlatform::CpuidRegisters*) { return false; });
    EXPECT_EQ(none.features, 0u);
    EXPECT_EQ(none.logicalPerPackage, 1u);
}

// The clock the kernel's processor list names, read where no frequency driver gives the highest one.
TEST(System, ClockOfAProcessorListLine)
{
    // The number is in MHz, so 2445.412 becomes 2,445,412,000 Hz. Digits after the sixth decimal
    // are dropped, not rounded: 1999.9999999 gives 1,999,999,999. Zero means no clock: the number
    // or the colon is missing, the key is another one or does not start the line, or the value is
    // implausibly large.
    const struct {
        const char* line;
        uint64_t hertz;
    } cases[] = {
        {"cpu MHz\t\t: 2445.412\n", 2445412000u},
        {"cpu MHz : 3000\n", 3000000000u},
        {"cpu MHz\t: 1999.9999999\n", 1999999999u},
        {"cpu MHz\t: 800.5", 800500000u},
        {"cpu MHz\t:\n", 0},
        {"cpu MHz\t2445\n", 0},
        {"cpu cores\t: 8\n", 0},
        {"model name\t: cpu MHz : 1\n", 0},
        {"cpu MHz\t: 123456789\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemPlatform::ClockOfCpuInfoLine(c.line), c.hertz) << c.line;
}

TEST(System, CpuVendorMatchesTheSystemsReport)
{
    const uint32_t vendor = System::GetCpuVendor();
    EXPECT_LE(vendor, uint32_t(System::kCpuVendorAmd));
    // Without this file, or without a vendor_id line in it, the loop checks nothing and only the
    // range check above counts.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("vendor_id", 0) != 0)
            continue;
        const uint32_t expected = line.find("GenuineIntel") != std::string::npos   ? System::kCpuVendorIntel
                                  : line.find("AuthenticAMD") != std::string::npos ? System::kCpuVendorAmd
                                                                                   : System::kCpuVendorOther;
        EXPECT_EQ(vendor, expected) << line;
        break;
    }
}

TEST(System, LogicalProcessorsPerPackageCanBeInjected)
{
    uint32_t detected = System::GetLogicalProcessorsPerPackage();
    for (uint32_t count : {1u, 3u, 8u, 64u}) {
        System::OverrideLogicalProcessorsPerPackage(count);
        EXPECT_EQ(System::GetLogicalProcessorsPerPackage(), count);
    }
    // Zero removes the override, and the detected count must come back.
    System::OverrideLogicalProcessorsPerPackage(0);
    EXPECT_EQ(System::GetLogicalProcessorsPerPackage(), detected);
}

TEST(System, MemoryAndClockAreReported)
{
    EXPECT_GT(Memory::GetTotalPhysical(), uint64_t(64) << 20);
    // The frequency is checked only where the processor has a time stamp counter.
    if (System::GetCpuFeatures() & System::kCpuTimeStampCounter) {
        uint64_t hertz = System::GetCpuFrequency();
        EXPECT_GT(hertz, 100000000u);
        // A second call must give exactly the same number, which a fresh measurement would hardly
        // do.
        EXPECT_EQ(System::GetCpuFrequency(), hertz);
    }
}

TEST(System, ComputerNameIsNeverEmpty)
{
    char name[256];
    // Filled without a terminator, so the one that strlen finds was written by the call.
    std::memset(name, 'x', sizeof(name));
    System::GetComputerName(name);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_LT(std::strlen(name), sizeof(name));
}

TEST(System, ModulePathAndBaseDirectoryAreInTheProgramsForm)
{
    char path[260];
    ASSERT_TRUE(System::GetModulePath(path, sizeof(path)));
    std::string module = path;
    ASSERT_GE(module.size(), 3u);
    // The path starts with a drive letter, then a colon and a backslash.
    EXPECT_EQ(module.substr(1, 2), ":\\");
    EXPECT_EQ(module.find('/'), std::string::npos);
    EXPECT_EQ(module.substr(module.rfind('\\') + 1), "tarnvale_system_tests");

    char folder[260];
    ASSERT_TRUE(System::GetBaseDirectory(folder, sizeof(folder)));
    // The folder keeps its final backslash, hence the + 1.
    EXPECT_EQ(std::string(folder), module.substr(0, module.rfind('\\') + 1));

    // Too small a buffer fails and leaves it alone instead of naming a cut path.
    char small[8] = "same";
    EXPECT_FALSE(System::GetModulePath(small, sizeof(small)));
    EXPECT_FALSE(System::GetBaseDirectory(small, sizeof(small)));
    EXPECT_FALSE(System::GetModulePath(small, 0));
    EXPECT_STREQ(small, "same");
}

TEST(System, TempDirectoryFollowsTheEnvironment)
{
    const char* saved = std::getenv("TMPDIR");
    // Copied because the setenv calls below may invalidate the pointer from getenv.
    std::string restore = saved ? saved : "";
    char folder[260];

    setenv("TMPDIR", "/var/tmp/", 1);
    ASSERT_TRUE(System::GetTempDirectory(folder));
    EXPECT_STREQ(folder, "Z:\\var\\tmp\\");
    // A path that is not absolute is ignored in favour of /tmp.
    setenv("TMPDIR", "relative", 1);
    ASSERT_TRUE(System::GetTempDirectory(folder));
    EXPECT_STREQ(folder, "Z:\\tmp\\");
    // 301 characters cannot fit the 260-byte buffer, so the call must fail and leave the text
    // alone.
    setenv("TMPDIR", ("/" + std::string(300, 'x')).c_str(), 1);
    std::strcpy(folder, "kept");
    EXPECT_FALSE(System::GetTempDirectory(folder));
    EXPECT_STREQ(folder, "kept");

    if (saved)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(System, CommonAppDataFolder)
{
    char folder[600] = "unchanged";
    // A size of 600 is refused although the buffer really is that large, and 5 is too short for
    // the path; 260 is accepted.
    EXPECT_FALSE(System::GetCommonAppDataDirectory(folder, 600));
    EXPECT_STREQ(folder, "unchanged");
    EXPECT_FALSE(System::GetCommonAppDataDirectory(folder, 5));
    EXPECT_STREQ(folder, "unchanged");
    ASSERT_TRUE(System::GetCommonAppDataDirectory(folder, 260));
    EXPECT_STREQ(folder, "C:\\ProgramData");
}

TEST(System, RandomNumbersVaryInEveryBit)
{
    // Both halves come from fresh generator steps: over many draws every bit takes both values and
    // hardly any number repeats.
    uint32_t ones = 0;
    uint32_t zeros = 0;
    std::set<uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t value = System::Random();
        // ones gathers the bits that were 1 in some draw, zeros those that were 0; a stuck bit
        // would stay clear in one of them.
        ones |= value;
        zeros |= ~value;
        seen.insert(value);
    }
    EXPECT_EQ(ones, 0xFFFFFFFFu);
    EXPECT_EQ(zeros, 0xFFFFFFFFu);
    // Among 1,000 even 32-bit draws a single repeat is already unlikely (about 1 in 8,600), so
    // allowing ten is generous.
    EXPECT_GE(seen.size(), 990u);
}

TEST(System, RandomBytesFillTheWholeBuffer)
{
    uint8_t first[64] = {};
    uint8_t second[64] = {};
    ASSERT_TRUE(System::GetRandomBytes(first, sizeof first));
    ASSERT_TRUE(System::GetRandomBytes(second, sizeof second));
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
    // Fails if all 64 bytes are still zero, as they were before the call.
    EXPECT_NE(std::count(first, first + sizeof first, 0), 64);
}
