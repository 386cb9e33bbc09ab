// A fixture for the generator's readers: drive C: is a temporary folder that receives a kit game at
// "C:\Games\Emberholt\" and the installer's patch archive at "C:\Patch\ebh-patch.RUZ"; the scripted
// shell services keep the registry in hive files of the folder; the generator's values, the options
// and the tables start empty.
#pragma once

#include "generator/GeneratorState.h"

#include "engine/InstallLog.h"
#include "engine/OptionStore.h"
#include "engine/base/RUZArchive.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ScriptedShellServices.h"

#include "packages/ruzak/KFile.h"
#include "support/GameKit.h"
#include "support/TempFolder.h"
#include "system/streaming/Repair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace GeneratorTest {

using TarnvaleTest::GameKit;
using TarnvaleTest::GameSpec;
using TarnvaleTest::KitFile;
using TarnvaleTest::PatchSpec;

inline constexpr const char kGameFolder[] = "C:\\Games\\Emberholt\\";
inline constexpr const char kPatchPath[] = "C:\\Patch\\ebh-patch.RUZ";

// The generator's process-wide values, the options and the tables emptied.
inline void ResetGeneratorGlobals()
{
    ResetGeneratorValues();
    ClearOptions();
    InstallerLocalization::Get().Clear();
    InstallerProductData::Get().Clear();
    Tarnvale::Repair::SetServer("");
    // A generation run hands its sources to the engine; the next test starts without them.
    SetUninstallFolderSource(nullptr);
    InstallLog::Get().SetTitleSource(nullptr);
}

class GeneratorFixture : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        shell_ = std::make_unique<ScriptedShellServices>(Host("registry"));
        shell_->GetSettings().bootstrapPath = "C:\\Patch\\";
        SetShellServices(shell_.get());
        ResetGeneratorGlobals();
        GameKit::SetProductData();
    }
    void TearDown() override
    {
        Result ignored;
        patch_.Close(ignored);
        ResetGeneratorGlobals();
        SetShellServices(nullptr);
        shell_.reset();
        EXPECT_EQ(Tarnvale::KFileGetNextArchive(nullptr), nullptr) << "an archive was left open";
        DriveFixture::TearDown();
    }

    // Writes the installer's patch archive and opens it as start-up does.
    void OpenPatch(const PatchSpec& spec)
    {
        Result result;
        patch_.Close(result);
        GameKit::WritePatchArchive(kPatchPath, spec);
        ASSERT_FALSE(patch_.Open(result, kPatchPath, 1000).IsError()) << result.message;
    }

    std::unique_ptr<ScriptedShellServices> shell_;
    GameKit game_{kGameFolder};
    RUZArchive patch_;
};

} // namespace GeneratorTest
