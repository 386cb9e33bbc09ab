// Tests of the name-to-number tables.
#include "engine/base/KeywordTable.h"

#include <gtest/gtest.h>

// Build and Insert both keep the first number given to a name, so "skip" stays 1 although 9
// follows. Two names may share a number, as "from" and "input0" do with 2.
TEST(KeywordTableTest, FirstValueOfADuplicateStays)
{
    const KeywordTable table = KeywordTable::Build({{"skip", 1}, {"from", 2}, {"input0", 2}, {"skip", 9}});
    int32_t value = 0;
    ASSERT_TRUE(table.Find("skip", value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(table.Find("input0", value));
    EXPECT_EQ(value, 2);

    KeywordTable inserted;
    inserted.Insert("a", 1);
    inserted.Insert("a", 2);
    ASSERT_TRUE(inserted.Find("a", value));
    EXPECT_EQ(value, 1);
}

TEST(KeywordTableTest, MatchesWholeNamesExactly)
{
    const KeywordTable table = KeywordTable::Build({{"skip", 1}, {"", 7}});
    for (const char* missing : {"Skip", "ski", "skipx", " skip", "SKIP"}) {
        // 42 is a marker: a failed Find has to leave the caller's value as it was.
        int32_t value = 42;
        EXPECT_FALSE(table.Find(missing, value)) << missing;
        EXPECT_EQ(value, 42) << missing;
    }
    int32_t value = 0;
    ASSERT_TRUE(table.Find("", value));
    EXPECT_EQ(value, 7);
    // The empty name is found above because it was entered; an empty table does not know it.
    EXPECT_FALSE(KeywordTable::Build({}).Find("", value));
}
