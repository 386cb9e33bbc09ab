// Tests of the result value and its combining rule.
#include "engine/base/Result.h"

#include <gtest/gtest.h>

// Checks Result as a plain value: its default state, how KeepWorst folds a second result into the
// first, and the label and error flag of five levels.
TEST(ResultTest, DefaultIsSuccessWithEmptyMessage)
{
    const Result result;
    EXPECT_EQ(result.level, ResultLevel::SUCCESS);
    EXPECT_EQ(result.GetMessage(), "");
    EXPECT_STREQ(result.Label(), "SUCCESS");
}

TEST(ResultTest, KeepWorstTakesEqualOrHigherLevels)
{
    struct Case {
        Result kept;
        Result other;
        Result expected;
    };
    // On equal levels the later result wins, message included, so even a SUCCESS takes over
    // "note". A lower level changes nothing: Cancel outranks a later Error.
    const Case cases[] = {
        {Result::Warning("first"), Result::Warning("second"), Result::Warning("second")},
        {Result::Error("first"), Result::Warning("second"), Result::Error("first")},
        {Result::Message("first"), Result::Error("second"), Result::Error("second")},
        {Result::Ok(), {ResultLevel::SUCCESS, "note"}, {ResultLevel::SUCCESS, "note"}},
        {Result::Cancel("stop"), Result::Error("later"), Result::Cancel("stop")},
    };
    for (const Case& c : cases) {
        // KeepWorst changes its own object and the table is const, so a copy is combined.
        Result kept = c.kept;
        kept.KeepWorst(c.other);
        EXPECT_EQ(kept.level, c.expected.level) << c.kept.message << " + " << c.other.message;
        EXPECT_EQ(kept.message, c.expected.message);
    }
}

TEST(ResultTest, IsErrorAndLabels)
{
    const struct {
        Result result;
        bool isError;
        // The shorter labels are padded on the left to seven characters, the width of SUCCESS.
        const char* label;
    } cases[] = {
        {Result::Ok(), false, "SUCCESS"},
        {Result::Message("m"), false, "MESSAGE"},
        {Result::Warning("w"), false, "WARNING"},
        {Result::Error("e"), true, "  ERROR"},
        {Result::Cancel("c"), true, " CANCEL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.IsError(), c.isError) << c.label;
        EXPECT_STREQ(c.result.Label(), c.label);
    }
}
