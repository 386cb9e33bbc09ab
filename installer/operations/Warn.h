// Warn.h - warn: shows its text to the user as a warning.
#pragma once

#include "operations/Message.h"

class Warn : public Message {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result SetMessage(const char* value) override;
};
