// CloseArchive.cpp - pops the newest archive.
#include "operations/paths/CloseArchive.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Takes one entry off the archive stack that OpenArchive::Execute pushes to, including the null
// entry of a failed open, so the two must run in pairs.
Result& CloseArchive::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<CloseArchive>(result, operation);
}

Result& CloseArchive::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& CloseArchive::Execute(Result& result)
{
    return InstallerState::Get().PopArchive(result);
}
