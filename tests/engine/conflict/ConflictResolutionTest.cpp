// Tests of the conflict strategies and of the uninstall settings of planned objects.
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"
#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of cases through ConflictResolution and UninstallInfo and compares levels, messages
// and resulting state exactly. The conflict tests parse a strategy text and then ask what the
// strategy answers for an existing file; the uninstall tests set a type, validate it for files and
// folders, and turn it into attribute text. The objects under test are built locally, but messages
// draw on the shared localization and product data, which are cleared before each test. With no
// localized text loaded, expected messages carry their <...> tags verbatim.
class ConflictResolutionTest : public testing::Test {
protected:
    // Product data outlives a test, so a ProductName set by one test must be gone before the next
    // one compares messages.
    void SetUp() override
    {
        InstallerLocalization::Get().Clear();
        InstallerProductData::Get().Clear();
    }
};

} // namespace

TEST_F(ConflictResolutionTest, ParseTakesTheKeywordAndTheSecondField)
{
    // ok selects which check applies: success is judged by level, failure by the exact message.
    // Strategy and text are compared in both cases, because a failed Parse also leaves defined
    // values behind.
    struct Case {
        const char* text;
        ConflictStrategy strategy;
        const char* message;
        bool ok;
    } cases[] = {
        {"warn", ConflictStrategy::warn, "", true},
        {"replace", ConflictStrategy::replace, "", true},
        {"already_installed/Installed already", ConflictStrategy::already_installed, "Installed already", true},
        {"overlay_folders", ConflictStrategy::overlay_folders, "", true},
        {"warn/first/second", ConflictStrategy::warn, "first", true},
        {"Replace", ConflictStrategy::warn, "", false},
        {"merge/text", ConflictStrategy::warn, "text", false},
    };
    for (const Case& each : cases) {
        // Starting from replace and "old" shows that Parse overwrites both fields. After
        // "Replace", which differs only in case, the strategy must be warn and the text empty,
        // with nothing left of the starting values.
        ConflictResolution resolution(ConflictStrategy::replace, "old");
        const Result result = resolution.Parse(each.text);
        EXPECT_EQ(resolution.GetStrategy(), each.strategy) << each.text;
        // Only the second field is kept: "warn/first/second" gives "first". An unknown keyword
        // still delivers its text, so "merge/text" gives "text" although it fails.
        EXPECT_EQ(resolution.GetText(), each.message) << each.text;
        if (each.ok)
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << each.text;
        else
            EXPECT_EQ(result.message, std::string("Unrecognized conflict resolution \"") + each.text +
                                          "\". <ContactTechSupport> (ConflictResolution::Parse)");
    }
}

TEST_F(ConflictResolutionTest, ReplaceFileByStrategyAndAttribute)
{
    // The product name is spliced into the tag, which is why the already_installed cases expect
    // <EmberholtAlreadyInstalled>.
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    // A read-only file turns both replace and warn into an error, even when warn has its own text
    // "Careful". For already_installed the flag makes no difference. A custom text replaces the
    // default message but leaves the level as it is.
    struct Case {
        ConflictStrategy strategy;
        const char* text;
        bool readOnly;
        ResultLevel level;
        const char* message;
    } cases[] = {
        {ConflictStrategy::replace, "", false, ResultLevel::SUCCESS, ""},
        {ConflictStrategy::replace, "", true, ResultLevel::ERROR, "<FileC:\\G\\a.datIsReadOnly>"},
        {ConflictStrategy::warn, "", false, ResultLevel::WARNING, "<FileC:\\G\\a.datWillBeOverwritten>"},
        {ConflictStrategy::warn, "Careful", false, ResultLevel::WARNING, "Careful"},
        {ConflictStrategy::warn, "Careful", true, ResultLevel::ERROR, "<FileC:\\G\\a.datIsReadOnly>"},
        {ConflictStrategy::already_installed, "", false, ResultLevel::ERROR, "<EmberholtAlreadyInstalled>"},
        {ConflictStrategy::already_installed, "", true, ResultLevel::ERROR, "<EmberholtAlreadyInstalled>"},
        {ConflictStrategy::already_installed, "Have it", false, ResultLevel::ERROR, "Have it"},
        {ConflictStrategy::overlay_folders, "", false, ResultLevel::ERROR,
         "Folder-overlay isn't a valid file conflict resolution strategy. <ContactTechSupport> (ConflictResolution::ReplaceFile)"},
    };
    for (const Case& each : cases) {
        // The path goes in with forward slashes, while the expected messages show it as
        // C:\G\a.dat.
        const Result result = ConflictResolution(each.strategy, each.text).ReplaceFile("C:/G/a.dat", each.readOnly);
        EXPECT_EQ(result.level, each.level) << each.message;
        EXPECT_EQ(result.message, each.message);
    }
}

TEST_F(ConflictResolutionTest, UninstallTypesAndChecks)
{
    UninstallInfo info;
    // A valid type other than normal comes first, so that the first wrong value below has
    // something to reset.
    EXPECT_EQ(info.SetUninstallType("defer").level, ResultLevel::SUCCESS);
    EXPECT_EQ(info.GetType(), UninstallType::defer);
    // Matching is exact: a capital, a leading blank and the empty string are all refused, and the
    // type falls back to normal instead of keeping defer.
    for (const char* wrong : {"Skip", " skip", ""}) {
        const Result result = info.SetUninstallType(wrong);
        EXPECT_EQ(info.GetType(), UninstallType::normal) << wrong;
        EXPECT_EQ(result.message, std::string("Unrecognized uninstall type \"") + wrong +
                                      "\". <ContactTechSupport> (UninstallInfo::SetUninstallType)");
    }
    const std::string recursiveOnFile =
        "You can only use recursive uninstallation on folders. <ContactTechSupport> (UninstallInfo::ValidateForFile)";
    // The prefix stops before the method name, because both validators give the same message and
    // differ only in the name each case appends.
    const std::string messageOn = "You can only assign a message (such as \"Keep saves?\") to a recursively uninstalled folder. "
                                  "<ContactTechSupport> (UninstallInfo::";
    // An empty file or folder string means that validation passes. Recursive with a message is
    // still refused on a file for being recursive, so that check decides before the one on the
    // message; defer with a message fails for both.
    struct Case {
        UninstallType type;
        const char* message;
        std::string file;
        std::string folder;
    } cases[] = {
        {UninstallType::normal, "", "", ""},
        {UninstallType::skip, "", "", ""},
        {UninstallType::recursive, "", recursiveOnFile, ""},
        {UninstallType::recursive, "Keep saves?", recursiveOnFile, ""},
        {UninstallType::defer, "Keep saves?", messageOn + "ValidateForFile)", messageOn + "ValidateForFolder)"},
    };
    for (const Case& each : cases) {
        const UninstallInfo setting(each.type, each.message);
        EXPECT_EQ(setting.ValidateForFile().message, each.file);
        EXPECT_EQ(setting.ValidateForFolder().message, each.folder);
        // Only skip leaves the object in place; defer and recursive still count as uninstalled.
        EXPECT_EQ(setting.IsUninstalled(), each.type != UninstallType::skip);
    }
}

TEST_F(ConflictResolutionTest, AttributeTexts)
{
    // The normal type is written as no attribute at all, so an empty text stands for the default.
    EXPECT_EQ(UninstallInfo().GetAttributeText(), "");
    EXPECT_EQ(UninstallInfo(UninstallType::skip, "").GetAttributeText(), "type=\"skip\"");
    EXPECT_EQ(UninstallInfo(UninstallType::defer, "").GetAttributeText(), "type=\"defer\"");
    EXPECT_EQ(UninstallInfo(UninstallType::recursive, "").GetAttributeText(), "type=\"recursive\"");
    EXPECT_EQ(UninstallInfo(UninstallType::recursive, "Remove saves?").GetAttributeText(),
              "type=\"recursive\" option_message=\"Remove saves?\"");
    // The line is XML: the message cannot end the attribute or break the element.
    EXPECT_EQ(UninstallInfo(UninstallType::recursive, "Saves & \"maps\" <all>").GetAttributeText(),
              "type=\"recursive\" option_message=\"Saves &amp; &quot;maps&quot; &lt;all&gt;\"");
    // Long enough to show a cut if the text were built in a buffer of limited size.
    const std::string longMessage(2000, 'm');
    EXPECT_EQ(UninstallInfo(UninstallType::recursive, longMessage).GetAttributeText(),
              "type=\"recursive\" option_message=\"" + longMessage + "\"");
}
