// Tests of the console's dialogs: answers read from a scripted input, taken from the options when
// unattended, and the UI queue served while a question waits.
#include "AppFixture.h"
#include "ConsoleTestSupport.h"

#include "app/ConsolePresenter.h"

#include "engine/InstallerState.h"
#include "engine/OptionStore.h"

#include "system/Platform.h"
#include "system/file/DriveMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Puts the console's questions to scripted input and compares both the returned answer and the
// printed text. A test writes its answer lines into the harness's pipe before asking, or has a
// queued callback or a worker thread write them during the wait. Output() drains its pipe, so a
// later check sees only what was printed since the last read. A harness made with interactive
// false gives an unattended run, answered from options or defaults.
class ConsolePresenterTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        shell_->SetFreeSpace("", uint64_t(1) << 30);
        fs::create_directories(Host("Program Files"));
        request_.defaultBaseFolder = "C:\\Program Files\\";
        request_.appendToLocation = "Emberholt";
        request_.bytesNeeded = 1000;
    }
    InstallFolderRequest request_;
    UIQueue queue_;
};

TEST_F(ConsolePresenterTest, MessagesShowTheTitleAndEachNonEmptyMessageWithItsLevel)
{
    AppTest::ConsoleHarness console(false, true);
    ConsolePresenter presenter(console.Get(), queue_);
    console.Answer("x\n2\n");
    EXPECT_EQ(presenter.ShowMessages({Result::Error("Broken."), Result::Message(""), Result::Warning("Odd.")}, "Title",
                                     "&Install", "&Cancel"),
              2);
    // The prompt stands twice because x is no choice and the question is put again before 2 is
    // read. The empty message leaves no line, and the ampersands of the button texts are dropped.
    EXPECT_EQ(console.Output(), "Title\n  ERROR: Broken.\nWARNING: Odd.\n"
                                "[1] Install  [2] Cancel (Enter: Install): [1] Install  [2] Cancel (Enter: Install): ");
    // The pipe holds just this one line, so the call must settle on button 1 after reading it; a
    // repeated question would find nothing more to read.
    console.Answer("2\n");
    EXPECT_EQ(presenter.ShowMessages({Result::Error("Broken.")}, "Title", "&OK", nullptr), 1)
        << "a second button that is not there cannot be chosen";
    console.Answer("\n");
    EXPECT_EQ(presenter.ShowMessages({}, "Title", "&OK", "&Cancel"), 1);
    // Closing the write end lets the reader see end of file instead of waiting. Answer has no
    // descriptor to write to afterwards, so this comes last.
    console.EndInput();
    EXPECT_EQ(presenter.ShowMessages({}, "Title", "&OK", "&Cancel"), 1) << "the end of the input takes the default";
}

TEST_F(ConsolePresenterTest, UnattendedMessagesTakeTheDefaultOrTheOption)
{
    AppTest::ConsoleHarness console(false, false);
    ConsolePresenter presenter(console.Get(), queue_);
    EXPECT_EQ(presenter.ShowMessages({Result::Warning("Odd.")}, "T", "&Install", "&Cancel"), 1);
    SetOption("messageAnswer", "2");
    EXPECT_EQ(presenter.ShowMessages({Result::Warning("Odd.")}, "T", "&Install", "&Cancel"), 2);
    // The option still says 2, but with no second button the answer falls back to 1.
    EXPECT_EQ(presenter.ShowMessages({Result::Warning("Odd.")}, "T", "&OK", nullptr), 1);
    EXPECT_EQ(console.Output(), "T\nWARNING: Odd.\n-> Install\nT\nWARNING: Odd.\n-> Cancel\nT\nWARNING: Odd.\n-> OK\n");
}

TEST_F(ConsolePresenterTest, TheFolderIsValidatedAndOnlyAValidOneConfirmed)
{
    AppTest::ConsoleHarness console(false, true);
    ConsolePresenter presenter(console.Get(), queue_);
    // Cleared so that the shortcut flag checked below can have been set only by this dialog.
    InstallerState::Get().flags = 0;
    // A malformed path is refused, then Enter confirms the valid one typed after it.
    console.Answer("C:\\Games;\n\nC:\\Games\\Ember\n\n");
    std::string folder;
    ASSERT_TRUE(presenter.ChooseInstallFolder(request_, folder));
    // The blank line straight after the malformed path did not confirm the default, or the result
    // would be C:\Program Files\Emberholt\. The closing backslash was not typed but added.
    EXPECT_EQ(folder, "C:\\Games\\Ember\\");
    EXPECT_EQ(InstallerState::Get().flags & InstallerState::kFlagDesktopShortcut, InstallerState::kFlagDesktopShortcut);
    const std::string output = console.Output();
    EXPECT_NE(output.find("[C:\\Program Files\\Emberholt]"), std::string::npos) << output;
    EXPECT_NE(output.find("<Win32_InvalidDirectory>"), std::string::npos) << output;

    console.Answer("c\n");
    EXPECT_FALSE(presenter.ChooseInstallFolder(request_, folder));
    console.Answer("\n");
    ASSERT_TRUE(presenter.ChooseInstallFolder(request_, folder));
    EXPECT_EQ(folder, "C:\\Program Files\\Emberholt\\");
}

TEST_F(ConsolePresenterTest, UnattendedFoldersComeFromTheOptionOrTheDefault)
{
    AppTest::ConsoleHarness console(false, false);
    ConsolePresenter presenter(console.Get(), queue_);
    struct Case {
        const char* answer;
        bool chosen;
        const char* folder;
    };
    const Case cases[] = {
        {"", true, "C:\\Program Files\\Emberholt\\"},
        {"C:\\Other", true, "C:\\Other\\"},
        {"cancel", false, ""},
        {"C:\\Bad;Folder", false, ""},
    };
    for (const Case& each : cases) {
        SetOption("directoryAnswer", each.answer);
        std::string folder;
        EXPECT_EQ(presenter.ChooseInstallFolder(request_, folder), each.chosen) << each.answer;
        if (each.chosen) {
            EXPECT_EQ(folder, each.folder) << each.answer;
        }
    }
    // 2 << 30 is 2 GiB, twice the free space set in SetUp, so the default folder accepted in the
    // loop is now refused.
    request_.bytesNeeded = uint64_t(2) << 30;
    SetOption("directoryAnswer", "");
    std::string folder;
    EXPECT_FALSE(presenter.ChooseInstallFolder(request_, folder)) << "too little space";
}

TEST_F(ConsolePresenterTest, TheDiscIsSearchedFirstThenAskedForUntilFoundOrCanceled)
{
    fs::create_directories(Host("media/DISC2"));
    ASSERT_TRUE(Tarnvale::DriveMap::SetRoot('G', Host("media/DISC2").c_str()));
    AppTest::ConsoleHarness console(false, true);
    ConsolePresenter presenter(console.Get(), queue_);
    // Not there: asked; the disc arrives while the question waits, and Enter searches again.
    queue_.Post([&] {
        // The file must exist before the answer is written, because Enter starts a new search.
        // Posting both steps lets the first search run without the file.
        TarnvaleTest::WriteHostFile(Host("media/DISC2/check.dat"), "disc");
        console.Answer("\n");
    });
    EXPECT_EQ(presenter.PromptForDisc("disc2", "check.dat", "Disc 2"), "G:\\");
    EXPECT_NE(console.Output().find("<PleaseInsertCDDisc 2>"), std::string::npos);
    // Found at once: nothing asked.
    EXPECT_EQ(presenter.PromptForDisc("DISC2", "check.dat", "Disc 2"), "G:\\");
    // The check for the prompt above drained the pipe, so empty output shows that the second call
    // asked nothing.
    EXPECT_EQ(console.Output(), "");
    // Enter searches again without success and c then gives up, which is reported as an empty
    // path.
    console.Answer("\nc\n");
    EXPECT_EQ(presenter.PromptForDisc("DISC2", "missing.dat", "Disc 2"), "");
    Tarnvale::DriveMap::SetRoot('G', nullptr);

    AppTest::ConsoleHarness unattended(false, false);
    ConsolePresenter alone(unattended.Get(), queue_);
    EXPECT_EQ(alone.PromptForDisc("DISC9", "check.dat", "Disc 9"), "");
}

TEST_F(ConsolePresenterTest, RestartIsNoUnlessTheUserSaysYesAndTheAgreementIsDeclined)
{
    AppTest::ConsoleHarness console(false, true);
    ConsolePresenter presenter(console.Get(), queue_);
    // One line for each call: blank means no, y means yes, and the last blank answers the
    // agreement with 2, its declining button.
    console.Answer("\ny\n\n");
    EXPECT_FALSE(presenter.AskForRestart("Restart?"));
    EXPECT_TRUE(presenter.AskForRestart("Restart?"));
    EXPECT_EQ(presenter.ShowAgreement("C:/Setup/EULA.html", "Licence", "&Disagree"), 2);
    // On POSIX the page is named by its host path; Windows paths are host paths already.
    const std::string page = Tarnvale::Platform::kWin32 ? "C:\\Setup\\EULA.html" : Host("Setup/EULA.html");
    EXPECT_NE(console.Output().find(page), std::string::npos) << console.Output();

    AppTest::ConsoleHarness unattended(false, false);
    ConsolePresenter alone(unattended.Get(), queue_);
    EXPECT_FALSE(alone.AskForRestart("Restart?"));
    EXPECT_EQ(alone.ShowAgreement("C:\\EULA.html", "Licence", "&Disagree"), 2);
}

// Paths of mapped drives in a text shown on the console take their host form, blanks in folder names
// and the punctuation after them included; other texts stay as they are (a text quoted in backquotes
// among them), and so does every text on Windows.
TEST_F(ConsolePresenterTest, PathsInTextsAreShownInTheirHostForm)
{
    Tarnvale::DriveMap::SetRoot('Q', nullptr);
    const std::string root = Root();
    // The texts test where a path starts and ends. Blanks belong to the path in Temp Data - 1, yet
    // the words between x.txt and the second path stay as text. In AC:\x the letter before C keeps
    // it from counting as a drive.
    const struct {
        const char* text;
        std::string shown;
    } cases[] = {
        {"The file C:\\Temp Data - 1\\a b.txt could not be opened.",
         "The file " + root + "/Temp Data - 1/a b.txt could not be opened."},
        {"C:\\x.txt could not be renamed to C:\\y\\z.txt.",
         root + "/x.txt could not be renamed to " + root + "/y/z.txt."},
        {"(C:\\Setup\\EULA.html), then", "(" + root + "/Setup/EULA.html), then"},
        {"Installed the folder C:\\Game\\", "Installed the folder " + root + "/Game/"},
        {"Q:\\unmapped\\x stays, as do 12:30 and AC:\\x", "Q:\\unmapped\\x stays, as do 12:30 and AC:\\x"},
        {"The path `C:\\boot.ini` on line 1", "The path `C:\\boot.ini` on line 1"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(HostPathsIn(each.text), Tarnvale::Platform::kWin32 ? std::string(each.text) : each.shown)
            << each.text;
}

TEST_F(ConsolePresenterTest, AWaitingQuestionServesAWorkersSend)
{
    AppTest::ConsoleHarness console(false, true);
    ConsolePresenter presenter(console.Get(), queue_);
    std::atomic<bool> served{false};
    std::thread worker([&] {
        queue_.Send([&] { served = true; });
        // Answered only after the UI thread ran the send, while it still waited for an answer.
        console.Answer("2\n");
    });
    // This thread serves the queue while it asks. If the question blocked without doing so, Send
    // would not return, the worker would never write 2, and the test would hang.
    EXPECT_EQ(presenter.ShowMessages({Result::Error("E")}, "T", "&OK", "&Repair"), 2);
    // Joined before the locals the worker refers to go out of scope; destroying a thread that is
    // still joinable would end the program.
    worker.join();
    EXPECT_TRUE(served);
}

} // namespace
