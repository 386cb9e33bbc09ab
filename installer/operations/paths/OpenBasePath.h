// OpenBasePath.h - base: the folder that repack inputs are relative to, set in Execute only.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class OpenBasePath : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;

    Result SetPath(const char* value);
    const std::string& GetPath() const { return path_; }

private:
    std::string path_;
};
