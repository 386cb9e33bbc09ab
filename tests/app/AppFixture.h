// A fixture for tests of the program's pieces in this process: drive C: and the temporary folder are
// the test's own folder, the scripted shell services record the calls, and start-up state, options,
// tables and the instance lock start afresh. Patch archives are written by the ruz tool.
#pragma once

#include "app/MainWindow.h"
#include "app/Startup.h"

#include "engine/Conditions.h"
#include "engine/EngineFixture.h"
#include "engine/TemporaryDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
        {"InstallCD/Unpack/ProductData.xml", "<product_data>\nProductName Emberholt\n</product_data>\n"},
        {"InstallCD/InstallerFileList/InstallerFileList.xml", "<replace symbol=\"Fixture\" with=\"1\"/>\n"},
    };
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
    const std::string command = "'" TARNVALE_BINARY_DIR "/tools/ruz/ruz' create '" + hostPath + "' '" + folder + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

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
        const char* previous = std::getenv("TMPDIR");
        previousTemp_ = previous != nullptr ? previous : "";
        hadTemp_ = previous != nullptr;
        setenv("TMPDIR", Host("tmp").c_str(), 1);
        shell_ = std::make_unique<ScriptedShellServices>(Host("registry"));
        SetShellServices(shell_.get());
        ResetProgramGlobals();
    }
    void TearDown() override
    {
        ResetProgramGlobals();
        SetShellServices(nullptr);
        shell_.reset();
        if (hadTemp_)
            setenv("TMPDIR", previousTemp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        DriveFixture::TearDown();
    }

    std::unique_ptr<ScriptedShellServices> shell_;

private:
    std::string previousTemp_;
    bool hadTemp_ = false;
};

} // namespace AppTest
