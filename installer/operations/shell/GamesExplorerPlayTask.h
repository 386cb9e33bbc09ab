// GamesExplorerPlayTask.h - play_task: a Games Explorer task that starts a file of the target root
// with arguments in a working folder.
#pragma once

#include "operations/shell/GamesExplorerTask.h"

class GamesExplorerPlayTask : public GamesExplorerTask {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The target root joined with the file; the working folder defaults to the target root.
    Result& WriteTask(Result& result) override;

    Result SetArguments(const char* value);
    Result SetWorkingFolder(const char* value);

private:
    std::string arguments_;
    std::string workingFolder_;
};
