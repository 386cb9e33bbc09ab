// The program's shell services on Windows: messages, the agreement page and the restart question
// reach their dialogs, owned by the progress dialog while it is open, and the answers come back;
// messages from the install thread too, while the UI thread runs its loop.
#include "app/dialogs/DialogDriver.h"

#include "app/Console.h"
#include "app/DialogShellServices.h"
#include "app/MainWindow.h"
#include "app/dialogs/DialogIds.h"

#include "engine/base/SymbolTable.h"
#include "system/string/WideText.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using AppTest::DialogDriver;

// Opens the shell services' real dialogs and answers them from a driver, then checks the answer or
// the owner window. A dialog holds up the call that opens it, so the driver is made first, with
// the process, the expected caption and the steps to run; the steps note what they see, then post
// or click the command that ends the dialog. Results are compared after the driver's block has
// closed. This caption has to match the ProductName symbol set by the fixture, as dialogs are
// looked up by it.
constexpr const wchar_t* kProduct = L"Dialog Test";

class DialogShellServicesWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the window is created because the class name contains the product name, and
        // MainWindowHandle later searches for that class.
        InstallerProductData::Get().SetSymbol("ProductName", "Dialog Test");
        ASSERT_TRUE(MainWindow::Get().Create());
    }
    void TearDown() override { services_.CloseProgressWindow(); }

    // This process's main window (tests in other processes make theirs of the same class).
    static HWND MainWindowHandle()
    {
        const Tarnvale::WideText::Wide className(GetMainWindowClassName().c_str());
        // Passing the last window found makes the search go on after it, so windows of other
        // processes are skipped until one of this process turns up or none is left.
        for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, className.Get(), nullptr)) != nullptr;) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId())
                return window;
        }
        return nullptr;
    }
    HWND ProgressWindow() { return static_cast<HWND>(services_.GetProgressDialog().GetWindow()); }

    // Built with the fixture, before SetUp runs, so the main window's queue is taken before Create
    // is called.
    DialogShellServices services_{Console::Standard(), MainWindow::Get().GetQueue(), ""};
};

TEST_F(DialogShellServicesWin32, AMessageIsADialogOverTheOwnerWindowAndItsButtonIsTheAnswer)
{
    // The first case takes the second button from another thread and expects 2; the second has a
    // single button, where IDCANCEL still counts as answer 1.
    const struct {
        bool fromInstallThread;
        bool progressOpen;
        const char* second;
        WORD command;
        int answer;
    } cases[] = {
        {true, true, "Retry", IDC_MESSAGE_SECOND, 2},
        {false, false, nullptr, IDCANCEL, 1},
    };
    for (const auto& c : cases) {
        if (c.progressOpen)
            services_.OpenProgressWindow("");
        const HWND expectedOwner = c.progressOpen ? ProgressWindow() : MainWindowHandle();
        ASSERT_NE(expectedOwner, nullptr);
        HWND owner = nullptr;
        std::wstring heading;
        bool found = false;
        int answer = 0;
        {
            DialogDriver driver(GetCurrentProcessId(), kProduct, [&](HWND dialog) {
                owner = GetWindow(dialog, GW_OWNER);
                heading = DialogDriver::Text(dialog, IDC_MESSAGE_HEADING);
                // Posted, not sent, so the steps need not wait while the dialog closes; owner and
                // heading are read first, while the window still exists.
                PostMessageW(dialog, WM_COMMAND, c.command, 0);
            });
            const std::vector<Result> results = {Result::Warning("The disk is nearly full.")};
            if (c.fromInstallThread) {
                UIQueue& queue = MainWindow::Get().GetQueue();
                std::thread install([&] {
                    answer = services_.ShowErrorDialog(results, "Heading", "OK", c.second);
                    // Quitting only once the answer is in keeps the loop below running as long as
                    // the dialog needs it; after the join, answer can be read here.
                    queue.PostQuit();
                });
                RunMessageLoop();
                install.join();
            } else {
                answer = services_.ShowErrorDialog(results, "Heading", "OK", c.second);
            }
            found = driver.Found();
        }
        ASSERT_TRUE(found) << c.answer;
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(owner, expectedOwner) << c.answer;
        EXPECT_EQ(heading, L"Heading");
        // The next case expects the main window as owner, so the progress window must be gone.
        services_.CloseProgressWindow();
    }
}

// The continuation captures nothing and reports through this variable. It starts at -1, which is
// neither button's answer, so a call that never came shows up.
int agreementAnswer = -1;

TEST_F(DialogShellServicesWin32, TheAgreementWaitsForTheScrollAndDisagreeIsTheContinuationsAnswer)
{
    // Starts true so that the check below passes only if the steps saw the button disabled.
    bool agreeEnabled = true;
    bool found = false;
    {
        DialogDriver driver(GetCurrentProcessId(), L"Licence", [&](HWND dialog) {
            agreeEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_AGREEMENT_AGREE)) != FALSE;
            PostMessageW(dialog, WM_COMMAND, IDC_AGREEMENT_DISAGREE, 0);
        });
        services_.ShowAgreementDialog("Z:\\nowhere\\EULA.html", "Licence", "Agree", "Disagree",
                                      [](int answer) { agreementAnswer = answer; });
        found = driver.Found();
    }
    ASSERT_TRUE(found);
    EXPECT_FALSE(agreeEnabled) << "without a browser the page is never scrolled to its end";
    EXPECT_EQ(agreementAnswer, 2);
}

// Only compared with null, which is how a cancel arrives; the text is not copied and may not
// outlast the call.
const char* chosenFolder = "";

TEST_F(DialogShellServicesWin32, TheInstallFolderAndTheDiscAreAskedForInTheirDialogsOverTheProgressDialog)
{
    // Gives the folder dialog the caption its driver looks for, so it has to be set before the
    // dialog opens.
    InstallerLocalization::Get().SetSymbol("Win32_InstallationDestinationDirectory", "Install Folder");
    services_.OpenProgressWindow("");
    InstallFolderRequest request;
    request.defaultBaseFolder = "C:\\windows\\temp\\";
    request.appendToLocation = "Emberholt";
    const struct {
        const wchar_t* caption;
        int cancel;
        std::function<bool()> canceled; // asks, and tells whether the answer is the cancel
    } cases[] = {
        {L"Install Folder", IDC_DIRECTORY_CANCEL,
         [&] {
             chosenFolder = "";
             services_.ShowInstallDirectoryDialog(request, [](const char* folder) { chosenFolder = folder; });
             return chosenFolder == nullptr;
         }},
        {kProduct, IDC_DISC_CANCEL, [&] { return services_.PromptForDisc("No Such Disc", "check.dat", "Disc 9").empty(); }},
    };
    for (const auto& c : cases) {
        HWND owner = nullptr;
        bool found = false, canceled = false;
        {
            DialogDriver driver(GetCurrentProcessId(), c.caption, [&](HWND dialog) {
                owner = GetWindow(dialog, GW_OWNER);
                DialogDriver::Click(dialog, c.cancel);
            });
            canceled = c.canceled();
            found = driver.Found();
        }
        ASSERT_TRUE(found) << c.cancel;
        EXPECT_TRUE(canceled) << c.cancel;
        EXPECT_EQ(owner, ProgressWindow()) << c.cancel;
    }
}

TEST_F(DialogShellServicesWin32, TheRestartQuestionIsAYesNoBoxOverTheProgressDialogAndNoRestartsNothing)
{
    InstallerLocalization::Get().SetSymbol("Win32_RestartRequired", "Restart Required");
    services_.OpenProgressWindow("");
    HWND owner = nullptr;
    std::wstring text;
    bool found = false;
    {
        DialogDriver driver(GetCurrentProcessId(), L"Restart Required", [&](HWND box) {
            owner = GetWindow(box, GW_OWNER);
            text = DialogDriver::Text(box, 0xFFFF); // the box's message
            PostMessageW(box, WM_COMMAND, IDNO, 0);
        });
        services_.AskForRestart("Restart now to finish the update?");
        found = driver.Found();
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(owner, ProgressWindow());
    EXPECT_EQ(text, L"Restart now to finish the update?");
    EXPECT_TRUE(services_.GetCalls("RebootSystem").empty());
}

} // namespace
