// The install-folder dialog on Windows, driven by messages and read back from its controls: the
// tree's root is the computer with its drives, a drive chosen there gives its root and the folder to
// append; typed paths are checked at once (OK only for a valid one), "Restore Default" brings the
// default back, the path takes 128 typed characters, and OK stores the shortcut box.
#include "DialogDriver.h"

#include "app/dialogs/DialogIds.h"
#include "app/dialogs/InstallDirectoryDialog.h"
#include "app/dialogs/ShellItems.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/services/ScriptedShellServices.h"
#include "engine/text/StringUtilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace {

using AppTest::DialogDriver;

// Opens the install-folder dialog on a temporary folder and checks what its controls show and what
// it hands back. Each test gives a DialogDriver a callback that works the controls, then calls
// Show, and compares the values the callback recorded once Show has returned. A callback has to
// finish with a click that ends the dialog, or Show would keep waiting. The dialog's result
// arrives through Continue, a plain function without a context argument, and is therefore kept in
// one static optional that SetUp empties before each test.
std::optional<std::string>& Answer()
{
    static std::optional<std::string> answer;
    return answer;
}

// Turns a null folder, the answer of a cancelled dialog, into "(none)". That keeps it apart from
// an empty optional, which means the dialog never called back.
void Continue(const char* folder)
{
    Answer() = folder != nullptr ? std::string(folder) : std::string("(none)");
}

std::wstring ItemText(HWND tree, HTREEITEM item)
{
    wchar_t text[MAX_PATH] = L"";
    TVITEMW data{};
    // Only the members named in the mask are filled in; the text is cut to the size of the buffer.
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = MAX_PATH;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
    return text;
}

// Walks the tree by one step of the given TVGN_ relation. The result is null when there is no such
// item, which is what ends the loop over the drives; for TVGN_ROOT the item is not used and may be
// null.
HTREEITEM Next(HWND tree, UINT relation, HTREEITEM item)
{
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

// The shell's display name of an absolute list.
std::wstring DisplayName(const void* list)
{
    SHFILEINFOW info{};
    // SHGFI_PIDL makes the shell read the first argument as an item list instead of a path string,
    // hence the cast.
    SHGetFileInfoW(static_cast<LPCWSTR>(list), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME);
    return info.szDisplayName;
}

class InstallDirectoryDialogWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        // Registers the common control classes, among them the tree view, without which a dialog
        // containing one cannot be created.
        InitCommonControls();
        CoInitialize(nullptr);
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::filesystem::path(temp) / ("folder-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder_ / "small");
        base_ = folder_.string() + "\\";
        // The empty prefix serves as the general answer of 1 TiB, and "small" gets its own 1000
        // bytes. With 5000 bytes needed, a path under "small" is too tight and the others have
        // room.
        shell_.SetFreeSpace("", uint64_t(1) << 40);
        shell_.SetFreeSpace((folder_ / "small").string(), 1000);
        SetShellServices(&shell_);
        request_.defaultBaseFolder = base_;
        request_.appendToLocation = "Emberholt";
        request_.bytesNeeded = 5000;
        request_.canCreateDesktopShortcut = true;
        // The answer is static and would otherwise carry over from the test before.
        Answer().reset();
    }
    void TearDown() override
    {
        // Withdraws the pointer to shell_ before the fixture that owns it is destroyed.
        SetShellServices(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        // Balances the CoInitialize in SetUp.
        CoUninitialize();
    }
    void Show() { InstallDirectoryDialog::Show(GetModuleHandleW(nullptr), nullptr, request_, &Continue); }

    std::filesystem::path folder_;
    std::string base_;
    ScriptedShellServices shell_;
    InstallFolderRequest request_;
};

TEST_F(InstallDirectoryDialogWin32, TheTreesRootIsTheComputerWithItsDrivesAndADriveGivesItsRoot)
{
    void* computer = GetComputerItemIdList();
    ASSERT_NE(computer, nullptr);
    // The names of the computer and of drive C depend on the Windows language and the volume
    // label, so both are asked from the shell rather than written out here.
    const std::wstring computerName = DisplayName(computer);
    // The list belongs to the caller and comes from the COM task allocator.
    CoTaskMemFree(computer);
    SHFILEINFOW drive{};
    SHGetFileInfoW(L"C:\\", 0, &drive, sizeof drive, SHGFI_DISPLAYNAME);

    std::wstring rootText, path;
    bool oneRoot = false, expanded = false;
    std::vector<std::wstring> drives;
    DialogDriver driver([&](HWND dialog) {
        HWND tree = GetDlgItem(dialog, IDC_DIRECTORY_TREE);
        HTREEITEM root = Next(tree, TVGN_ROOT, nullptr);
        rootText = ItemText(tree, root);
        // A root without a next sibling is the only one.
        oneRoot = root != nullptr && Next(tree, TVGN_NEXT, root) == nullptr;
        // The test has not touched the tree yet, so an expanded root was expanded by the dialog
        // itself.
        expanded = (SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
        HTREEITEM driveC = nullptr;
        for (HTREEITEM child = Next(tree, TVGN_CHILD, root); child != nullptr; child = Next(tree, TVGN_NEXT, child)) {
            drives.push_back(ItemText(tree, child));
            if (drives.back() == drive.szDisplayName)
                driveC = child;
        }
        if (driveC != nullptr) {
            // Selecting the item notifies the dialog before SendMessageW returns, so the path can
            // be read on the next line.
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(driveC));
            path = DialogDriver::Text(dialog, IDC_DIRECTORY_PATH);
        }
        // Reached even when drive C was not found: the dialog still closes, and the empty path
        // fails the check below instead of leaving the test hanging.
        DialogDriver::Click(dialog, IDC_DIRECTORY_CANCEL);
    });
    Show();
    ASSERT_TRUE(driver.Found());
    EXPECT_EQ(rootText, computerName);
    EXPECT_TRUE(oneRoot);
    EXPECT_TRUE(expanded);
    EXPECT_NE(std::find(drives.begin(), drives.end(), std::wstring(drive.szDisplayName)), drives.end())
        << "no " << testing::PrintToString(std::wstring(drive.szDisplayName)) << " among the drives";
    // The drive's root "C:\" followed by the appended "Emberholt".
    EXPECT_EQ(path, L"C:\\Emberholt");
    EXPECT_EQ(Answer(), "(none)");
}

TEST_F(InstallDirectoryDialogWin32, TypedPathsAreCheckedAtOnceAndRestoreDefaultBringsBackTheDefault)
{
    const std::string defaultPath = base_ + "Emberholt";
    // Malformed and relative paths report 0 bytes available. A folder that does not exist yet is
    // accepted, as "new folder" shows, and "small\Emberholt" is measured by the 1000 bytes set for
    // its parent. An invalid path has to stay last, because the OK click after the loop relies on
    // it.
    const struct {
        std::string path;
        bool okEnabled;
        std::string status;
        std::string available;
    } cases[] = {
        {base_ + "bad|name", false, Localize("{Win32_InvalidDirectory}"), FormatSize(0, true)},
        {"relative\\folder", false, Localize("{Win32_InvalidDirectory}"), FormatSize(0, true)},
        {base_ + "small\\Emberholt", false, Localize("{Win32_NotEnoughSpace}"), FormatSize(1000, true)},
        {base_ + "new folder", true, Localize("{Win32_PleaseChooseDirectory}"), FormatSize(uint64_t(1) << 40, true)},
        {base_ + "small", false, Localize("{Win32_NotEnoughSpace}"), FormatSize(1000, true)},
    };
    struct Seen {
        bool okEnabled;
        std::wstring status, available;
    };
    std::vector<Seen> seen;
    std::wstring initialPath, required, restored;
    bool restoredOk = false, endedWhileInvalid = false;
    DialogDriver driver([&](HWND dialog) {
        initialPath = DialogDriver::Text(dialog, IDC_DIRECTORY_PATH);
        required = DialogDriver::Text(dialog, IDC_DIRECTORY_REQUIRED);
        for (const auto& c : cases) {
            // Setting the text makes the edit control send its change notification within the
            // call, so the button, status and size read next already belong to this path.
            SetDlgItemTextW(dialog, IDC_DIRECTORY_PATH, DialogDriver::Wide(c.path).c_str());
            seen.push_back({IsWindowEnabled(GetDlgItem(dialog, IDC_DIRECTORY_OK)) != FALSE,
                            DialogDriver::Text(dialog, IDC_DIRECTORY_STATUS),
                            DialogDriver::Text(dialog, IDC_DIRECTORY_AVAILABLE)});
        }
        // The last path is invalid: an OK that still reaches the dialog does not end it.
        DialogDriver::Click(dialog, IDC_DIRECTORY_OK);
        endedWhileInvalid = !IsWindow(dialog);
        DialogDriver::Click(dialog, IDC_DIRECTORY_RESTORE);
        restored = DialogDriver::Text(dialog, IDC_DIRECTORY_PATH);
        restoredOk = IsWindowEnabled(GetDlgItem(dialog, IDC_DIRECTORY_OK)) != FALSE;
        DialogDriver::Click(dialog, IDC_DIRECTORY_OK);
    });
    Show();
    ASSERT_TRUE(driver.Found());
    EXPECT_EQ(initialPath, DialogDriver::Wide(defaultPath));
    EXPECT_EQ(required, DialogDriver::Wide(FormatSize(5000, true)));
    // Stops here on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].okEnabled, cases[i].okEnabled) << cases[i].path;
        EXPECT_EQ(seen[i].status, DialogDriver::Wide(cases[i].status)) << cases[i].path;
        EXPECT_EQ(seen[i].available, DialogDriver::Wide(cases[i].available)) << cases[i].path;
    }
    EXPECT_FALSE(endedWhileInvalid);
    EXPECT_EQ(restored, DialogDriver::Wide(defaultPath));
    EXPECT_TRUE(restoredOk);
    // The answer carries a closing backslash that the path field does not show.
    EXPECT_EQ(Answer(), defaultPath + "\\");
}

TEST_F(InstallDirectoryDialogWin32, ThePathTakes128TypedCharacters)
{
    int length = 0;
    DialogDriver driver([&](HWND dialog) {
        HWND edit = GetDlgItem(dialog, IDC_DIRECTORY_PATH);
        // Removes the default path, so that the count starts at zero.
        SetWindowTextW(edit, L"");
        // Characters are sent one by one because an edit control's text limit holds for typing,
        // not for text set by a program. Of the 140 sent, the last 12 are dropped.
        for (int i = 0; i < 140; ++i)
            SendMessageW(edit, WM_CHAR, L'a', 0);
        length = GetWindowTextLengthW(edit);
        DialogDriver::Click(dialog, IDC_DIRECTORY_CANCEL);
    });
    Show();
    ASSERT_TRUE(driver.Found());
    EXPECT_EQ(length, 128);
}

TEST_F(InstallDirectoryDialogWin32, OkStoresTheShortcutBoxWhichIsHiddenWhenNotOffered)
{
    // A box that is not offered is hidden but still counts as ticked, so the third case expects
    // the flag to be set.
    const struct {
        bool offered;
        bool untick;
        bool visible;
        bool flag;
    } cases[] = {{true, false, true, true}, {true, true, true, false}, {false, false, false, true}};
    for (const auto& c : cases) {
        request_.canCreateDesktopShortcut = c.offered;
        // Starts with the opposite of the expected flag, so the check passes only if OK really
        // writes it. The first case starts from 0 and expects the flag; the second starts with it
        // and expects it cleared.
        InstallerState::Get().flags = c.flag ? 0 : InstallerState::kFlagDesktopShortcut;
        // Also starts as the opposite, so a callback that never ran cannot pass for a match.
        bool visible = !c.visible;
        DialogDriver driver([&](HWND dialog) {
            visible = IsWindowVisible(GetDlgItem(dialog, IDC_DIRECTORY_SHORTCUT)) != FALSE;
            // BM_SETCHECK changes the box without a click notification, so the new state counts
            // only if OK reads it from the control.
            if (c.untick)
                SendDlgItemMessageW(dialog, IDC_DIRECTORY_SHORTCUT, BM_SETCHECK, BST_UNCHECKED, 0);
            DialogDriver::Click(dialog, IDC_DIRECTORY_OK);
        });
        Show();
        ASSERT_TRUE(driver.Found());
        EXPECT_EQ(visible, c.visible) << c.offered << c.untick;
        EXPECT_EQ((InstallerState::Get().flags & InstallerState::kFlagDesktopShortcut) != 0, c.flag) << c.offered << c.untick;
        EXPECT_EQ(Answer(), base_ + "Emberholt\\");
    }
}

} // namespace
