// GamesExplorerTask.cpp - the shared phases, attributes and task index of the Games Explorer tasks.
#include "operations/shell/GamesExplorerTask.h"

#include "operations/AttributeSetters.h"

#include "engine/InstallerState.h"
#include "engine/services/ShellServices.h"

#include "system/file/File.h"

// Holds what both task kinds share: the attributes, the system check before writing and the search
// for a free index. The GUID is copied when the task is constructed, so the element that sets it
// must be parsed earlier; a later change does not reach this task.
GamesExplorerTask::GamesExplorerTask() : guid_(InstallerState::Get().gamesExplorerText) {}

Result GamesExplorerTask::SetName(const char* value)
{
    return SetProductTextAttribute(name_, value);
}

Result GamesExplorerTask::SetFile(const char* value)
{
    return SetTextAttribute(file_, value);
}

Result GamesExplorerTask::SetAllUsers(const char* value)
{
    return SetFlagAttribute(allUsers_, value);
}

Result& GamesExplorerTask::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& GamesExplorerTask::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& GamesExplorerTask::Postflight(Result& result)
{
    if (!Shell().IsWindowsVistaOrLater())
        return result = Result::Ok();
    return WriteTask(result);
}

int32_t GamesExplorerTask::FreeTaskIndex(const char* kind) const
{
    std::string trees[2];
    // A tree whose folder cannot be found is skipped in the search. If neither is known, index 0
    // is returned at once.
    const bool known[2] = {GetGameFolder(false, guid_, trees[0]), GetGameFolder(true, guid_, trees[1])};
    // If 0 exists in one tree and 1 in the other, the answer is 2; a gap left by a removed task is
    // used again.
    for (int32_t index = 0;; ++index) {
        bool taken = false;
        for (int tree = 0; tree < 2 && !taken; ++tree) {
            const std::string folder = trees[tree] + "\\" + kind + "\\" + std::to_string(index);
            taken = known[tree] && Tarnvale::File::GetKind(folder.c_str()) != Tarnvale::kFileKindNone;
        }
        if (!taken)
            return index;
    }
}
