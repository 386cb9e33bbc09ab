// CreateFolder.cpp - the registration of a planned folder.
#include "operations/CreateFolder.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/conflict/ConflictManager.h"

// Plans a folder for the install by registering it with the conflict manager; nothing here creates
// it on disk. The attribute table sends each script value to its setter, which fills the path, the
// conflict resolution or the uninstall data. Validate then checks the uninstall data, and
// ConflictCheck hands all three over.
Result& CreateFolder::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<CreateFolder> table{
        {"path", &CreateFolder::SetPath},
        {"conflict", &CreateFolder::SetConflict},
        {"uninstall", &CreateFolder::SetUninstall},
        {"option_message", &CreateFolder::SetOptionMessage},
    };
    return CreateAndParse<CreateFolder>(result, operation, attributes, table);
}

Result CreateFolder::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result CreateFolder::SetConflict(const char* value)
{
    return SetConflictAttribute(resolution_, value);
}

Result CreateFolder::SetUninstall(const char* value)
{
    return SetUninstallAttribute(uninstall_, value);
}

Result CreateFolder::SetOptionMessage(const char* value)
{
    std::string message;
    Result result = SetTextAttribute(message, value);
    // The message belongs to the same UninstallInfo that the uninstall attribute fills, and is set
    // through a method, hence the detour over a local string.
    uninstall_.SetOptionMessage(message);
    return result;
}

Result& CreateFolder::Validate(Result& result)
{
    return result = uninstall_.ValidateForFolder();
}

Result& CreateFolder::ConflictCheck(Result& result)
{
    const InstallerState& state = InstallerState::Get();
    // Root and path are joined without adding a separator: "C:\Game\" and "Cache" give
    // "C:\Game\Cache". The root is read now, not when the attributes were parsed.
    return result = ConflictManager::Get().AddFolderOptional(static_cast<int>(state.pass),
                                                             state.roots[InstallerState::kRootTarget] + path_,
                                                             &uninstall_, &resolution_, false);
}
