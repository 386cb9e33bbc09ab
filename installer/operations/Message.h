// Message.h - the family of flunk, warn and log: an element that puts its text into the results while
// the script is loaded, at the level of its class. One attribute table serves the three.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class Message : public FileOperation {
public:
    // The stored level and text; SUCCESS while no message is set.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;

    // The message attribute: stores the class's level and the value with the script symbols expanded
    // (not localized); SUCCESS.
    virtual Result SetMessage(const char* value) = 0;

protected:
    static const AttributeParser<Message>& Attributes();
    Result Store(ResultLevel level, const char* value);

private:
    Result message_;
};
