// The insert-disc dialog on Windows: a disc already in a drive needs no dialog; OK without the disc
// keeps the dialog, with it ends it, as a disc arriving does; Cancel, Escape and the close box give
// an empty path. The disc is a check file in the temporary folder, found with any volume label.
#include "DialogDriver.h"

#include "app/MainWindow.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/InsertDiscDialog.h"

#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include <dbt.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using AppTest::DialogDriver;

class InsertDiscDialogWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        InstallerLocalization::Get().SetSymbol("PleaseInsertCD%s", "Please insert %s.");
        InstallerLocalization::Get().SetSymbol("OK", "OK!");
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::filesystem::path(temp) / ("disc-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder_);
        const std::string full = (folder_ / "check.dat").string();
        root_ = full.substr(0, 3);
        checkFile_ = full.substr(3);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void InsertDisc() const { std::ofstream(folder_ / "check.dat") << "disc"; }
    std::string Show() const { return ShowInsertDiscDialog(GetModuleHandleW(nullptr), nullptr, "", checkFile_, "Disc 2"); }

    std::filesystem::path folder_;
    std::string root_;      // "C:\"
    std::string checkFile_; // the check file below the root
};

TEST_F(InsertDiscDialogWin32, ADriveHoldingTheCheckFileAnswersWithoutADialog)
{
    InsertDisc();
    DialogDriver driver([](HWND dialog) { DialogDriver::Click(dialog, IDC_DISC_CANCEL); });
    EXPECT_EQ(Show(), root_);
    EXPECT_FALSE(driver.Found());
}

TEST_F(InsertDiscDialogWin32, OkWithoutTheDiscKeepsTheDialogAndWithItEndsIt)
{
    std::wstring prompt, ok;
    bool icon = false, openAfterOk = false;
    DialogDriver driver([&](HWND dialog) {
        prompt = DialogDriver::Text(dialog, IDC_DISC_PROMPT);
        ok = DialogDriver::Text(dialog, IDC_DISC_OK);
        icon = SendDlgItemMessageW(dialog, IDC_DISC_ICON, STM_GETICON, 0, 0) != 0;
        DialogDriver::Click(dialog, IDC_DISC_OK);
        openAfterOk = IsWindow(dialog) && IsWindowVisible(dialog);
        InsertDisc();
        DialogDriver::Click(dialog, IDC_DISC_OK);
        if (!DialogDriver::Ends(dialog))
            DialogDriver::Click(dialog, IDC_DISC_CANCEL);
    });
    EXPECT_EQ(Show(), root_);
    ASSERT_TRUE(driver.Found());
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(prompt, L"Please insert Disc 2.");
    EXPECT_EQ(ok, L"OK!");
    EXPECT_TRUE(icon);
}

TEST_F(InsertDiscDialogWin32, CancelEscapeAndTheCloseBoxGiveAnEmptyPath)
{
    const struct {
        UINT message;
        WPARAM wParam;
    } cases[] = {{WM_COMMAND, IDC_DISC_CANCEL}, {WM_COMMAND, IDCANCEL}, {WM_CLOSE, 0}};
    for (const auto& c : cases) {
        DialogDriver driver([&c](HWND dialog) { PostMessageW(dialog, c.message, c.wParam, 0); });
        EXPECT_EQ(Show(), "") << c.message << " " << c.wParam;
        EXPECT_TRUE(driver.Found());
    }
}

TEST_F(InsertDiscDialogWin32, AVolumeArrivingWithMediaEndsTheDialogWhenItHoldsTheDisc)
{
    bool openAfterOtherNotices = false;
    DialogDriver driver([&](HWND dialog) {
        DEV_BROADCAST_VOLUME volume{sizeof volume, DBT_DEVTYP_VOLUME, 0, 1u << (root_[0] - 'A'), 0};
        InsertDisc();
        // Not a disc: a volume without media, and a removal.
        SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
        volume.dbcv_flags = DBTF_MEDIA;
        SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume));
        openAfterOtherNotices = IsWindow(dialog) && IsWindowVisible(dialog);
        SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
        if (!DialogDriver::Ends(dialog))
            DialogDriver::Click(dialog, IDC_DISC_CANCEL);
    });
    EXPECT_EQ(Show(), root_);
    ASSERT_TRUE(driver.Found());
    EXPECT_TRUE(openAfterOtherNotices);
}

// The install thread's request: the main window's procedure runs the search on the UI thread. The
// message with a parameter that is no request of this process is refused.
TEST_F(InsertDiscDialogWin32, APromptFromAWorkerIsAnsweredOnTheUIThread)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt Disc Test");
    ASSERT_TRUE(MainWindow::Get().Create());
    HWND window = FindWindowW(L"(Tarnvale Entertainment) Emberholt Disc Test Installer", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_APP + 1, 0, 0x1234), 0);
    InsertDisc();
    std::string answer;
    std::thread worker([&] {
        answer = PromptForDisc("", checkFile_, "Disc 2");
        CloseMainWindow();
    });
    RunMessageLoop();
    worker.join();
    EXPECT_EQ(answer, root_);
}

} // namespace
