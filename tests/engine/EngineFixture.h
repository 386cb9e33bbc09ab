// A fixture for tests of the engine's global objects: drive C: is a temporary folder, the scripted
// shell services record every call, and the engine, its state, progress, log and tables start empty.
#pragma once

#include "engine/InstallLog.h"
#include "engine/InstallerEngine.h"
#include "engine/InstallerState.h"
#include "engine/ProgressTracker.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ScriptedShellServices.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace TarnvaleTest {

// The engine, its state, progress, log and tables emptied.
inline void ResetEngineGlobals()
{
    InstallerEngine::Get().ClearOps();
    InstallerEngine::Get().ClearCanceled();
    InstallerState::Get().Reset();
    ProgressTracker::Get().Reset();
    InstallLog::Get().Reset();
    InstallerLocalization::Get().Clear();
    InstallerProductData::Get().Clear();
    Symbols::Get().Clear();
}

// The levels of the results, in order.
inline std::vector<ResultLevel> Levels(const std::vector<Result>& results)
{
    std::vector<ResultLevel> levels;
    for (const Result& result : results)
        levels.push_back(result.level);
    return levels;
}

class EngineFixture : public DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        shell_ = std::make_unique<ScriptedShellServices>(Host("registry"));
        SetShellServices(shell_.get());
        ResetGlobals();
    }
    void TearDown() override
    {
        ResetGlobals();
        SetShellServices(nullptr);
        shell_.reset();
        DriveFixture::TearDown();
    }
    static void ResetGlobals() { ResetEngineGlobals(); }
    // The fractions passed to the progress window, oldest first.
    std::vector<double> Progress() const
    {
        std::vector<double> values;
        for (const ScriptedShellServices::Call& call : shell_->GetCalls("ShowProgress"))
            values.push_back(std::stod(call.arguments.at(0)));
        return values;
    }

    std::unique_ptr<ScriptedShellServices> shell_;
};

} // namespace TarnvaleTest
