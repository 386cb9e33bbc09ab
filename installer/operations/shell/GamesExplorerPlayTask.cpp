// GamesExplorerPlayTask.cpp - the play task's attributes and shortcut.
#include "operations/shell/GamesExplorerPlayTask.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/services/Guid.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

// Parses the attributes of a play task and, when the shared Postflight calls WriteTask, fills a
// GameTask from them and has the shell service make the shortcut. The GUID comes from the base
// class constructor, and the name, file and user scope from the base class setters.
Result& GamesExplorerPlayTask::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                      const char* const* attributes)
{
    static const AttributeParser<GamesExplorerPlayTask> table{
        {"name", &GamesExplorerPlayTask::SetName},
        {"file", &GamesExplorerPlayTask::SetFile},
        {"args", &GamesExplorerPlayTask::SetArguments},
        {"working_dir", &GamesExplorerPlayTask::SetWorkingFolder},
        {"all_users", &GamesExplorerPlayTask::SetAllUsers},
    };
    return CreateAndParse<GamesExplorerPlayTask>(result, operation, attributes, table);
}

Result GamesExplorerPlayTask::SetArguments(const char* value)
{
    return SetTextAttribute(arguments_, value);
}

Result GamesExplorerPlayTask::SetWorkingFolder(const char* value)
{
    return SetTextAttribute(workingFolder_, value);
}

Result& GamesExplorerPlayTask::WriteTask(Result& result)
{
    GameTask task;
    // Parsing also fills task.instance, so it has to come before the task is handed on.
    if (!UuidFromString(guid_, task.instance))
        return result = Result::Ok();
    const std::string& root = InstallerState::Get().roots[InstallerState::kRootTarget];
    // An index is free only until a folder with that number exists, so it is looked up right
    // before the shortcut is made. Tasks must be written one after another, or two could get the
    // same index.
    task.index = FreeTaskIndex("PlayTasks");
    task.name = name_;
    // With root "C:\Game" and file "bin\run.exe" the target is "C:\Game\bin\run.exe".
    task.target = WithTrailingSeparator(root, '\\') + file_;
    task.arguments = arguments_;
    // A folder given in the script is used as it stands, without the root in front.
    task.workingFolder = workingFolder_.empty() ? root : workingFolder_;
    task.allUsers = allUsers_;
    CreatePlayTaskShortcut(task);
    return result = Result::Ok();
}
