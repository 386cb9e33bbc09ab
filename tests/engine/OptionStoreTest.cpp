// Tests of the command-line option store.
#include "engine/OptionStore.h"

#include <gtest/gtest.h>

TEST(OptionStoreTest, MissingOptionsReadAsEmpty)
{
    ClearOptions();
    EXPECT_EQ(GetOption("errors"), "");
    SetOption("errors", "C:\\log.txt");
    SetOption("conditions", "A,B");
    SetOption("conditions", "C");
    EXPECT_EQ(GetOption("errors"), "C:\\log.txt");
    EXPECT_EQ(GetOption("conditions"), "C");
    EXPECT_EQ(GetOption("Errors"), ""); // option names are exact
    ClearOptions();
    EXPECT_EQ(GetOption("errors"), "");
}
