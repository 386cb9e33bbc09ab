// Tests of create_shortcut: the link file planned with the conflict manager and written after the
// commit, read back as a shell link; its texts; desktop shortcuts.
#include "operations/RegistrationFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using OperationsTest::Phase;

namespace {

// Each test starts with a file at Game/Game.exe on the host, which the installer sees as
// C:\Game\Game.exe. A script with origin "user" and path "Game.exe" therefore has a source to link
// to. Tests of a missing source name Gone.exe instead, or delete the program at a chosen moment.
class ShortcutOperationTest : public OperationsTest::RegistrationFixture {
protected:
    void SetUp() override
    {
        RegistrationFixture::SetUp();
        TarnvaleTest::WriteHostFile(Host("Game/Game.exe"), "program");
    }
};

} // namespace

TEST_F(ShortcutOperationTest, TheLinkIsPlannedAndWrittenAfterTheCommit)
{
    // The braces in shortcut_name are taken as plain text: the link is expected as Play
    // {Name}.lnk, with nothing put in their place.
    ASSERT_TRUE(Install(InGame("<create_shortcut origin=\"user\" path=\"Game.exe\" shortcut_name=\"Play {Name}\" "
                               "tooltip=\"Start the game\"/>")));
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(collected_.empty()) << Collected().front();
    const TarnvaleTest::ReadLink link = Link("Game/Play {Name}.lnk");
    ASSERT_TRUE(link.ok);
    EXPECT_EQ(link.localPath, u"C:\\Game\\Game.exe");
    EXPECT_EQ(link.description, u"Start the game");
    // The working folder comes from the target's folder, since the script gives none, and it keeps
    // its trailing backslash.
    EXPECT_EQ(link.workingFolder, u"C:\\Game\\");
    EXPECT_TRUE(link.arguments.empty());
    // The link is one of the install's files, and the MESSAGE names it.
    EXPECT_TRUE(ConflictManager::Get().HasCreatedFileAtPass(1, "C:\\Game\\Play {Name}.lnk"));
    EXPECT_NE(InstallLog::Get().GetEntry().find("Made C:\\Game\\Play {Name}.lnk."), std::string::npos);
}

TEST_F(ShortcutOperationTest, ASourceThatWillNotBeThereFailsTheConfirmation)
{
    // The same missing source is fatal or not depending on "optional": "0" refuses the
    // confirmation with an ERROR, "1" lets it pass with a WARNING of the same text.
    const struct {
        const char* optional;
        bool confirmed;
        const char* text;
    } cases[] = {
        {"0", false, "ERROR: No shortcut C:\\Game\\Play.lnk. Missing Gone.exe."},
        {"1", true, "WARNING: No shortcut C:\\Game\\Play.lnk. Missing Gone.exe."},
    };
    for (const auto& each : cases) {
        // Each row needs a fresh start, because the list of messages is compared as a whole and
        // must hold just this row's one.
        Fresh();
        // The path ends in a slash on purpose: the message must still name Gone.exe without it.
        EXPECT_EQ(Load(InGame(std::string("<create_shortcut path=\"Gone.exe/\" origin=\"user\" shortcut_name=\"Play\" "
                                          "optional=\"") +
                              each.optional + "\"/>")),
                  each.confirmed);
        EXPECT_EQ(Collected(), std::vector<std::string>{each.text});
    }
}

// The source was there when the install was confirmed and is gone once the files are in place.
TEST_F(ShortcutOperationTest, AnOptionalShortcutThatIsThereStaysWhenItsRuleRefusesTheReplacement)
{
    TarnvaleTest::WriteHostFile(Host("Game/Play.lnk"), "the player's link");
    // The conflict attribute holds the rule before the slash and the text to report after it, so
    // "already_installed/Kept." yields just "WARNING: Kept." while the install itself succeeds.
    ASSERT_TRUE(Install(InGame("<create_shortcut origin=\"user\" path=\"Game.exe\" shortcut_name=\"Play\" "
                               "optional=\"1\" conflict=\"already_installed/Kept.\"/>")));
    EXPECT_EQ(Collected(), std::vector<std::string>{"WARNING: Kept."});
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/Play.lnk")), "the player's link");
    // The unchanged content is not enough; no write of a link may even have been tried.
    EXPECT_TRUE(shell_->GetCalls("WriteShellLink").empty());
}

TEST_F(ShortcutOperationTest, ASourceGoneAfterTheCommitIsAWarning)
{
    // Load and Install are called apart here so that the source can vanish between them: the
    // confirmation still finds Game.exe, and only the step after the commit misses it.
    ASSERT_TRUE(Load(InGame("<create_shortcut origin=\"user\" path=\"Game.exe\" shortcut_name=\"Play\"/>")));
    std::filesystem::remove(Host("Game/Game.exe"));
    ASSERT_TRUE(InstallerEngine::Get().Install(collected_));
    // This text differs from the one at the confirmation: it gives the bare shortcut name, the
    // full source path and the method that reported it.
    EXPECT_EQ(Collected(), std::vector<std::string>{
                               "WARNING: No shortcut Play. Missing C:\\Game\\Game.exe. Call us. (CreateShortcut::Postflight)"});
}

TEST_F(ShortcutOperationTest, AnUnwantedDesktopShortcutDoesNothingInAnyPhase)
{
    // With the flag off, the element must be skipped before its source is looked for. Gone.exe
    // does not exist, so a check of it would leave a message.
    InstallerState::Get().flags = 0;
    ASSERT_TRUE(Install(InGame("<create_shortcut path=\"Gone.exe\" shortcut_name=\"Desk\" is_desktop_shortcut=\"1\"/>")));
    EXPECT_TRUE(collected_.empty());
    EXPECT_TRUE(shell_->GetCalls("WriteShellLink").empty());
    // Kind 0 after pass 1 shows that the link was not planned with the conflict manager either.
    EXPECT_EQ(ConflictManager::Get().GetKindAfter(1, "C:\\Game\\Desk.lnk"), 0);

    Fresh();
    InstallerState::Get().flags = InstallerState::kFlagDesktopShortcut;
    ASSERT_TRUE(Install(InGame("<create_shortcut origin=\"user\" path=\"Game.exe\" shortcut_name=\"Desk\" "
                               "is_desktop_shortcut=\"1\"/>")));
    EXPECT_TRUE(Link("Game/Desk.lnk").ok);
}

TEST_F(ShortcutOperationTest, ValidationTexts)
{
    // The first row lacks the path, the second the shortcut name, and the third has both but asks
    // for folder-style removal. Forward slashes in the attributes appear as backslashes in the
    // texts: "Menu/Play" is reported as "Menu\Play".
    const struct {
        const char* element;
        const char* error;
    } cases[] = {
        {"shortcut_name=\"Menu/Play\"", "Shortcut source path for \"Menu\\Play\" not specified. Call us. (CreateShortcut::Validate)"},
        {"path=\"bin/Game.exe\"", "Shortcut path for \"bin\\Game.exe\" not specified. Call us. (CreateShortcut::Validate)"},
        {"path=\"p\" shortcut_name=\"s\" uninstall=\"recursive\"",
         "You can only use recursive uninstallation on folders. Call us. (UninstallInfo::ValidateForFile)"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(LoadError(std::string("<create_shortcut ") + each.element + "/>"), each.error) << each.element;
    // An unknown origin is refused while the script is parsed, so this text comes from Parse and
    // not from the validation above.
    EXPECT_EQ(Parse(InGame("<create_shortcut origin=\"Source\" path=\"p\" shortcut_name=\"s\"/>")).message,
              "Unrecognized shortcut origin \"Source\". Call us. (CreateShortcut::SetOrigin)");
}
