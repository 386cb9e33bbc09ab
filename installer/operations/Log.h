// Log.h - log: writes its text to the install log only.
#pragma once

#include "operations/Message.h"

class Log : public Message {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result SetMessage(const char* value) override;
};
