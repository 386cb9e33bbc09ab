// System information: processors, memory, names, folders and the random generator.
#include "system/time/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace Tarnvale;

TEST(System, ProcessorCountsAreConsistent)
{
    uint32_t processors = System::GetProcessorCount();
    EXPECT_GE(processors, 1u);
    uint32_t perPackage = System::GetLogicalProcessorsPerPackage();
    EXPECT_GE(perPackage, 1u);
    EXPECT_LE(perPackage, processors);
    EXPECT_EQ(System::GetCpuFeatures(), System::GetCpuFeatures());
}

TEST(System, CpuVendorMatchesTheSystemsReport)
{
    const uint32_t vendor = System::GetCpuVendor();
    EXPECT_LE(vendor, uint32_t(System::kCpuVendorAmd));
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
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
    System::OverrideLogicalProcessorsPerPackage(0);
    EXPECT_EQ(System::GetLogicalProcessorsPerPackage(), detected);
}

TEST(System, MemoryAndClockAreReported)
{
    EXPECT_GT(Memory::GetTotalPhysical(), uint64_t(64) << 20);
    if (System::GetCpuFeatures() & System::kCpuTimeStampCounter) {
        uint64_t hertz = System::GetCpuFrequency();
        EXPECT_GT(hertz, 100000000u);
        EXPECT_EQ(System::GetCpuFrequency(), hertz);
    }
}

TEST(System, ComputerNameIsNeverEmpty)
{
    char name[256];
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
    EXPECT_EQ(module.substr(1, 2), ":\\");
    EXPECT_EQ(module.find('/'), std::string::npos);
    EXPECT_EQ(module.substr(module.rfind('\\') + 1), "tarnvale_system_tests");

    char folder[260];
    ASSERT_TRUE(System::GetBaseDirectory(folder, sizeof(folder)));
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
    std::string restore = saved ? saved : "";
    char folder[260];

    setenv("TMPDIR", "/var/tmp/", 1);
    ASSERT_TRUE(System::GetTempDirectory(folder));
    EXPECT_STREQ(folder, "Z:\\var\\tmp\\");
    setenv("TMPDIR", "relative", 1);
    ASSERT_TRUE(System::GetTempDirectory(folder));
    EXPECT_STREQ(folder, "Z:\\tmp\\");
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
    EXPECT_FALSE(System::GetCommonAppDataDirectory(folder, 600));
    EXPECT_STREQ(folder, "unchanged");
    EXPECT_FALSE(System::GetCommonAppDataDirectory(folder, 5));
    EXPECT_STREQ(folder, "unchanged");
    ASSERT_TRUE(System::GetCommonAppDataDirectory(folder, 260));
    EXPECT_STREQ(folder, "C:\\ProgramData");
}

TEST(System, RandomFollowsItsGenerator)
{
    // The first result gives the upper halves of two successive states; search the unknown lower half
    // of the first state and check that the generator then predicts the next result.
    auto step = [](uint32_t x) { return x * 1103515245u + 12345u; };
    uint32_t first = System::Random();
    uint32_t second = System::Random();
    int matches = 0;
    for (uint32_t low = 0; low <= 0xFFFF; ++low) {
        uint32_t s1 = (first & 0xFFFF0000u) | low;
        uint32_t s2 = step(s1);
        if ((s2 >> 16) != (first & 0xFFFFu))
            continue;
        uint32_t s3 = step(s2);
        uint32_t s4 = step(s3);
        if (((s3 & 0xFFFF0000u) | (s4 >> 16)) == second)
            ++matches;
    }
    EXPECT_GE(matches, 1);
}
