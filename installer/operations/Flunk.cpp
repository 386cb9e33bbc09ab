// Flunk.cpp - a message at the level ERROR.
#include "operations/Flunk.h"

#include "operations/CreateShapes.h"

// Builds a message operation from the attribute table inherited from Message, its override storing
// the text as an ERROR.
Result& Flunk::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<Flunk>(result, operation, attributes, Attributes());
}

Result Flunk::SetMessage(const char* value)
{
    return Store(ResultLevel::ERROR, value);
}
