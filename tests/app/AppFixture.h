// A fixture for tests of the program's pieces in this process: drive C: and the temporary folder are
// the test's own folder, the scripted shell services record the calls, and start-up state, options,
// tables and the instance lock start afresh. Patch archives are written by the ruz tool.
#pragma once

#include "app/MainWindow.h"
#include "app/Startup.h"

#include "engine/script/Conditions.h"
#include "engine/services/RegistryStore.h"
#include "engine/EngineFixture.h"
#include "engine/files/TemporaryDataFolder.h"

#include "support/RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif
#include <map>
#include <memory>
#include <string>

namespace AppTest {

// The files of a patch archive: archived name ("InstallCD/Unpack/x") to content.
using ArchiveFiles = std::map<std::string, std::string>;

// A patch archive whose script sets one symbol: the operations of a real patch are not part of it.
inline ArchiveFiles MinimalPatch()
{
    return {
        {"InstallCD/Unpack/Localization.xml",
         "<localization>\nInstallSuccessful The update was installed.\nOK &amp;OK\nCancel &amp;Cancel\n</localization>\n"},
        {"InstallCD/Unpack/ProductData.xml", "<product_data>\nProductName Emberholt\nBaseUninstallRegistryKey "
                                             "Emberholt/Uninstaller\n</product_data>\n"},
        {"InstallCD/InstallerFileList/InstallerFileList.xml", "<replace symbol=\"Fixture\" with=\"1\"/>\n"},
        // What the patch-script generator reads: a tools patch without files, for any game.
        {"patch.cmd", "ToolsPatch\r\n"},
        {"patch.lst", ""},
        {"revert.lst", ""},
        {"hdfiles.lst", ""},
        {"delete.lst", ""},
    };
}

// The least of a game the generator accepts in the host folder: "Ebh.exe" and the archive that makes
// its data layout one with locale folders (the generator only looks for it), no locale installed;
// with registryFolder (the host folder of the program's registry hives), also its uninstaller there,
// registered under the product data's BaseUninstallRegistryKey, and its "Uninstall.xml".
inline void WriteMinimalGame(const std::string& hostFolder, const std::string& windowsFolder = {},
                             const std::string& registryFolder = {})
{
    std::filesystem::create_directories(hostFolder + "/Data");
    TarnvaleTest::WriteHostFile(hostFolder + "/Ebh.exe", "MZ");
    TarnvaleTest::WriteHostFile(hostFolder + "/Data/common.RUZ", "");
    if (registryFolder.empty())
        return;
    TarnvaleTest::WriteHostFile(hostFolder + "/Uninstall.xml", "<uninstall>\r\n</uninstall>\r\n");
    RegistryStore store(registryFolder);
    RegistryValue value;
    value.data = windowsFolder + "Uninstall.exe";
    ASSERT_TRUE(store.Write(RegistryHive::Machine, "Software\\Tarnvale Entertainment\\Emberholt", "Uninstaller", value));
}

// Writes the files below a fresh folder and archives that folder with the ruz tool at the host path.
inline void WritePatchArchive(const std::string& hostPath, const ArchiveFiles& files)
{
    const std::string folder = hostPath + ".files";
    std::filesystem::remove_all(folder);
    for (const auto& [name, content] : files) {
        const std::filesystem::path path = folder + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        TarnvaleTest::WriteHostFile(path.string(), content);
    }
    ASSERT_EQ(TarnvaleTest::RunProgram(TarnvaleTest::ProgramFile(TARNVALE_BINARY_DIR "/tools/ruz/ruz"),
                                       {"create", hostPath, folder}),
              0)
        << hostPath;
}

#if !defined(_WIN32)
// Holds the single-instance lock as another installer of the product would: its private folder made
// and the lock file locked. Answers the descriptor (closing it gives the lock up), -1 when it failed.
inline int HoldInstanceLockAsAnotherInstaller()
{
    const std::string path = GetRunningInstanceLockPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::permissions(std::filesystem::path(path).parent_path(), std::filesystem::perms::owner_all);
    const int held = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    if (held >= 0 && fcntl(held, F_OFD_SETLK, &whole) != 0) {
        close(held);
        return -1;
    }
    return held;
}
#endif

inline void ResetProgramGlobals()
{
    ResetStartupState();
    ReleaseRunningInstance();
    DeleteTemporaryDataFolder();
    TarnvaleTest::ResetEngineGlobals();
    InstallerEngine::Get().ResetHiddenProcessing();
    PageLocalization::Get().Clear();
    Conditions::Get().ClearUser();
}

class AppFixture : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        // The temporary folder (the instance lock, the temporary data folder) is the test's own.
        std::filesystem::create_directories(Host("tmp"));
        const char* previous = std::getenv(kTempVariable);
        previousTemp_ = previous != nullptr ? previous : "";
        hadTemp_ = previous != nullptr;
        TarnvaleTest::SetEnvironment(kTempVariable, Host("tmp").c_str());
        shell_ = std::make_unique<ScriptedShellServices>(Host("registry"));
        SetShellServices(shell_.get());
        ResetProgramGlobals();
    }
    void TearDown() override
    {
        ResetProgramGlobals();
        SetShellServices(nullptr);
        shell_.reset();
        TarnvaleTest::SetEnvironment(kTempVariable, hadTemp_ ? previousTemp_.c_str() : nullptr);
        DriveFixture::TearDown();
    }

    std::unique_ptr<ScriptedShellServices> shell_;

private:
    // The variable naming the temporary folder: Windows asks TMP first.
    static constexpr const char* kTempVariable = Tarnvale::Platform::kWin32 ? "TMP" : "TMPDIR";

    std::string previousTemp_;
    bool hadTemp_ = false;
};

} // namespace AppTest
