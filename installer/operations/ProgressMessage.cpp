// ProgressMessage.cpp - the status text of progress.
#include "operations/ProgressMessage.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/services/ShellServices.h"

// Keeps one text from the script until Execute, which hands it to the shell as the status text;
// the disk is not touched.
Result& ProgressMessage::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                const char* const* attributes)
{
    static const AttributeParser<ProgressMessage> table{
        {"message", &ProgressMessage::SetMessage},
    };
    return CreateAndParse<ProgressMessage>(result, operation, attributes, table);
}

Result ProgressMessage::SetMessage(const char* value)
{
    return SetTextAttribute(message_, value);
}

Result& ProgressMessage::Validate(Result& result)
{
    // A missing message is accepted: message_ then stays empty, and Execute passes on the empty
    // text.
    return result = Result::Ok();
}

Result& ProgressMessage::Execute(Result& result)
{
    Shell().ShowStatusText(message_);
    return result = Result::Ok();
}
