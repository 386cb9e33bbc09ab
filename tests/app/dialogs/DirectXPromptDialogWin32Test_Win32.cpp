// The DirectX check on Windows: the setup library loaded from the redistributable folder for each
// call (a stand-in "dsetup.dll" built for the target), and dialog 102 answered by posted messages.
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DirectXPromptDialog.h"
#include "app/dialogs/DirectXPromptDialogPlatform.h"

#include "engine/base/SymbolTable.h"
#include "engine/services/ScriptedShellServices.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr const wchar_t* kTitle = L"Emberholt DirectX Test";

std::string CallsSoFar()
{
    // Stays an empty string if the variable is unset or empty.
    char calls[1024] = "";
    GetEnvironmentVariableA("FAKE_DSETUP_CALLS", calls, sizeof calls);
    return calls;
}

class DirectXWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs out of each other's folder. copy_file below throws if
        // the library is already there, so TearDown has to remove the folder.
        root_ = std::filesystem::temp_directory_path() / ("dx-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(root_ / "DirectX");
        std::filesystem::copy_file(TARNVALE_FAKE_DSETUP, root_ / "DirectX" / "dsetup.dll");
        std::ofstream(root_ / "DirectX" / "DirectX.cab") << "cab";
        folder_ = (root_ / "DirectX").string() + "\\";
        shell_.GetSettings().bootstrapPath = root_.string() + "\\";
        shell_.SetFreeSpace("", uint64_t(1) << 40);
        SetShellServices(&shell_);
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt DirectX Test");
        SetEnvironmentVariableA("FAKE_DSETUP_CALLS", "");
    }
    void TearDown() override
    {
        // The global pointer refers to shell_, a member of this fixture, so it is withdrawn before
        // the fixture is destroyed.
        SetShellServices(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path root_;
    std::string folder_;
    ScriptedShellServices shell_;
};

TEST_F(DirectXWin32, EachExportIsTakenFromTheFolderLibrary)
{
    // In order: version 9, revision 4, licence answer 6, setup answer 1.
    SetEnvironmentVariableA("FAKE_DSETUP", "9 4 6 1");
    DirectXSetupLibrary& library = SystemDirectXSetupLibrary();
    uint32_t version = 0, revision = 0;
    EXPECT_EQ(library.GetVersion(folder_, version, revision), 1);
    EXPECT_EQ(version, 9u);
    EXPECT_EQ(revision, 4u);
    EXPECT_EQ(library.ShowLicence(folder_, nullptr), 6);
    EXPECT_EQ(library.Setup(folder_, nullptr, kDirectXSetupFlags), 1);
    EXPECT_EQ(CallsSoFar(), "version licence setup:65560:1 ");

    // A folder without the library: new enough, no licence, the setup's missing-export answer.
    const std::string empty = root_.string() + "\\";
    EXPECT_EQ(library.GetVersion(empty, version, revision), 1);
    EXPECT_EQ(version, 0x7FFFFFFFu);
    EXPECT_EQ(revision, 0x7FFFFFFFu);
    EXPECT_EQ(library.ShowLicence(empty, nullptr), 0);
    EXPECT_EQ(library.Setup(empty, nullptr, kDirectXSetupFlags), -9);
}

TEST_F(DirectXWin32, TheDialogAnswersByItsButtonsAndItsCloseBox)
{
    // 9.3 is below the 9.4 that Run is asked for, so the prompt appears in each case.
    SetEnvironmentVariableA("FAKE_DSETUP", "9 3 6 1");
    // The close box takes the same way as Yes, with licence and setup, while No succeeds without
    // either.
    const struct {
        UINT message;
        WPARAM wParam;
        ResultLevel level;
        bool restart;
        const char* calls;
    } cases[] = {
        {WM_COMMAND, IDC_DIRECTX_NO, ResultLevel::SUCCESS, false, "version "},
        {WM_COMMAND, IDC_DIRECTX_CANCEL, ResultLevel::CANCEL, false, "version "},
        {WM_CLOSE, 0, ResultLevel::SUCCESS, true, "version licence setup:65560:1 "},
        {WM_COMMAND, IDC_DIRECTX_YES, ResultLevel::SUCCESS, true, "version licence setup:65560:1 "},
    };
    for (const auto& c : cases) {
        // The log grows with each call, so entries of the previous case would spoil the
        // comparison.
        SetEnvironmentVariableA("FAKE_DSETUP_CALLS", "");
        std::atomic<bool> found{false};
        std::wstring message;
        std::thread answer([&] {
            // Gives up after about ten seconds: 1000 tries, 10 ms apart.
            for (int tries = 0; tries < 1000; ++tries) {
                if (HWND dialog = FindWindowW(L"#32770", kTitle)) {
                    wchar_t text[256] = L"";
                    GetDlgItemTextW(dialog, IDC_DIRECTX_MESSAGE, text, 256);
                    message = text;
                    found = true;
                    PostMessageW(dialog, c.message, c.wParam, 0);
                    return;
                }
                Sleep(10);
            }
        });
        bool restart = false;
        const Result result =
            DirectXPromptDialog::Run(GetModuleHandleW(nullptr), nullptr, 9, 4, "9.0c", restart);
        // The join makes the plain string written by the thread ready to be read here.
        answer.join();
        ASSERT_TRUE(found) << c.wParam;
        EXPECT_EQ(message, L"<Win32_DirectX9.0cRequiredForEmberholt DirectX Test>");
        EXPECT_EQ(result.level, c.level) << c.message << " " << c.wParam;
        EXPECT_EQ(restart, c.restart) << c.message << " " << c.wParam;
        EXPECT_EQ(CallsSoFar(), c.calls) << c.message << " " << c.wParam;
    }
}

} // namespace
