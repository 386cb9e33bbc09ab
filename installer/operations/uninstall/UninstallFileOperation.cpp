// UninstallFileOperation.cpp - the uninstall file's path, estimate and registration.
#include "operations/uninstall/UninstallFileOperation.h"

#include "operations/AttributeSetters.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/conflict/ConflictManager.h"

// Holds the path of an uninstall file and plans that file with the conflict manager. Derived
// classes parse with the shared table, check the path with ValidatePath and plan with Register.
const AttributeParser<UninstallFileOperation>& UninstallFileOperation::Attributes()
{
    static const AttributeParser<UninstallFileOperation> table{
        {"path", &UninstallFileOperation::SetPath},
    };
    return table;
}

Result UninstallFileOperation::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result& UninstallFileOperation::ValidatePath(Result& result, const char* refusal) const
{
    return result = path_.empty() ? Result::Error(Localize(refusal)) : Result::Ok();
}

Result& UninstallFileOperation::Estimate(Result& result)
{
    // Fixed figures, set without looking at the content; the space is 64 KiB.
    progressWeight = 262144.0f;
    bytesNeeded = 65536;
    return result = Result::Ok();
}

int UninstallFileOperation::CurrentPass()
{
    return static_cast<int>(InstallerState::Get().pass);
}

std::string UninstallFileOperation::FullPath() const
{
    return InstallerState::Get().roots[InstallerState::kRootTarget] + path_;
}

Result UninstallFileOperation::Register() const
{
    // Pass and path together name the planned file, so a derived class has to ask for its working
    // file with the same CurrentPass and FullPath.
    return ConflictManager::Get().AddFileOptional(CurrentPass(), FullPath(), &uninstall_, &ReplaceResolution, false);
}
