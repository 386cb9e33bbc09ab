// The progress dialog on Windows, driven by messages and read back from its controls: title and bar,
// the button after an activation, the close box with and without a controlling program, the height
// without notes and the OK at the finish.
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/ProgressDialog.h"

#include "engine/ChannelClient.h"
#include "engine/InstallerEngine.h"
#include "engine/base/SymbolTable.h"
#include "system/thread/Mutex.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <memory>
#include <string>

namespace {

// A controlling program that accepts everything.
class AcceptingClient : public ChannelClient {
public:
    bool Connect(int32_t, InstallerEngine*) override { return true; }
    bool NotifyDone() override { return true; }
    bool SendText(std::string_view, int32_t, int32_t) override { return true; }
    bool SendProgress(int32_t, int32_t) override { return true; }
};

std::unique_ptr<ChannelClient> MakeAcceptingClient(uint16_t)
{
    return std::make_unique<AcceptingClient>();
}

class ProgressDialogWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        InstallerProductData::Get().SetSymbol("ProductName", "T");
        view_.SetController(&controller_);
        controller_.Create("");
        dialog_ = static_cast<HWND>(view_.GetWindow());
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override
    {
        controller_.Destroy();
        InstallerEngine::Get().ResetHiddenProcessing();
    }

    HWND Button() const { return GetDlgItem(dialog_, IDC_PROGRESS_BUTTON); }
    std::wstring Text(HWND window) const
    {
        wchar_t text[256] = L"";
        GetWindowTextW(window, text, 256);
        return text;
    }
    // Runs the dialog's messages until the condition holds, at most for the given time; the
    // condition's last value.
    template <typename Condition> static bool PumpUntil(Condition condition, DWORD milliseconds)
    {
        const DWORD start = GetTickCount();
        do {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (condition())
                return true;
            Sleep(5);
        } while (GetTickCount() - start < milliseconds);
        return condition();
    }

    ProgressDialogView view_{GetModuleHandleW(nullptr)};
    int cancels_ = 0;
    ProgressController controller_{view_, [this] { ++cancels_; }};
    HWND dialog_ = nullptr;
};

TEST_F(ProgressDialogWin32, HalfWayShowsFiftyPercentInTheTitleAndOnTheBar)
{
    controller_.SetProgress(0.5);
    EXPECT_EQ(Text(dialog_), L"50% - T");
    EXPECT_EQ(SendDlgItemMessageW(dialog_, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 5000);
    controller_.SetStatusText("Patching");
    EXPECT_EQ(Text(GetDlgItem(dialog_, IDC_PROGRESS_STATUS)), L"Patching");
}

TEST_F(ProgressDialogWin32, WithoutNotesTheDialogIsOnlyAsHighAsTheBarArea)
{
    EXPECT_FALSE(view_.AreNotesShown());
    // The resizer's limit: 76 and the frame as it counts it.
    RECT frame{};
    GetWindowRect(dialog_, &frame);
    EXPECT_EQ(frame.bottom - frame.top,
              kProgressHeightWithoutNotes + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYSIZE));
}

TEST_F(ProgressDialogWin32, AnActivationDisablesTheButtonUntilTheTimerGivesItBack)
{
    EXPECT_TRUE(IsWindowEnabled(Button()));
    SendMessageW(dialog_, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_FALSE(IsWindowEnabled(Button()));
    // Windows of tests running beside this one may take the activation away and give it back, which
    // starts the timer again: the button comes back once a timer has run.
    EXPECT_TRUE(PumpUntil([this] { return IsWindowEnabled(Button()) != FALSE; }, 10000));
    SendMessageW(dialog_, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_FALSE(IsWindowEnabled(Button()));
    // A disabled cancel stays disabled when the timer runs.
    controller_.EnableCancel(false);
    SendMessageW(dialog_, WM_TIMER, kProgressCancelTimer, 0);
    EXPECT_FALSE(IsWindowEnabled(Button()));
}

TEST_F(ProgressDialogWin32, TheCloseBoxCancelsTheInstall)
{
    SendMessageW(dialog_, WM_CLOSE, 0, 0);
    EXPECT_EQ(cancels_, 1);
    EXPECT_TRUE(IsWindow(dialog_));
    // The installer's icons, set by the code every dialog shares.
    EXPECT_NE(SendMessageW(dialog_, WM_GETICON, ICON_BIG, 0), 0);
}

TEST_F(ProgressDialogWin32, UnderAControllingProgramTheCloseBoxOnlyHidesTheDialog)
{
    controller_.Destroy();
    SetChannelClientMaker(&MakeAcceptingClient);
    ASSERT_TRUE(InstallerEngine::Get().EnableHiddenProcessing(true, 9111, false));
    controller_.Create("");
    dialog_ = static_cast<HWND>(view_.GetWindow());
    ASSERT_NE(dialog_, nullptr);
    EXPECT_FALSE(IsWindowVisible(dialog_)) << "opened hidden until the controller asks";
    controller_.Show(true);
    EXPECT_TRUE(IsWindowVisible(dialog_));
    SendMessageW(dialog_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(dialog_));
    EXPECT_TRUE(IsWindow(dialog_));
    EXPECT_EQ(cancels_, 0);
}

TEST_F(ProgressDialogWin32, AfterTheFinishTheDefaultButtonSaysOkAndSignals)
{
    Tarnvale::Event event;
    ASSERT_TRUE(Tarnvale::EventCreate(&event));
    controller_.SetFinished(&event);
    EXPECT_EQ(Text(Button()), L"<OK>");
    EXPECT_TRUE(IsWindowEnabled(Button()));
    EXPECT_EQ(LOWORD(SendMessageW(dialog_, DM_GETDEFID, 0, 0)), IDC_PROGRESS_BUTTON);
    EXPECT_FALSE(Tarnvale::EventWaitTimeout(0, &event));
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(IDC_PROGRESS_BUTTON, BN_CLICKED), reinterpret_cast<LPARAM>(Button()));
    EXPECT_TRUE(Tarnvale::EventWaitTimeout(0, &event));
    EXPECT_EQ(cancels_, 0);
    Tarnvale::EventDestroy(&event);
}

} // namespace
