// Tests of the dialogs' layout rows: how one direction's slack is shared among its growing parts.
#include "app/dialogs/DialogLayout.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogLayout, TheSlackIsSharedAmongTheGrowingPartsByTheirLengths)
{
    const struct {
        int referenceSize;
        uint16_t leading, size, trailing;
        bool growLeading, growSize, growTrailing;
        int leadingAfter, sizeAfter;
    } cases[] = {
        {180, 10, 100, 10, false, true, false, 10, 160},  // width only: it takes the whole slack
        {180, 10, 100, 10, true, true, true, 15, 150},    // left, width and right: by their lengths
        {180, 10, 100, 10, true, false, false, 70, 100},  // the left margin alone moves the control
        {120, 10, 100, 10, true, true, true, 10, 100},    // no slack: nothing moves
        {60, 10, 100, 10, false, true, false, 10, 40},    // a smaller reference shrinks the control
        {180, 0, 100, 10, true, false, true, 0, 100},     // growing parts of length 0 and 10: the left stays
        {180, 0, 0, 0, true, true, true, 0, 0},           // nothing grows: no division by zero
        {201, 3, 7, 0, true, true, false, 60, 140},       // truncated: 3 + 191 * 3 / 10 and 7 + 191 * 7 / 10
    };
    for (const auto& c : cases) {
        const LayoutSpan span = ResizeSpan(c.referenceSize, c.leading, c.size, c.trailing, c.growLeading, c.growSize,
                                           c.growTrailing);
        EXPECT_EQ(span.leading, c.leadingAfter) << c.referenceSize << " " << c.leading << "/" << c.size;
        EXPECT_EQ(span.size, c.sizeAfter) << c.referenceSize << " " << c.leading << "/" << c.size;
    }
}

} // namespace
