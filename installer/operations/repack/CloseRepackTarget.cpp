// CloseRepackTarget.cpp - releases the current repack target.
#include "operations/repack/CloseRepackTarget.h"

#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Ends the use of the current repack target. The operation holds no target itself: the phases that
// act share one static Release, which passes the request to the installer state. It has to run
// after the operation that made the target current in the same phase.
Result& CloseRepackTarget::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
{
    return CreateIgnoringAttributes<CloseRepackTarget>(result, operation);
}

Result& CloseRepackTarget::Release(Result& result)
{
    return InstallerState::Get().ReleaseRepackTarget(result);
}

Result& CloseRepackTarget::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& CloseRepackTarget::Estimate(Result& result)
{
    // The operation adds nothing to the estimate, but a target made current during this phase
    // still has to be let go, so the phase returns the release's result.
    progressWeight = 0.0f;
    bytesNeeded = 0;
    return Release(result);
}

Result& CloseRepackTarget::ConflictCheck(Result& result)
{
    return Release(result);
}

Result& CloseRepackTarget::Preflight(Result& result)
{
    return Release(result);
}

Result& CloseRepackTarget::Execute(Result& result)
{
    return Release(result);
}

Result& CloseRepackTarget::Postflight(Result& result)
{
    return Release(result);
}
