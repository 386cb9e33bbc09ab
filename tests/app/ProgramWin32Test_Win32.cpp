// ebh-updater.exe run as a Windows process over a patch archive written by the archive library: what
// its script registers lands in the system's registry.
#include "support/GameKit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include "engine/WindowsHeaders.h"

#include <string>

namespace {

// Runs the program with the arguments and no standard handles; its exit status, -1 when it did not
// start or end within a minute.
int RunUpdater(const std::string& arguments)
{
    const std::string text = "\"" TARNVALE_BINARY_DIR "/installer/app/ebh-updater.exe\" " + arguments;
    std::wstring command(text.begin(), text.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

TEST(ProgramWin32, ARegistryKeyElementLeavesItsValueInTheSystemsRegistry)
{
    TarnvaleTest::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string setup = folder.Path() + "\\Setup\\";
    const std::string product = "Program Test " + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(TarnvaleTest::WriteKitArchive(
        setup + "ebh-patch.RUZ",
        {{"InstallCD/Unpack/Localization.xml", "<localization>\nInstallSuccessful The update was installed.\n"
                                               "OK &amp;OK\nCancel &amp;Cancel\n</localization>\n"},
         {"InstallCD/Unpack/ProductData.xml", "<product_data>\nProductName Emberholt\n</product_data>\n"},
         {"InstallCD/InstallerFileList/InstallerFileList.xml",
          "<registry_key key_name=\"" + product + "\" value_name=\"Count\" where=\"user\" dword=\"42\"/>\n"}}));
    ASSERT_TRUE(TarnvaleTest::WriteKitFile(setup + "ebh-updater", "not an archive"));

    EXPECT_EQ(RunUpdater("\"--path=" + setup + "ebh-updater\" \"--destination=" + folder.Path() + "\\Games\""), 0);

    const std::wstring key = L"Software\\Tarnvale Entertainment\\" + std::wstring(product.begin(), product.end());
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Count", RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 42u);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

} // namespace
