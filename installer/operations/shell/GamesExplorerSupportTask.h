// GamesExplorerSupportTask.h - support_task: a Games Explorer task that opens its file as written
// (a page or a document), with no arguments and no working folder.
#pragma once

#include "operations/shell/GamesExplorerTask.h"

class GamesExplorerSupportTask : public GamesExplorerTask {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& WriteTask(Result& result) override;
};
