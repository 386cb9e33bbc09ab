// Flunk.h - flunk: fails the install with its text.
#pragma once

#include "operations/Message.h"

class Flunk : public Message {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    Result SetMessage(const char* value) override;
};
