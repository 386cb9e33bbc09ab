// Tests of the agreement dialog's scroll predicate.
#include "app/dialogs/AgreementDialog.h"

#include <gtest/gtest.h>

namespace {

TEST(AgreementDialog, TheEndIsReachedWhenTheVisibleHeightCoversTheRest)
{
    const struct {
        long offsetHeight, scrollHeight, scrollTop;
        bool atEnd;
    } cases[] = {
        {400, 300, 0, true},    // a short document: no scrolling needed
        {400, 400, 0, true},    // exactly as tall as the view
        {400, 1000, 0, false},  // at the top of a long one
        {400, 1000, 599, false},
        {400, 1000, 600, true}, // at the last line
        {400, 1000, 700, true},
        {-1, -1, -1, false},    // the values before a read never reach the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsScrolledToEnd(c.offsetHeight, c.scrollHeight, c.scrollTop), c.atEnd)
            << c.offsetHeight << " " << c.scrollHeight << " " << c.scrollTop;
}

} // namespace
