// Runs the fixture tool's own self-test, so that a fault in the tool shows as a failing test here.
#include <gtest/gtest.h>

#include "ruzak/RuzFix.h"

TEST(RuzFixTool, SelfTest)
{
    int status = 0;
    const std::string output = Tarnvale::TestTools::RunCommand(
        "python3 " TARNVALE_SOURCE_DIR "/tests/tools/test_ruzfix.py 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
}
