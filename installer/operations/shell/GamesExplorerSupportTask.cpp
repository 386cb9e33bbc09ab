// GamesExplorerSupportTask.cpp - the support task's attributes and shortcut.
#include "operations/shell/GamesExplorerSupportTask.h"

#include "operations/CreateShapes.h"

#include "engine/services/Guid.h"
#include "engine/services/ShellServices.h"

// Parses a name, a file and the user scope, then fills a GameTask with them when the shared
// Postflight calls WriteTask. It accepts no argument or working folder attributes, so those fields
// keep their defaults.
Result& GamesExplorerSupportTask::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                         const char* const* attributes)
{
    static const AttributeParser<GamesExplorerSupportTask> table{
        {"name", &GamesExplorerSupportTask::SetName},
        {"file", &GamesExplorerSupportTask::SetFile},
        {"all_users", &GamesExplorerSupportTask::SetAllUsers},
    };
    return CreateAndParse<GamesExplorerSupportTask>(result, operation, attributes, table);
}

Result& GamesExplorerSupportTask::WriteTask(Result& result)
{
    GameTask task;
    if (!UuidFromString(guid_, task.instance))
        return result = Result::Ok();
    // Support tasks are numbered apart from play tasks: the first one can get 0 even if play task
    // 0 exists.
    task.index = FreeTaskIndex("SupportTasks");
    task.name = name_;
    // No root is put in front, because the file may be a web page, whose address a prefix would
    // break.
    task.target = file_;
    task.allUsers = allUsers_;
    CreateSupportTaskShortcut(task);
    return result = Result::Ok();
}
