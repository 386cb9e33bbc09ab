// UpdateUninstallData.cpp - the rewrite of the uninstall description file through the conflict manager.
#include "operations/uninstall/UpdateUninstallData.h"

#include "operations/CreateShapes.h"
#include "operations/uninstall/UninstallXMLUpdater.h"

#include "engine/InstallerState.h"
#include "engine/conflict/ConflictManager.h"

Result& UpdateUninstallData::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<UpdateUninstallData>(result, operation, attributes, Attributes());
}

Result& UpdateUninstallData::Validate(Result& result)
{
    return ValidatePath(result, "Path not specified. {ContactTechSupport} (UpdateUninstallData::Validate)");
}

Result& UpdateUninstallData::ConflictCheck(Result& result)
{
    nothingToDo_ = InstallerState::Get().roots[InstallerState::kRootTarget].empty() ||
                   ConflictManager::Get().GetKindBefore(CurrentPass(), FullPath()) != kKindFile;
    return result = nothingToDo_ ? Result::Ok() : Register();
}

Result& UpdateUninstallData::Execute(Result& result)
{
    if (nothingToDo_)
        return result = Result::Ok();
    const std::string path = FullPath();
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
    // Its text enters the game's new file: only the game owner's or this user's own is read.
    Result result = updater.LoadXMLFromFile(source, InstallerState::Get().roots[InstallerState::kRootInstall]);
    if (result.IsError())
        return result;
    Result step;
    result.KeepWorst(updater.Create(step, output));
    if (!result.IsError())
        result.KeepWorst(updater.Close(step));
    return result;
}
