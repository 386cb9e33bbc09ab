// Tests of conditional sections: the if element's condition attributes, else, and nesting.
#include "engine/script/ComparisonParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Calls ComparisonParser directly with attribute lists, without any XML, and watches IsSkipping as
// sections open, flip and close. OnIf evaluates the list against the shared Conditions and opens a
// section, OnElse flips the innermost one, and OnEndIf closes it. An else element has a start and
// an end, so OnElse is called in pairs. The user conditions are process-wide, hence they are set
// before each test and cleared after it.
class ComparisonParserTest : public testing::Test {
protected:
    void SetUp() override
    {
        Conditions::Get().ClearUser();
        Conditions::Get().SetUser("A", true);
        Conditions::Get().SetUser("Other", true);
    }
    void TearDown() override { Conditions::Get().ClearUser(); }

    // The attributes as the XML reader hands them over: names and values alternating, then null.
    static std::vector<const char*> List(std::vector<const char*> pairs)
    {
        // The null marks the end of the list, so it must stay the last element. Callers keep the
        // returned vector in a variable because OnIf receives a pointer into it.
        pairs.push_back(nullptr);
        return pairs;
    }
};

} // namespace

TEST_F(ComparisonParserTest, TheConditionAttributes)
{
    // A holds, B does not.
    struct Case {
        std::vector<const char*> attributes;
        bool taken;
    };
    // Attributes apply strictly left to right, without precedence. true A, and_true B, or_true
    // Other goes true, false, true. A plain true_condition or false_condition overwrites the
    // accumulator, so and_false A followed by true A ends true. One trailing digit is ignored,
    // which lets a condition kind repeat although XML forbids duplicate attribute names.
    const Case cases[] = {
        {{}, false},
        {{"true_condition", "A"}, true},
        {{"true_condition", "B"}, false},
        {{"true_condition", "a"}, false}, // names match case-sensitively
        {{"false_condition", "B"}, true},
        {{"or_true_condition7", "A"}, true},
        {{"or_false_condition", "A"}, false},
        {{"and_true_condition", "A"}, false}, // the accumulator starts false
        {{"true_condition", "A", "and_false_condition", "B"}, true},
        {{"true_condition", "A", "and_false_condition9", "A"}, false},
        {{"and_false_condition", "A", "true_condition", "A"}, true},
        {{"true_condition", "B", "or_true_condition1", "B", "or_false_condition2", "B"}, true},
        {{"true_condition", "A", "and_true_condition3", "B", "or_true_condition", "Other"}, true},
    };
    for (const Case& c : cases) {
        ComparisonParser parser;
        std::vector<const char*> list = List(c.attributes);
        EXPECT_EQ(parser.OnIf(list.data()).level, ResultLevel::SUCCESS);
        EXPECT_EQ(parser.IsSkipping(), !c.taken) << testing::PrintToString(c.attributes);
        parser.OnElse();
        EXPECT_EQ(parser.IsSkipping(), c.taken) << testing::PrintToString(c.attributes);
        // The second call stands for the end of the else element and restores the state from
        // before it.
        parser.OnElse();
        parser.OnEndIf();
        EXPECT_FALSE(parser.IsSkipping());
    }
}

TEST_F(ComparisonParserTest, AMisspeltAttributeFailsAndOpensNoSection)
{
    ComparisonParser parser;
    std::vector<const char*> outer = List({"true_condition", "B"});
    parser.OnIf(outer.data());
    ASSERT_TRUE(parser.IsSkipping());
    // The later attributes are still applied, the last unrecognized one names the failure.
    std::vector<const char*> list = List({"true_conditon", "A", "or_true_condition10", "A", "true_condition", "A"});
    // "or_true_condition10" fails because only a single digit may follow the name.
    const Result result = parser.OnIf(list.data());
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "Unrecognized attribute \"or_true_condition10\". (AttributeParser::Parse)");
    // Its end tag closes the enclosing section.
    parser.OnEndIf();
    // The failed OnIf pushed nothing, so this one OnEndIf already closed the outer section.
    EXPECT_FALSE(parser.IsSkipping());
}

TEST_F(ComparisonParserTest, ATakenSectionInsideASkippedOneStillSkips)
{
    ComparisonParser parser;
    std::vector<const char*> no = List({"true_condition", "B"});
    std::vector<const char*> yes = List({"true_condition", "A"});
    parser.OnIf(no.data());
    parser.OnIf(yes.data());
    EXPECT_TRUE(parser.IsSkipping());
    parser.OnEndIf();
    parser.OnElse();
    // With the inner section closed, the else flips the outer one, whose condition was false, and
    // its content runs.
    EXPECT_FALSE(parser.IsSkipping());
    parser.OnElse();
    parser.OnEndIf();
    EXPECT_FALSE(parser.IsSkipping());
}
