// The main window on Windows: calls handed to the UI thread through the window's message, a close
// requested before the window exists, the single-instance check across processes by class name, and
// the dialogs' layout rows on a real dialog.
#include "app/MainWindow.h"
#include "app/MainWindowPlatform.h"
#include "app/dialogs/DialogLayout.h"

#include "engine/script/Conditions.h"
#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

class FakeInstall : public InstallControl {
public:
    bool IsInstalling() override { return false; }
    void Cancel() override {}
};

class MainWindowWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt Window Test");
        MainWindow::Get().SetInstallControl(&install_);
    }
    void TearDown() override { MainWindow::Get().SetInstallControl(nullptr); }

    FakeInstall install_;
};

// Runs the loop until the calls queued so far and a close behind them have run.
void RunUntilClosed()
{
    CloseMainWindow();
    RunMessageLoop();
}

// First in the file: in a process of its own (as CTest runs each case) the window does not exist yet.
TEST_F(MainWindowWin32, ACloseRequestedBeforeTheWindowExistsEndsTheLoopOnceItRuns)
{
    int ran = 0;
    PostToUIThread([](void* count) { ++*static_cast<int*>(count); }, &ran, false);
    CloseMainWindow();
    ASSERT_TRUE(MainWindow::Get().Create());
    RunMessageLoop(); // returns: the close queued before the window ended it
    EXPECT_EQ(ran, 1);
}

TEST_F(MainWindowWin32, CallsFromAWorkerRunInOrderOnTheUIThreadAndSendsWait)
{
    ASSERT_TRUE(MainWindow::Get().Create());
    struct Shared {
        std::vector<int> seen;
        std::thread::id ui = std::this_thread::get_id();
        std::atomic<bool> wrongThread{false};
        std::atomic<bool> sendReturned{false};
        int sent = 0;
    } shared;
    std::thread worker([&shared] {
        for (int i = 0; i < 200; ++i) {
            auto* argument = new std::pair<Shared*, int>(&shared, i);
            PostToUIThread(
                [](void* raw) {
                    auto* record = static_cast<std::pair<Shared*, int>*>(raw);
                    record->first->wrongThread = record->first->wrongThread || std::this_thread::get_id() != record->first->ui;
                    record->first->seen.push_back(record->second);
                    delete record;
                },
                argument, false);
        }
        // Sent: runs on the UI thread after every post before it, and returns only then.
        PostToUIThread([](void* raw) { static_cast<Shared*>(raw)->sent = static_cast<int>(static_cast<Shared*>(raw)->seen.size()); },
                       &shared, true);
        shared.sendReturned = true;
        CloseMainWindow();
    });
    RunMessageLoop();
    worker.join();
    ASSERT_EQ(shared.seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(shared.seen[static_cast<size_t>(i)], i);
    EXPECT_EQ(shared.sent, 200);
    EXPECT_TRUE(shared.sendReturned);
    EXPECT_FALSE(shared.wrongThread);

    // On the UI thread a sent call runs at once, without the loop.
    int inline_ = 0;
    PostToUIThread([](void* count) { *static_cast<int*>(count) = 7; }, &inline_, true);
    EXPECT_EQ(inline_, 7);
}

TEST_F(MainWindowWin32, TheQuitComesAfterTheCallsQueuedBeforeIt)
{
    ASSERT_TRUE(MainWindow::Get().Create());
    int ran = 0;
    for (int i = 0; i < 5; ++i)
        PostToUIThread([](void* count) { ++*static_cast<int*>(count); }, &ran, false);
    MainWindow::Get().OnDestroy();
    PostToUIThread([](void* count) { *static_cast<int*>(count) += 100; }, &ran, false);
    RunMessageLoop();
    EXPECT_EQ(ran, 5) << "the call behind the quit waits for a later loop";
    RunUntilClosed();
    EXPECT_EQ(ran, 105);
}

TEST_F(MainWindowWin32, AWindowMessageFromOutsideClosesAndTheWindowBelongsToThisProcess)
{
    ASSERT_TRUE(MainWindow::Get().Create());
    HWND window = FindWindowW(L"(Tarnvale Entertainment) Emberholt Window Test Installer", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowProcessId(&window), GetCurrentProcessId());
    PostMessageW(window, WM_CLOSE, 0, 0);
    RunMessageLoop();
}

// The second installer: this test program again, asked whether it sees a running one of a product.
int RunProbe(const char* product)
{
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=MainWindowWin32Probe.*";
    SetEnvironmentVariableA("TARNVALE_PROBE_PRODUCT", product);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD status = 1;
    // The probe runs while this process's loop is not running: the window answers by itself.
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    SetEnvironmentVariableA("TARNVALE_PROBE_PRODUCT", nullptr);
    return static_cast<int>(status);
}

TEST_F(MainWindowWin32, ASecondProcessOfTheSameProductSeesTheFirstAndAnotherProductDoesNot)
{
    ASSERT_TRUE(MainWindow::Get().Create());
    EXPECT_EQ(RunProbe("Emberholt Window Test"), 10);
    EXPECT_EQ(RunProbe("Another Game"), 20);
}

// Only as the probe of the test above: exits 10 when a running installer is seen, 20 when not.
TEST(MainWindowWin32Probe, ReportsWhetherAnInstallerRuns)
{
    const char* product = std::getenv("TARNVALE_PROBE_PRODUCT");
    if (product == nullptr)
        GTEST_SKIP() << "run by the cross-process test";
    InstallerProductData::Get().SetSymbol("ProductName", product);
    std::_Exit(ActivateRunningInstance() ? 10 : 20);
}

// A dialog made from a template in memory, set up by the common dialog code: one static control, id 1001, at (10,10) 100 x 20 dialog
// units inside a client area that the test resizes.
struct TestDialog {
    static constexpr int kControl = 1001;
    DialogLayoutRow rows[1];
    int clientGrowth = 60;
    RECT controlAfter{};
    RECT controlBefore{};
    LRESULT bigIcon = 0;

    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<TestDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            self = reinterpret_cast<TestDialog*>(lParam);
        }
        if (self == nullptr)
            return FALSE;
        InitDialogCommon(dialog, message, wParam, lParam);
        DialogResizer(dialog, message, wParam, lParam, 0, 0, 10000, 10000, self->rows, 1);
        if (message == WM_INITDIALOG) {
            self->bigIcon = SendMessageW(dialog, WM_GETICON, ICON_BIG, 0);
            self->controlBefore = self->ClientRect(dialog);
            RECT window{};
            GetWindowRect(dialog, &window);
            SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left + self->clientGrowth,
                         window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
            self->controlAfter = self->ClientRect(dialog);
            EndDialog(dialog, 1);
            return TRUE;
        }
        return FALSE;
    }
    RECT ClientRect(HWND dialog) const
    {
        RECT rect{};
        GetWindowRect(GetDlgItem(dialog, kControl), &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }
};

std::vector<WORD> DialogTemplate()
{
    std::vector<WORD> words;
    auto put = [&words](DWORD value, int count) {
        for (int i = 0; i < count; ++i)
            words.push_back(static_cast<WORD>(i == 0 ? value & 0xFFFF : value >> 16));
    };
    put(WS_POPUP | WS_CAPTION | WS_THICKFRAME | DS_SETFONT, 2); // style
    put(0, 2);                                                    // extended style
    words.push_back(1);                                           // one item
    for (WORD value : {0, 0, 200, 100})                          // x, y, cx, cy
        words.push_back(value);
    words.insert(words.end(), {0, 0, 0}); // no menu, the default class, no title
    words.push_back(8);
    for (wchar_t c : std::wstring(L"MS Shell Dlg"))
        words.push_back(static_cast<WORD>(c));
    words.push_back(0);
    if (words.size() % 2 != 0)
        words.push_back(0); // items start on a DWORD
    put(WS_CHILD | WS_VISIBLE, 2);
    put(0, 2);
    for (int value : {10, 10, 100, 20, TestDialog::kControl})
        words.push_back(static_cast<WORD>(value));
    words.insert(words.end(), {0xFFFF, 0x0082, 0, 0}); // the static class, no text, no creation data
    return words;
}

TEST(DialogLayoutWin32, RowsFollowTheClientAreaOfARealDialog)
{
    const std::vector<WORD> words = DialogTemplate();
    for (uint16_t flags : {0x1, 0x29}) {
        TestDialog dialog;
        dialog.rows[0].control = TestDialog::kControl;
        dialog.rows[0].flags = flags;
        ASSERT_EQ(DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()),
                                          nullptr, &TestDialog::Procedure, reinterpret_cast<LPARAM>(&dialog)),
                  1);
        // The row as measured when the dialog opened, and the control after the client area grew.
        const DialogLayoutRow& row = dialog.rows[0];
        EXPECT_EQ(row.left, dialog.controlBefore.left) << flags;
        EXPECT_EQ(row.width, dialog.controlBefore.right - dialog.controlBefore.left) << flags;
        const int slack = dialog.clientGrowth;
        const int growing = flags == 0x1 ? row.width : row.left + row.width + row.right;
        const int left = flags == 0x1 ? row.left : row.left + slack * row.left / growing;
        EXPECT_EQ(dialog.controlAfter.left, left) << flags;
        EXPECT_EQ(dialog.controlAfter.right - dialog.controlAfter.left, row.width + slack * row.width / growing) << flags;
        EXPECT_EQ(dialog.controlAfter.top, dialog.controlBefore.top) << flags << ": nothing grows downward";
        EXPECT_EQ(reinterpret_cast<void*>(dialog.bigIcon), GetMainWindowIcon(true)) << "the common set-up's icon";
    }
}

} // namespace
