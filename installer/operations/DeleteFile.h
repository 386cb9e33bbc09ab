// DeleteFile.h - delete: plans the removal of a file, an empty folder or a folder with everything in
// it, below the target root (or the source root, for the engine's move element). The conflict manager
// removes it at the commit.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class DeleteFile : public FileOperation {
public:
    enum DeleteType : int32_t { kTypeFile = 0, kTypeFolder = 1, kTypeRecursiveFolder = 2 };

    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // A file delete needs a path; a folder delete with an empty path removes the root folder itself.
    Result& Validate(Result& result) override;
    Result& Estimate(Result& result) override;
    // Registers the removal. The result starts as the warning attribute; a conflict manager result of
    // the same level or worse replaces it, and an optional delete with nothing of its type to remove
    // succeeds silently.
    Result& ConflictCheck(Result& result) override;
    Result& Execute(Result& result) override { return result = Result::Ok(); }

    Result SetType(const char* value);
    Result SetPath(const char* value);
    Result SetWarning(const char* value);
    Result SetOptional(const char* value);
    Result SetUseSourcePath(const char* value);

private:
    Result& DeleteFolder(Result& result, const std::string& path);

    int32_t type_ = kTypeFile;
    std::string path_;
    Result warning_;
    bool optional_ = false;
    bool useSourcePath_ = false;
};
