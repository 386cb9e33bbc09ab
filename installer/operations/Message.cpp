// Message.cpp - the shared table and phases of flunk, warn and log.
#include "operations/Message.h"

#include "operations/AttributeSetters.h"

const AttributeParser<Message>& Message::Attributes()
{
    static const AttributeParser<Message> table{
        {"message", &Message::SetMessage},
    };
    return table;
}

Result Message::Store(ResultLevel level, const char* value)
{
    message_.level = level;
    return SetTextAttribute(message_.message, value);
}

Result& Message::Validate(Result& result)
{
    return result = message_;
}

Result& Message::Execute(Result& result)
{
    return result = Result::Ok();
}
