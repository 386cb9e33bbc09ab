// UpdateUninstallData.cpp - the rewrite of the uninstall description file through the conflict manager.
#include "operations/UpdateUninstallData.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"
#include "operations/UninstallXMLUpdater.h"

#include "engine/ConflictManager.h"
#include "engine/InstallerState.h"
#include "engine/MessageFormatting.h"

namespace {

int CurrentPass()
{
    return static_cast<int>(InstallerState::Get().pass);
}

} // namespace

Result& UpdateUninstallData::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<UpdateUninstallData> table{
        {"path", &UpdateUninstallData::SetPath},
    };
    return CreateAndParse<UpdateUninstallData>(result, operation, attributes, table);
}

Result UpdateUninstallData::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result& UpdateUninstallData::Validate(Result& result)
{
    if (path_.empty())
        return result = Result::Error(Localize("Path not specified. {ContactTechSupport} (UpdateUninstallData::Validate)"));
    return result = Result::Ok();
}

Result& UpdateUninstallData::Estimate(Result& result)
{
    progressWeight = 262144.0f;
    bytesNeeded = 65536;
    return result = Result::Ok();
}

Result& UpdateUninstallData::ConflictCheck(Result& result)
{
    const std::string& target = InstallerState::Get().roots[InstallerState::kRootTarget];
    ConflictManager& manager = ConflictManager::Get();
    nothingToDo_ = target.empty() || manager.GetKindBefore(CurrentPass(), target + path_) != kKindFile;
    if (nothingToDo_)
        return result = Result::Ok();
    return result = manager.AddFileOptional(CurrentPass(), target + path_, &uninstall_, &ReplaceResolution, false);
}

Result& UpdateUninstallData::Execute(Result& result)
{
    if (nothingToDo_)
        return result = Result::Ok();
    const std::string path = InstallerState::Get().roots[InstallerState::kRootTarget] + path_;
    result = Update(path);
    if (!result.IsError())
        return result;
    result.level = ResultLevel::WARNING;
    // The working file was made empty when the install was confirmed; committed, it would replace the
    // old file. Withdrawn, the old file stays as it was. Only when the manager refuses (a later pass
    // builds on this content) is the install stopped, rather than the file lost.
    const Result withdrawn = ConflictManager::Get().WithdrawWorkingFile(CurrentPass(), path);
    if (withdrawn.level > result.level)
        result = withdrawn;
    return result;
}

Result UpdateUninstallData::Update(const std::string& path)
{
    ConflictManager& manager = ConflictManager::Get();
    const std::string source = manager.GetPathBeforePass(CurrentPass(), path);
    const std::string output = manager.GetWorkingPath(CurrentPass(), path);
    UninstallXMLUpdater updater;
    Result result = updater.LoadXMLFromFile(source);
    if (result.IsError())
        return result;
    Result step;
    result.KeepWorst(updater.Create(step, output));
    if (!result.IsError())
        result.KeepWorst(updater.Close(step));
    return result;
}
