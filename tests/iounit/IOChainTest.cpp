// The installer's unbuffered archive-target chain over a real file: align cache over a verify unit over
// the aligned file unit, with the host's unbuffered transfers and with the buffered fallback.
#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOVerifyUnit.h"
#include "support/TempFolder.h"
#include "system/file/File.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

class IOChainTest : public TarnvaleTest::DriveFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        IOCoreAlignedFileUnit::SetDirectTransfers(GetParam());
    }
    void TearDown() override
    {
        IOCoreAlignedFileUnit::SetDirectTransfers(true);
        DriveFixture::TearDown();
    }
};

TEST_P(IOChainTest, TheUnbufferedArchiveTargetChainWritesTheExactBytes)
{
    constexpr uint32_t kBlock = 1024 * 1024;
    IOUnit* file = IOFileUnit::Create("C:\\target.ruz", 0x247);
    ASSERT_NE(file, nullptr);
    IOUnit* verify = IOVerifyUnit::Create(0, kBlock, file);
    IOUnit* top = IOAlignUnit::Create(0, kBlock, 4, true, true, 65536, verify);
    ASSERT_NE(top, nullptr);

    std::vector<char> expected(5 * kBlock + 12345);
    std::mt19937 random(3);
    for (char& byte : expected)
        byte = char(random());
    // A header written last over its place at the start, as an archive writer does.
    size_t offset = 512;
    while (offset < expected.size()) {
        size_t length = std::min<size_t>(expected.size() - offset, 1 + random() % (3 * kBlock / 2));
        ASSERT_TRUE(top->Write(expected.data() + offset, int64_t(offset), uint32_t(length)));
        offset += length;
    }
    ASSERT_TRUE(top->Write(expected.data(), 0, 512));
    std::vector<char> back(expected.size());
    ASSERT_TRUE(top->Read(back.data(), 0, uint32_t(back.size()), nullptr));
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(top->Flush());
    EXPECT_TRUE(IOUnit::Release(top));
    std::string onDisk = TarnvaleTest::ReadHostFile(Host("target.ruz"));
    ASSERT_EQ(onDisk.size(), expected.size());
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), expected.begin()));
}

INSTANTIATE_TEST_SUITE_P(Transfers, IOChainTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unbuffered" : "BufferedFallback";
                         });

} // namespace
