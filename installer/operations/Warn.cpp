// Warn.cpp - a message at the level WARNING.
#include "operations/Warn.h"

#include "operations/CreateShapes.h"

// Supplies only the WARNING level; the inherited Validate then returns the stored text as this
// element's result.
Result& Warn::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<Warn>(result, operation, attributes, Attributes());
}

Result Warn::SetMessage(const char* value)
{
    return Store(ResultLevel::WARNING, value);
}
