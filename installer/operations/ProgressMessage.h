// ProgressMessage.h - progress: shows its text as the progress window's status while the install runs.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class ProgressMessage : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result& Validate(Result& result) override;
    // Posts the text to the progress window.
    Result& Execute(Result& result) override;

    Result SetMessage(const char* value);

private:
    std::string message_;
};
