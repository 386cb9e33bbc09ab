// FinishInstall.cpp - the install log as a planned file, and the success message.
#include "operations/FinishInstall.h"

#include "operations/CreateShapes.h"

#include "engine/InstallLog.h"
#include "engine/conflict/ConflictManager.h"

Result& FinishInstall::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<FinishInstall>(result, operation);
}

Result& FinishInstall::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& FinishInstall::ConflictCheck(Result& result)
{
    const std::string path = InstallLog::Get().GetLogPath();
    if (path.empty())
        return result = Result::Ok();
    // Always the first pass, whatever pass the script reached.
    return result = ConflictManager::Get().AddFileOptional(1, path, &DefaultUninstallInfo, &ReplaceResolution, true);
}

Result& FinishInstall::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& FinishInstall::Postflight(Result& result)
{
    return result = Result::Message(Localize("{InstallSuccessful}"));
}
