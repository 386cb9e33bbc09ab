// MustExist.h - must_exist: stops the install (or warns) before anything is changed when a required
// file or folder below the target root is missing.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class MustExist : public FileOperation {
public:
    enum ItemType : int32_t { kTypeNone = 0, kTypeFile = 1, kTypeFolder = 2 };

    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // Path and type are needed. Without a warning or an error attribute the failure becomes the ERROR
    // "{RequiredFile%sMissing}" (or "{RequiredFolder%sMissing}") with the path attribute.
    Result& Validate(Result& result) override;
    // The failure unless the disk holds the item now, before the install changes anything.
    Result& ConflictCheck(Result& result) override;
    Result& Execute(Result& result) override { return result = Result::Ok(); }

    Result SetPath(const char* value);
    Result SetItemType(const char* value);
    // The later of warning and error is the failure.
    Result SetWarning(const char* value);
    Result SetError(const char* value);

private:
    std::string path_;
    int32_t type_ = kTypeNone;
    Result failure_;
};
