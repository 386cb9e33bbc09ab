// GamesExplorerTask.h - the family of play_task and support_task: a task shortcut of the game's
// Games Explorer entry, written after the install on systems that have a Games Explorer. Tasks are
// not planned with the conflict manager and not listed in the uninstall data.
#pragma once

#include "engine/base/FileOperation.h"

#include <cstdint>
#include <string>

class GamesExplorerTask : public FileOperation {
public:
    // The task takes the Games Explorer GUID of the register_games_explorer element parsed last.
    GamesExplorerTask();

    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
    // WriteTask from Vista on, else nothing.
    Result& Postflight(Result& result) override;

    // Writes the task's shortcut; failures are not reported (SUCCESS). A GUID that does not parse
    // writes nothing.
    virtual Result& WriteTask(Result& result) = 0;

    Result SetName(const char* value);
    Result SetFile(const char* value);
    Result SetAllUsers(const char* value);

protected:
    // The lowest index whose task folder of the kind ("PlayTasks" or "SupportTasks") exists in
    // neither task tree, so that it is free whichever tree the task goes to.
    int32_t FreeTaskIndex(const char* kind) const;

    std::string guid_;
    std::string name_;
    std::string file_;
    bool allUsers_ = true;
};
