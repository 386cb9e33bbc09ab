// The skinned message and progress dialogs over a fixture skin archive: where the message dialog's
// buttons go with one and with two of them, and what the progress dialog takes with and without notes.
#include "SkinArchiveFixture.h"

#include "app/Startup.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/MessageDialog.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/skin/SkinDialogs.h"

#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <atomic>
#include <richedit.h>
#include <string>
#include <thread>

namespace {

// FindWindowW looks the message dialog up by this title, so it has to stay equal to the
// ProductName that SetUp sets.
constexpr const wchar_t* kTitle = L"Skin Test";

class SkinDialogsWin32 : public SkinTest::SkinArchiveFixture {
protected:
    void SetUp() override
    {
        // Goes first: the base creates the "make" folder that Image and OpenSkin write into.
        SkinArchiveFixture::SetUp();
        // The message test expects the first button to be exactly this size, 111 x 33.
        const std::string button = Image("button", 111, 33, 0x808080);
        const std::string bar = Image("bar", 503, 26, 0x10E010, true);
        // The three backgrounds differ in size, so a dialog's client area also tells which one it
        // took: 450 x 270, 530 x 160 or 530 x 450.
        OpenSkin(SkinRUZ::Instance(), {{"pref_backgnd.jpg", Image("pref", 450, 270, 0x202020)},
                                       {"main_backgnd.jpg", Image("main", 530, 160, 0x303030)},
                                       {"main_backgnd_patchnote.jpg", Image("notes", 530, 450, 0x404040)},
                                       {"btn_ok_normal.jpg", button},
                                       {"btn_cancel_normal.jpg", button},
                                       {"progressbar.bmp", bar},
                                       {"progressbar_empty.bmp", bar}});
        SetSkinEnabled(true);
        InstallerProductData::Get().SetSymbol("ProductName", "Skin Test");
        // A button's images are chosen by comparing its text with these, so they must equal the
        // labels the message test passes.
        InstallerLocalization::Get().SetSymbol("OK", "OK");
        InstallerLocalization::Get().SetSymbol("Cancel", "Cancel");
    }
};

// A client rectangle starts at (0, 0), so its right and bottom are the width and height.
RECT ClientRect(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return client;
}

// A control's rectangle in its dialog's client coordinates.
RECT PlaceOf(HWND dialog, int id)
{
    RECT place{};
    HWND control = GetDlgItem(dialog, id);
    GetWindowRect(control, &place);
    // The RECT is converted as two points, its corners; the null source window stands for screen
    // coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// What the skinned message dialog shows, read while it runs; then Escape ends it.
struct MessageReader {
    // Stays false when no dialog turned up, in which case the other fields hold nothing read from
    // a window.
    std::atomic<bool> found{false};
    RECT client{}, first{}, second{};
    bool secondVisible = false;
    LONG_PTR style = 0;
    std::wstring text;
    std::thread thread;

    void Start()
    {
        // A second thread does the reading because ShowMessageDialog keeps the test's thread until
        // the dialog ends. It writes through `this`, so the reader must be joined before it goes
        // out of scope.
        thread = std::thread([this] {
            // 1000 tries 10 ms apart: gives up after roughly ten seconds.
            for (int tries = 0; tries < 1000; ++tries) {
                // Shown once its initialization (and the skin's) is done.
                HWND dialog = FindWindowW(L"#32770", kTitle);
                if (dialog != nullptr && IsWindowVisible(dialog)) {
                    client = ClientRect(dialog);
                    first = PlaceOf(dialog, IDC_MESSAGE_FIRST);
                    second = PlaceOf(dialog, IDC_MESSAGE_SECOND);
                    secondVisible = IsWindowVisible(GetDlgItem(dialog, IDC_MESSAGE_SECOND)) != FALSE;
                    style = GetWindowLongPtrW(dialog, GWL_STYLE);
                    wchar_t buffer[512] = L"";
                    // The size is in bytes, and 1200 is the UTF-16 code page. GT_DEFAULT leaves
                    // each paragraph end as a single carriage return, which the heading check
                    // relies on.
                    GETTEXTEX how{sizeof buffer, GT_DEFAULT, 1200, nullptr, nullptr};
                    SendMessageW(GetDlgItem(dialog, IDC_MESSAGE_TEXT), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&how),
                                 reinterpret_cast<LPARAM>(buffer));
                    text = buffer;
                    found = true;
                    // Posted rather than sent, so the key arrives through the dialog's message
                    // queue and this thread does not wait for the dialog to close.
                    PostMessageW(GetDlgItem(dialog, IDC_MESSAGE_FIRST), WM_KEYDOWN, VK_ESCAPE, 0);
                    return;
                }
                Sleep(10);
            }
        });
    }
};

TEST_F(SkinDialogsWin32, AMessageWithOneButtonHidesTheSecondAndPutsTheFirstAt321)
{
    // The answer is what Escape gives: 1 with a single button, 2 once there is a second.
    const struct {
        const char* second;
        int answer;
    } cases[] = {{nullptr, 1}, {"Cancel", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second != nullptr ? c.second : "one button");
        MessageReader reader;
        // Must start before the dialog, which returns only after the reader has ended it.
        reader.Start();
        const int answer = ShowMessageDialog(GetModuleHandleW(nullptr), nullptr, "Heading", {Result::Error("failed")},
                                             "OK", c.second);
        // Joined before any assertion: the fields are complete from here on, and an early return
        // with the thread still joinable would terminate the program.
        reader.thread.join();
        ASSERT_TRUE(reader.found);
        EXPECT_EQ(answer, c.answer);
        // Frameless, as large as "pref_backgnd.jpg".
        EXPECT_EQ(reader.style & WS_CAPTION, 0);
        EXPECT_EQ(reader.client.right, 450);
        EXPECT_EQ(reader.client.bottom, 270);
        // The first button at (321, bottom - 43), sized to the OK images its text chose.
        EXPECT_EQ(reader.first.left, 321);
        EXPECT_EQ(reader.first.top, 270 - 43);
        EXPECT_EQ(reader.first.right - reader.first.left, 111);
        EXPECT_EQ(reader.first.bottom - reader.first.top, 33);
        EXPECT_EQ(reader.secondVisible, c.second != nullptr);
        if (c.second != nullptr) {
            // At the image's width of 111 it would end at 311, ten pixels short of the first
            // button.
            EXPECT_EQ(reader.second.left, 200);
        }
        // The heading is the first line of the rich text.
        EXPECT_EQ(reader.text.substr(0, 8), L"Heading\r");
    }
}

TEST_F(SkinDialogsWin32, TheProgressFormWithoutNotesTakesTheMainBackgroundAndHidesTheNotesArea)
{
    ProgressDialogView view(GetModuleHandleW(nullptr));
    ProgressController controller(view, [] {});
    // The controller is built on the view, so the link back can only be made afterwards, and it is
    // in place before Create.
    view.SetController(&controller);
    controller.Create("");
    HWND dialog = static_cast<HWND>(view.GetWindow());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(view.IsSkinned());
    // Held by reference to the shared skin object, so the last check can still ask it for its
    // window after the dialog is gone.
    const CProgressDlg& skin = SkinDialogs().progress;
    EXPECT_EQ(skin.GetWindow(), dialog);
    EXPECT_EQ(skin.GetImages().GetImageKey(skin.GetLayout().GetBackground()), "main_backgnd.jpg");
    EXPECT_EQ(ClientRect(dialog).right, 530);
    EXPECT_EQ(ClientRect(dialog).bottom, 160);
    // The notes area is hidden but still placed; the others are placed from the bottom edge.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_PROGRESS_NOTES)));
    const struct {
        int id;
        LONG left, top;
    } places[] = {{IDC_PROGRESS_NOTES, 20, 52},
                  {IDC_PROGRESS_BAR, 13, 160 - 80},
                  {IDC_PROGRESS_STATUS, 30, 160 - 41},
                  {IDC_PROGRESS_BUTTON, 399, 160 - 48}};
    for (const auto& place : places) {
        EXPECT_EQ(PlaceOf(dialog, place.id).left, place.left) << place.id;
        EXPECT_EQ(PlaceOf(dialog, place.id).top, place.top) << place.id;
    }
    // The skinned bar answers the dialog's range and position: half of its fill area (12 to 491).
    ASSERT_NE(skin.GetProgressBar(), nullptr);
    controller.SetProgress(0.5);
    // 12 + 479 / 2 = 251, the half truncated to 239.
    EXPECT_EQ(skin.GetProgressBar()->GetFillEnd(), 12 + (491 - 12) / 2);
    controller.Destroy();
    EXPECT_EQ(skin.GetWindow(), nullptr);
}

// Handles nothing but initialization, so what the test sees of the layout comes from the skin and
// not from a dialog procedure.
INT_PTR CALLBACK PlainProcedure(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

TEST_F(SkinDialogsWin32, WithNotesTheProgressSkinTakesTheNotesBackgroundAndShowsTheArea)
{
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS_SKINNED), nullptr,
                                     PlainProcedure, 0);
    ASSERT_NE(dialog, nullptr);
    // IsWindowVisible is true for a control only when its parent is visible too, so without this
    // the check of the notes area would fail.
    ShowWindow(dialog, SW_SHOW);
    CProgressDlg skin;
    // Set before Attach, which takes the background and places the controls.
    skin.SetHasNotes(true);
    ASSERT_TRUE(skin.Attach(dialog));
    EXPECT_EQ(skin.GetImages().GetImageKey(skin.GetLayout().GetBackground()), "main_backgnd_patchnote.jpg");
    EXPECT_EQ(ClientRect(dialog).bottom, 450);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_PROGRESS_NOTES)));
    // 370 here against 80 without notes: the bar keeps its distance from the bottom edge.
    EXPECT_EQ(PlaceOf(dialog, IDC_PROGRESS_BAR).top, 450 - 80);
    // Lets go of the window while it still exists.
    skin.Detach();
    DestroyWindow(dialog);
}

} // namespace
