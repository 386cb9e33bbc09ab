// WorkingFileTarget.cpp - the planning, abort and accounting of the file and fork targets.
#include "operations/WorkingFileTarget.h"

#include "engine/ConflictManager.h"
#include "engine/InstallerState.h"
#include "engine/MessageFormatting.h"
#include "engine/ShellServices.h"

#include "system/string/String.h"

namespace {

// Ties each output to the conflict manager: ConflictCheck plans it, BeginOutput gets the working
// path to write to, and Abort or WithdrawOutput takes it back. All of them name the output by
// CurrentPass and FullPath, so pass and name must be the same in each step.
int CurrentPass()
{
    return static_cast<int>(InstallerState::Get().pass);
}

} // namespace

std::string WorkingFileTarget::FullPath(std::string_view name)
{
    return InstallerState::Get().roots[InstallerState::kRootTarget] + std::string(name);
}

Result& WorkingFileTarget::ConflictCheck(Result& result, std::string_view name)
{
    return result = ConflictManager::Get().AddFileOptional(CurrentPass(), FullPath(name), uninstall_, &resolution_, false);
}

Result& WorkingFileTarget::ConflictCheckContainer(Result& result)
{
    return result = Result::Ok();
}

Result& WorkingFileTarget::Postflight(Result& result, std::string_view)
{
    return result = Result::Ok();
}

Result& WorkingFileTarget::ReleaseTarget(Result& result)
{
    // Destroys the object itself, so it must come from new, and no member may be used after this
    // line.
    delete this;
    return result = Result::Ok();
}

std::string WorkingFileTarget::BeginOutput(std::string_view name)
{
    output_ = std::string(name);
    Shell().ShowStatusText(Localize("{Installing%s}", Tarnvale::String::FindFilename(output_.c_str())));
    return ConflictManager::Get().GetWorkingPath(CurrentPass(), FullPath(name));
}

Result& WorkingFileTarget::Abort(Result& result)
{
    result = Result::Ok();
    Result step;
    result.KeepWorst(file_.Resize(step, 0));
    result.KeepWorst(file_.Close(step));
    // Reached even if emptying or closing failed; the worst of the three results is returned.
    result.KeepWorst(WithdrawOutput(output_));
    return result;
}

Result WorkingFileTarget::WithdrawOutput(std::string_view name) const
{
    return ConflictManager::Get().WithdrawWorkingFile(CurrentPass(), FullPath(name));
}

void WorkingFileTarget::CountWritten(uint64_t bytes)
{
    // Rounds up by integer division: 1 byte counts as 4096, 4097 as 8192, and 0 stays 0.
    InstallerState::Get().bytesWritten += (bytes + 4095) / 4096 * 4096;
}
