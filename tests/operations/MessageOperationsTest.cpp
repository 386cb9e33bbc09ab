// Tests of flunk, warn and log: their levels from Validate, before anything is changed.
#include "OperationsFixture.h"

#include "operations/Warn.h"

#include <gtest/gtest.h>

using OperationsTest::OperationsFixture;
using OperationsTest::Phase;

namespace {

class MessageOperationsTest : public OperationsFixture {};

} // namespace

TEST_F(MessageOperationsTest, EachElementReportsItsLevelFromValidate)
{
    Symbols::Get().SetDefaultSymbol("Version", "1.2");
    // A symbol without a value stays as written, braces included. The nonfatal region does not
    // soften an error from Validate, and a flunk without a message lets the load go on.
    const struct {
        const char* script;
        bool loads;
        ResultLevel level;
        const char* message;
    } cases[] = {
        {"<flunk message=\"Needs {Version}, not {Missing}\"/>", false, ResultLevel::ERROR, "Needs 1.2, not {Missing}"},
        {"<nonfatal><flunk message=\"still fails\"/></nonfatal>", false, ResultLevel::ERROR, "still fails"},
        {"<warn message=\"Careful {Version}\"/>", true, ResultLevel::WARNING, "Careful 1.2"},
        {"<log message=\"noted\"/>", true, ResultLevel::MESSAGE, "noted"},
        {"<flunk/>", true, ResultLevel::SUCCESS, ""},
    };
    for (const auto& each : cases) {
        collected_.clear();
        // The log is compared whole below, so text of an earlier row must go: the last row expects
        // it empty right after the row that logs its text.
        InstallLog::Get().Reset();
        EXPECT_EQ(Run(each.script, Phase::Validate), each.loads) << each.script;
        // Only warnings and errors lie above MESSAGE here, and those are the results that get
        // collected.
        if (each.level > ResultLevel::MESSAGE) {
            ASSERT_EQ(collected_.size(), 1u) << each.script;
            EXPECT_EQ(collected_[0].level, each.level);
            EXPECT_EQ(collected_[0].message, each.message);
        } else {
            // A log's text goes to the install log only.
            EXPECT_TRUE(collected_.empty()) << each.script;
            EXPECT_EQ(InstallLog::Get().GetEntry(), each.level == ResultLevel::MESSAGE ? "noted\r\n" : "");
        }
    }
}

TEST_F(MessageOperationsTest, TheLaterMessageWins)
{
    // XML allows an attribute once per tag, so the repeated name goes straight to Create, as name
    // and value pairs ended by a null.
    const char* const attributes[] = {"message", "first", "message", "second", nullptr};
    Result result;
    std::unique_ptr<FileOperation> operation;
    EXPECT_EQ(Warn::Create(result, operation, attributes).level, ResultLevel::SUCCESS);
    operation->Validate(result);
    EXPECT_EQ(result.level, ResultLevel::WARNING);
    EXPECT_EQ(result.message, "second");
    // The result still holds the warning from Validate, so SUCCESS shows that Execute does not
    // report it a second time.
    EXPECT_EQ(operation->Execute(result).level, ResultLevel::SUCCESS);
}
