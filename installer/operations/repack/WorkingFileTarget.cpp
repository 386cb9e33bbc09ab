// WorkingFileTarget.cpp - the planning, abort and accounting of the file and fork targets.
#include "operations/repack/WorkingFileTarget.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/string/String.h"

namespace {

// Plans each output under its full target path, hands out the conflict manager's working path for
// it, and remembers which output was opened last and whether it closed without an error. An output
// goes through ConflictCheck, BeginOutput, then EndOutput or Abort; WithdrawUnwritten comes last
// and relies on what those calls recorded. The pass is read from InstallerState at every call, so
// all calls for one output must fall in the same pass.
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
    // The target must have been created with new, and nothing may touch its members from here on;
    // the return below uses only the caller's result.
    delete this;
    return result = Result::Ok();
}

Result& WorkingFileTarget::BeginOutput(Result& result, std::string_view name, std::string& working)
{
    output_ = std::string(name);
    // Cleared before the check that can refuse the output, so a refused name cannot inherit the
    // written mark of the output before it.
    written_ = false;
    const std::string path = FullPath(name);
    if (!ConflictManager::Get().HasCreatedFileAtPass(CurrentPass(), path))
        return result = Result::Error(FormatString("\"%s\" has no working file in this pass. (WorkingFileTarget::Open)",
                                                   ToNativePath(path).c_str()));
    Shell().ShowStatusText(Localize("{Installing%s}", Tarnvale::String::FindFilename(output_.c_str())));
    working = ConflictManager::Get().GetWorkingPath(CurrentPass(), path);
    return result = Result::Ok();
}

Result& WorkingFileTarget::EndOutput(Result& result)
{
    written_ = !file_.Close(result).IsError();
    return result;
}

Result& WorkingFileTarget::Abort(Result& result)
{
    written_ = false;
    result = Result::Ok();
    Result step;
    // The file has to be emptied while it is still open. KeepWorst then preserves a resize error
    // even if the close succeeds.
    result.KeepWorst(file_.Resize(step, 0));
    result.KeepWorst(file_.Close(step));
    return result;
}

Result WorkingFileTarget::WithdrawUnwritten(std::string_view name) const
{
    // Only the output opened last is remembered, so a name must be asked about before the next
    // BeginOutput; an earlier one would be withdrawn although it was written.
    if (written_ && output_ == name)
        return Result::Ok();
    return ConflictManager::Get().WithdrawWorkingFile(CurrentPass(), FullPath(name));
}

void WorkingFileTarget::CountWritten(uint64_t bytes)
{
    // Integer division does the rounding: 1 byte counts as 4096, 4097 count as 8192, and 0 adds
    // nothing.
    InstallerState::Get().bytesWritten += (bytes + 4095) / 4096 * 4096;
}
