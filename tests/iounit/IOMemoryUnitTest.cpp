// The memory unit: reads within the array, cut reads, growth with zeros, the size limit.
#include "ReadCases.h"
#include "packages/iounit/IOMemoryUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace Tarnvale;

// Each test starts from a fresh memory unit holding the ten digits and releases it in TearDown,
// which also checks that the release succeeds, so no test depends on what another wrote.
class IOMemoryUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unit_ = IOMemoryUnit::Create();
        ASSERT_TRUE(unit_->Write("0123456789", 0, 10));
    }
    void TearDown() override { EXPECT_TRUE(IOUnit::Release(unit_)); }

    IOUnit* unit_ = nullptr;
};

TEST_F(IOMemoryUnitTest, ReadsWithinTheArrayAndCutReadsPastItsEnd)
{
    // With a count pointer a read past the end is cut: 8 bytes at 6 give 4. Without one the same
    // read fails.
    TarnvaleTest::ExpectReads(unit_, {
        {2, 3, false, true, "234"},
        {6, 8, true, true, "6789"},
        {6, 8, false, false, ""},
        {10, 4, true, true, ""},
        {11, 1, true, false, ""},
        {-1, 1, true, false, ""},
    });
}

TEST_F(IOMemoryUnitTest, WritesExtendWithZerosAndSetSizeResizes)
{
    ASSERT_TRUE(unit_->Write("ab", 12, 2));
    char buffer[14];
    ASSERT_TRUE(unit_->Read(buffer, 0, 14, nullptr));
    EXPECT_EQ(std::string(buffer, 14), std::string("0123456789\0\0ab", 14));
    // Shrinking to 4 and growing to 6 must bring back zeros at 4 and 5, not the old digits.
    ASSERT_TRUE(unit_->SetSize(4));
    ASSERT_TRUE(unit_->SetSize(6));
    ASSERT_TRUE(unit_->Read(buffer, 0, 6, nullptr));
    EXPECT_EQ(std::string(buffer, 6), std::string("0123\0\0", 6));
    int64_t size = 0;
    EXPECT_TRUE(unit_->GetSize(&size));
    EXPECT_EQ(size, 6);
    EXPECT_EQ(unit_->GetFile(), nullptr);
}

TEST_F(IOMemoryUnitTest, NothingGrowsPastTheLimit)
{
    EXPECT_FALSE(unit_->SetSize(IOMemoryUnit::kMaxSize + 1));
    EXPECT_FALSE(unit_->Write("x", IOMemoryUnit::kMaxSize, 1));
    EXPECT_FALSE(unit_->Write("x", -1, 1));
    // Offset plus size would overflow a signed 64-bit sum here, yet the write must still fail.
    EXPECT_FALSE(unit_->Write("x", INT64_MAX, 1));
    int64_t size = 0;
    EXPECT_TRUE(unit_->GetSize(&size));
    EXPECT_EQ(size, 10);
}

} // namespace
