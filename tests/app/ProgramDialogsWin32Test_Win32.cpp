// ebh-updater.exe as a Windows process shows its messages in the message dialog and waits for the
// user's answer before it goes on.
#include "app/dialogs/DialogDriver.h"

#include "app/dialogs/DialogIds.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgramDialogsWin32, StartUpWithoutAPatchShowsItsMessageInTheDialogAndEndsOnceItIsAnswered)
{
    TarnvaleTest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // The program beside no patch archive: start-up stops at its first message.
    const std::string text = "\"" TARNVALE_BINARY_DIR "/installer/app/ebh-updater.exe\" \"--path=" + folder.Path() +
                             "\\ebh-updater\"";
    std::wstring command(text.begin(), text.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));

    std::wstring heading, messages;
    bool waiting = false;
    bool found = false;
    {
        AppTest::DialogDriver driver(process.dwProcessId, L"", [&](HWND dialog) {
            heading = AppTest::DialogDriver::Text(dialog, IDC_MESSAGE_HEADING);
            messages = AppTest::DialogDriver::Text(dialog, IDC_MESSAGE_TEXT);
            waiting = WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT;
            AppTest::DialogDriver::Click(dialog, IDC_MESSAGE_FIRST);
        });
        WaitForSingleObject(process.hProcess, 30000);
        found = driver.Found();
    }
    EXPECT_TRUE(found);
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    else
        TerminateProcess(process.hProcess, 2);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    EXPECT_EQ(heading, L"Tarnvale Updater was unable to start up.");
    EXPECT_NE(messages.find(L"There is no patch file to apply in the folder "), std::wstring::npos);
    EXPECT_TRUE(waiting) << "the program went on before the message was answered";
    EXPECT_EQ(status, 1u);
}

} // namespace
