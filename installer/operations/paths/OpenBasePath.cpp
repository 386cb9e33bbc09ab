// OpenBasePath.cpp - the base root.
#include "operations/paths/OpenBasePath.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"

// Keeps the path attribute in the operation from parsing until Execute, which copies it to the
// shared base root.
Result& OpenBasePath::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<OpenBasePath> table{
        {"path", &OpenBasePath::SetPath},
    };
    return CreateAndParse<OpenBasePath>(result, operation, attributes, table);
}

Result OpenBasePath::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result& OpenBasePath::Validate(Result& result)
{
    // A missing path is accepted, and Execute then sets an empty base.
    return result = Result::Ok();
}

Result& OpenBasePath::Execute(Result& result)
{
    // Replaces any enclosing base, which CloseBasePath does not bring back.
    InstallerState::Get().roots[InstallerState::kRootBase] = path_;
    return result = Result::Ok();
}
