// CloseArchive.h - the end of archive: closes the archive opened last on either channel, in Execute.
#pragma once

#include "engine/base/FileOperation.h"

class CloseArchive : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // InstallerState::PopArchive's result: "Archive stack is unbalanced." when nothing is open.
    Result& Execute(Result& result) override;
};
