// ebh-updater.exe run as a Windows process on a fixture game with a patch archive written by the
// archive library: what its script registers lands in the system's registry.
#include "support/GameKit.h"
#include "support/TempFolder.h"
#include "support/TestSigningKeys.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <filesystem>
#include <string>

namespace {

// Runs the program at the path with the arguments and no standard handles; its exit status, -1 when it
// did not start or end within a minute.
int RunUpdater(const std::string& program, const std::string& arguments)
{
    const std::string text = "\"" + program + "\" " + arguments;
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
    const std::wstring key = L"Software\\Tarnvale Entertainment\\" + std::wstring(product.begin(), product.end());
    // The least of a game the generator accepts beside the program, its uninstaller registered under
    // the product data's key, and a tools patch for it.
    ASSERT_TRUE(TarnvaleTest::WriteKitFile(setup + "Ebh.exe", "MZ"));
    ASSERT_TRUE(TarnvaleTest::WriteKitFile(setup + "Data\\common.RUZ", ""));
    ASSERT_TRUE(TarnvaleTest::WriteKitFile(setup + "Uninstall.xml", "<uninstall>\r\n</uninstall>\r\n"));
    const std::wstring uninstaller = std::wstring(setup.begin(), setup.end()) + L"Uninstall.exe";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Uninstaller", REG_SZ, uninstaller.c_str(),
                              static_cast<DWORD>((uninstaller.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_TRUE(TarnvaleTest::WriteKitArchive(
        setup + "ebh-patch.RUZ",
        {{"InstallCD/Unpack/Localization.xml", "<localization>\nInstallSuccessful The update was installed.\n"
                                               "OK &amp;OK\nCancel &amp;Cancel\n</localization>\n"},
         {"InstallCD/Unpack/ProductData.xml",
          "<product_data>\nProductName Emberholt\nBaseUninstallRegistryKey " + product + "/Uninstaller\n</product_data>\n"},
         {"patch.cmd", "ToolsPatch\r\n"}, {"patch.lst", ""}, {"revert.lst", ""}, {"hdfiles.lst", ""},
         {"delete.lst", ""}}));
    // Signed as the maker's: the program uses nothing of a patch that does not verify.
    const TarnvaleTest::TestSigningKeys keys(folder.Host("keys.txt"));
    keys.Sign(setup + "ebh-patch.RUZ", "", "Tvtests");
    ASSERT_TRUE(TarnvaleTest::WriteKitFile(setup + "ebh-updater", "not an archive"));
    // The program in the setup folder, the build trusting the tests' keys (the generator needs a
    // configured key of the expected form); a script beside it is found before the one the generator
    // writes.
    std::error_code copied;
    std::filesystem::copy_file(TARNVALE_BINARY_DIR "/tests/ebh-updater-testkeys.exe", setup + "ebh-updater.exe", copied);
    ASSERT_FALSE(copied) << copied.message();
    ASSERT_TRUE(TarnvaleTest::WriteKitFile(
        setup + "InstallerFileList.xml",
        "<install>\n<registry_key key_name=\"" + product + "\" value_name=\"Count\" where=\"user\" dword=\"42\"/>\n"
        "</install>\n"));

    EXPECT_EQ(RunUpdater(setup + "ebh-updater.exe", "\"--path=" + setup + "ebh-updater\" \"--destination=" + folder.Path() + "\\Games\""), 0);

    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Count", RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 42u);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

} // namespace
