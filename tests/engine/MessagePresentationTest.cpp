// Tests of message presentation: the message log of the option "errors" and the dialog path.
#include "engine/MessagePresentation.h"
#include "engine/OptionStore.h"
#include "engine/services/ScriptedShellServices.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>


namespace {

// Turns lists of results into an answer in two ways and checks both. With the option "errors" set
// to a path, ShowMessages and ShowSingleResult append a block to that file and return the default
// answer. Without it they ask the shell services, here a scripted object that records calls and
// hands out queued answers. Options and the shell pointer are shared by the whole process, so the
// fixture sets them up before each test and resets them afterwards. WithoutInternalNames is a
// plain text function and is tested without the fixture.
class MessagePresentationTest : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        ClearOptions();
        SetShellServices(&services_);
    }
    void TearDown() override
    {
        // The pointer is withdrawn while services_ still lives, so that it does not outlast the
        // fixture's member.
        SetShellServices(nullptr);
        ClearOptions();
        DriveFixture::TearDown();
    }
    std::vector<std::string> LogLines() const
    {
        const std::string text = TarnvaleTest::ReadHostFile(Host("errors.log"));
        std::vector<std::string> lines;
        size_t start = 0;
        // Empty lines are kept: "\r\na\r\n" gives "" and "a". Text after the last CR LF is not
        // added, but leaves start short of the size and fails the check below.
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
        return lines;
    }

    ScriptedShellServices services_;
};

// "====  Message Log Mon Jan 05 09:30:00 2009  ====": '9' stands for a digit, 'A' for a letter.
bool IsHeader(const std::string& line)
{
    const std::string shape = "====  Message Log AAA AAA 99 99:99:99 9999  ====";
    // The loop indexes line by the positions of shape, so the lengths must agree first.
    if (line.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        // Index 18 is the weekday's first letter, after 4 + 2 + 7 + 1 + 3 + 1 characters. A day
        // padded with a blank instead of a zero does not fit.
        const bool fits = shape[i] == '9' ? (c >= '0' && c <= '9')
                          : shape[i] == 'A' && i >= 18 ? ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                                                       : c == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

} // namespace

TEST_F(MessagePresentationTest, MessageLogBlocks)
{
    SetOption("errors", "C:\\errors.log");
    const std::vector<Result> results = {Result::Warning("low disk"), Result::Error("broken")};
    EXPECT_EQ(ShowMessages(results, "{InstallFailed}", "OK", "Repair", 1), 1);
    // With no second button the default 2 is still returned, while the log names OK.
    EXPECT_EQ(ShowMessages({Result::Cancel("")}, "T", "OK", nullptr, 2), 2);

    const auto lines = LogLines();
    // The first block has five lines (blank, header, two results, click), the second four. The
    // lines are indexed below, so another count must stop the test here. Level names are padded on
    // the left to the 7 characters of WARNING.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(IsHeader(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], "WARNING: low disk");
    EXPECT_EQ(lines[3], "  ERROR: broken");
    EXPECT_EQ(lines[4], "CLICKED: OK");
    EXPECT_EQ(lines[5], "");
    EXPECT_TRUE(IsHeader(lines[6])) << lines[6];
    // The silent cancel applies to the dialog only: it is logged.
    EXPECT_EQ(lines[7], " CANCEL: ");
    EXPECT_EQ(lines[8], "CLICKED: OK");
    EXPECT_TRUE(services_.GetCalls("ShowErrorDialog").empty());
}

TEST_F(MessagePresentationTest, DefaultAnswerTwoNamesTheSecondButton)
{
    SetOption("errors", "C:\\errors.log");
    EXPECT_EQ(ShowSingleResult(Result::Message("m"), "T", "Yes", "No", 2), 2);
    EXPECT_EQ(LogLines().back(), "CLICKED: No");
}

TEST_F(MessagePresentationTest, UnwritableMessageLogStillAnswers)
{
    SetOption("errors", "C:\\no such folder\\errors.log");
    // The log's folder does not exist. The default answer comes back all the same, and the dialog
    // does not step in for the log.
    EXPECT_EQ(ShowMessages({Result::Error("e")}, "T", "OK", nullptr, 1), 1);
    EXPECT_TRUE(services_.GetCalls("ShowErrorDialog").empty());
}

TEST_F(MessagePresentationTest, DialogPath)
{
    // This answer is meant for the second call. If the silent cancel reached the dialog, it would
    // use up the 2.
    services_.AddErrorDialogAnswer(2);
    EXPECT_EQ(ShowMessages({Result::Cancel("")}, "T", "OK", nullptr, 2), 1); // silent cancel
    EXPECT_TRUE(services_.GetCalls("ShowErrorDialog").empty());
    EXPECT_EQ(ShowMessages({Result::Cancel("")}, "T", "OK", "Repair", 1), 2);
    EXPECT_EQ(ShowMessages({}, "Empty", "OK", nullptr, 1), 1);
    const auto calls = services_.GetCalls("ShowErrorDialog");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"T", "OK", "Repair", " CANCEL: "}));
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"Empty", "OK", "<none>"}));
}

// What a player reads loses the names of places in the code that messages end with, and keeps every
// parenthesis a message means.
TEST(WithoutInternalNames, DropsCodePlacesOnly)
{
    // A dropped place takes the blank before it along, so "First. (RUZFile::Read) Second." closes
    // up to "First. Second.". Names with "::" go, and so does TakeGameLock, but not when text
    // follows the closing parenthesis directly. A single capitalized word, capitals alone, a
    // version number and an unclosed parenthesis stay.
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Error 2 opening a.txt. (InstallerFile::Open)", "Error 2 opening a.txt."},
        {"Could not rename a to b. (ConflictManager::ResolveConflicts/3)", "Could not rename a to b."},
        {"The folder C:\\Game cannot be written. (TakeGameLock)", "The folder C:\\Game cannot be written."},
        {"First. (RUZFile::Read) Second. (Converter::Load)", "First. Second."},
        {"The language is missing (enUS).", "The language is missing (enUS)."},
        {"The file (signature) is damaged.", "The file (signature) is damaged."},
        {"Installed (2.0.6080.0)", "Installed (2.0.6080.0)"},
        {"Press (OK)", "Press (OK)"},
        {"A word in parentheses (Emberholt)", "A word in parentheses (Emberholt)"},
        {"Inside (TakeGameLock)text stays", "Inside (TakeGameLock)text stays"},
        {"Unclosed (Converter::Load", "Unclosed (Converter::Load"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(WithoutInternalNames(each.message), each.shown) << each.message;
}
