// Log.cpp - a message at the level MESSAGE.
#include "operations/Log.h"

#include "operations/CreateShapes.h"

Result& Log::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateAndParse<Log>(result, operation, attributes, Attributes());
}

Result Log::SetMessage(const char* value)
{
    return Store(ResultLevel::MESSAGE, value);
}
