// RequestCD.h - disc: finds the disc that holds the check file (or a copy of its files beside the
// installer), asking the user to insert it when needed, and makes its root the source root. Execute
// only; a user who gives up cancels the install.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class RequestCD : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // A disc name and at least one of the title and the check file are needed.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;

    Result SetName(const char* value);
    Result SetVolumeTitle(const char* value);
    Result SetCheckFile(const char* value);

private:
    // The source root and the disc record from a drive's root.
    void UseDisc(const std::string& root) const;

    std::string checkFile_;
    std::string volumeTitle_;
    std::string discName_;
};
