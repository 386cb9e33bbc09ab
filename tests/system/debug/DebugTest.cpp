// Tests of debug support: the swallowed breakpoint and the fatal stop.
#include "system/debug/Debug.h"

#include <gtest/gtest.h>

namespace Tarnvale {
namespace {

TEST(DebugDeathTest, BreakContinuesWithoutADebugger) {
    EXPECT_EXIT(
        {
            Debug::Break();
            Debug::Print("continued");
            Debug::Print(nullptr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^continued$");
}

TEST(DebugDeathTest, FatalPrintsAndAborts) {
    EXPECT_EXIT(Debug::Fatal("stopped here"), testing::KilledBySignal(SIGABRT), "^stopped here$");
    EXPECT_EXIT(Debug::Fatal(nullptr), testing::KilledBySignal(SIGABRT), "^$");
}

} // namespace
} // namespace Tarnvale
