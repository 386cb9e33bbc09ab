// Tests of register_games_explorer, play_task and support_task with a Games Explorer (the scripted
// services answer the registration): task indexes free in both trees, the task shortcuts read back,
// the old task folders cleared, and a GUID that does not parse changing nothing.
#include "operations/RegistrationFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The same GUID in the two forms the tests need: scripts give it bare and in lower case, while the
// task folders and the registration call use it in braces and upper case. A test that passes the
// first and finds the second has also checked the conversion.
const char* const kGuid = "6b5a1c5e-1234-4abc-9def-0123456789ab";
const char* const kFolder = "{6B5A1C5E-1234-4ABC-9DEF-0123456789AB}";

// Works on the game's folder in the two task trees, one for the current user and one for all
// users. Tests plant old tasks with MakeTaskFolder, run a script through the install, then look at
// the link files and at the calls the scripted shell received.
class GamesExplorerOperationsTest : public OperationsTest::RegistrationFixture {
protected:
    void SetUp() override
    {
        RegistrationFixture::SetUp();
        // The operations do nothing on older systems, so the tests start from Vista or later; one
        // test turns this off again.
        shell_->GetSettings().vistaOrLater = true;
    }
    // A host path in the game's folder of one task tree ("User" or "All").
    std::string InTree(const char* tree, const std::string& relative) const
    {
        return Host(std::string("Tasks/") + tree + "/" + kFolder + "/" + relative);
    }
    void MakeTaskFolder(const char* tree, const std::string& relative)
    {
        // The old shortcut gives the folder some content, so clearing it has to remove files and
        // not just empty folders.
        std::filesystem::create_directories(InTree(tree, relative));
        TarnvaleTest::WriteHostFile(InTree(tree, relative + "/Old.lnk"), "old task");
    }
};

} // namespace

TEST_F(GamesExplorerOperationsTest, TasksTakeAnIndexFreeInBothTreesAndTheirFilesAsTheyAre)
{
    // Index 0 is taken in the user tree only. The first task goes to the tree for all users and
    // still gets 1; the second goes to the user tree and gets 2, because 1 is now taken in the
    // other one.
    MakeTaskFolder("User", "PlayTasks/0");
    // This script has no registration, so the GUID the tasks need is put into the state directly.
    InstallerState::Get().gamesExplorerText = kGuid;
    InstallerProductData::Get().SetSymbol("PlayName", "Play Emberholt");
    ASSERT_TRUE(Install(InGame("<play_task name=\"{PlayName}\" file=\"Game.exe\" args=\"-fast\"/>"
                               "<play_task name=\"Safe\" file=\"bin\\Game.exe\" working_dir=\"C:\\Work\\\" all_users=\"0\"/>"
                               "<support_task name=\"Site\" file=\"Support.html\"/>"
                               "<support_task name=\"Forum\" file=\"http://forum.example/ebh/\"/>")));
    EXPECT_TRUE(collected_.empty());

    const TarnvaleTest::ReadLink play = Link(std::string("Tasks/All/") + kFolder + "/PlayTasks/1/Play Emberholt.lnk");
    ASSERT_TRUE(play.ok);
    EXPECT_EQ(play.localPath, u"C:\\Game\\Game.exe");
    EXPECT_EQ(play.arguments, u"-fast");
    // The task gave no working_dir, so the shortcut starts in the game's folder.
    EXPECT_EQ(play.workingFolder, u"C:\\Game\\");
    const TarnvaleTest::ReadLink safe = Link(std::string("Tasks/User/") + kFolder + "/PlayTasks/2/Safe.lnk");
    ASSERT_TRUE(safe.ok);
    EXPECT_EQ(safe.localPath, u"C:\\Game\\bin\\Game.exe");
    EXPECT_EQ(safe.workingFolder, u"C:\\Work\\");
    // Support tasks are numbered apart from play tasks, so this one starts at 0.
    const TarnvaleTest::ReadLink site = Link(std::string("Tasks/All/") + kFolder + "/SupportTasks/0/Site.lnk");
    ASSERT_TRUE(site.ok);
    EXPECT_FALSE(site.hasLinkInfo);
    EXPECT_EQ(site.relativePath, u"Support.html");
    EXPECT_TRUE(site.workingFolder.empty() && site.arguments.empty());
    const TarnvaleTest::ReadLink forum = Link(std::string("Tasks/All/") + kFolder + "/SupportTasks/1/Forum.lnk");
    ASSERT_TRUE(forum.ok);
    EXPECT_EQ(forum.relativePath, u"http://forum.example/ebh/");
    // Tasks leave no uninstall line.
    EXPECT_TRUE(InstallerState::Get().uninstallLines.empty());
}

TEST_F(GamesExplorerOperationsTest, RegistrationFallsBackToTheUpdateAndClearsTheOldTasks)
{
    MakeTaskFolder("User", "PlayTasks/0");
    MakeTaskFolder("All", "SupportTasks/0");
    // A failed add is not yet an error. No answer is queued for the update, and its default lets
    // the registration succeed.
    shell_->AddGameRegistrationAnswer(-2147467259); // already registered
    ASSERT_TRUE(Install(InGame(std::string("<register_games_explorer guid=\"") + kGuid +
                               "\" executable=\"bin/Game.exe\"/><play_task name=\"Play\" file=\"Game.exe\"/>")));
    EXPECT_TRUE(collected_.empty());
    // The uninstall line is written after a successful update too, and it repeats the GUID as the
    // script spelled it.
    EXPECT_EQ(InstallerState::Get().uninstallLines,
              std::vector<std::string>{std::string("<unregister_game_explorer guid=\"") + kGuid + "\" />"});
    const auto added = shell_->GetCalls("GamesExplorerAddGame");
    ASSERT_EQ(added.size(), 1u);
    // The shell gets absolute paths with backslashes, although the script wrote bin/Game.exe.
    EXPECT_EQ(added[0].arguments, (std::vector<std::string>{"C:\\Game\\", "C:\\Game\\bin\\Game.exe", kFolder}));
    ASSERT_EQ(shell_->GetCalls("GamesExplorerUpdateGame").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(InTree("User", "PlayTasks/0/Old.lnk")));
    EXPECT_FALSE(std::filesystem::exists(InTree("All", "SupportTasks")));
    // The new task gets index 0 although the user tree held a task 0 before: the old tasks are
    // cleared before the new index is chosen.
    EXPECT_TRUE(Link(std::string("Tasks/All/") + kFolder + "/PlayTasks/0/Play.lnk").ok);

    // Neither registration nor update: a WARNING, and the old tasks stay.
    Fresh();
    MakeTaskFolder("User", "PlayTasks/5");
    // Both calls now fail, which costs a warning but not the install. Clearing depends on a
    // successful registration, so the old shortcut has to survive.
    shell_->AddGameRegistrationAnswer(-1);
    shell_->AddGameUpdateAnswer(-1);
    ASSERT_TRUE(Install(InGame(std::string("<register_games_explorer guid=\"") + kGuid + "\" executable=\"Game.exe\"/>")));
    EXPECT_EQ(Collected(), std::vector<std::string>{"WARNING: Cannot add Emberholt."});
    EXPECT_TRUE(std::filesystem::exists(InTree("User", "PlayTasks/5/Old.lnk")));
}

// A GUID text that does not parse would have named a folder outside the task trees for deletion.
TEST_F(GamesExplorerOperationsTest, AGuidThatDoesNotParseRegistersAndDeletesNothing)
{
    // Put in braces and appended to Tasks\User\, the GUID text below would read
    // {x}\..\..\Keep\{x}: two steps up from {x} lead to Tasks, and from there down to this folder.
    const std::string outside = Host("Tasks/Keep/{x}");
    std::filesystem::create_directories(outside);
    TarnvaleTest::WriteHostFile(outside + "/precious.txt", "keep me");
    // The {x} folders must exist in both trees, since a host path that goes through a missing
    // folder doesn't resolve; without them the file would survive for the wrong reason.
    std::filesystem::create_directories(Host("Tasks/User/{x}"));
    std::filesystem::create_directories(Host("Tasks/All/{x}"));
    ASSERT_TRUE(Install(InGame("<register_games_explorer guid=\"x}\\..\\..\\Keep\\{x\" executable=\"Game.exe\"/>"
                               "<play_task name=\"Play\" file=\"Game.exe\"/><support_task name=\"Site\" file=\"s.html\"/>")));
    // The registration gives the single warning; the two tasks are left out silently, as they have
    // no usable GUID.
    EXPECT_EQ(Collected(), std::vector<std::string>{"WARNING: Cannot add Emberholt."});
    EXPECT_EQ(TarnvaleTest::ReadHostFile(outside + "/precious.txt"), "keep me");
    EXPECT_TRUE(InstallerState::Get().uninstallLines.empty());
    EXPECT_TRUE(shell_->GetCalls("GamesExplorerAddGame").empty());
    EXPECT_TRUE(shell_->GetCalls("WriteShellLink").empty());
}

TEST_F(GamesExplorerOperationsTest, BeforeVistaNothingHappens)
{
    shell_->GetSettings().vistaOrLater = false;
    ASSERT_TRUE(Install(InGame(std::string("<register_games_explorer guid=\"") + kGuid +
                               "\" executable=\"Game.exe\"/><play_task name=\"Play\" file=\"Game.exe\"/>")));
    EXPECT_TRUE(collected_.empty());
    EXPECT_TRUE(InstallerState::Get().uninstallLines.empty());
    EXPECT_TRUE(shell_->GetCalls("GamesExplorerAddGame").empty());
    // The task trees are not even created.
    EXPECT_FALSE(std::filesystem::exists(Host("Tasks")));
}

TEST_F(GamesExplorerOperationsTest, ATaskTakesTheGuidOfTheRegistrationParsedBeforeIt)
{
    // Without a GUID left in the state, the first task has none to use, because the registration
    // comes after it in the script.
    InstallerState::Get().gamesExplorerText.clear();
    ASSERT_TRUE(Install(InGame(std::string("<play_task name=\"Early\" file=\"Game.exe\"/><register_games_explorer guid=\"") +
                               kGuid + "\" executable=\"Game.exe\"/><play_task name=\"Late\" file=\"Game.exe\"/>")));
    const auto links = shell_->GetCalls("WriteShellLink");
    // Only the later task writes a shortcut; the earlier one is skipped without a message. The
    // assertion also protects the index below.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].arguments.at(0), std::string("C:\\Tasks\\All\\") + kFolder + "\\PlayTasks\\0\\Late.lnk");
}
