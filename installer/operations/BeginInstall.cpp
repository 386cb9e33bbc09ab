// BeginInstall.cpp - the install log's start line.
#include "operations/BeginInstall.h"

#include "operations/CreateShapes.h"

#include "engine/InstallLog.h"
#include "engine/InstallerState.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"
#include "engine/text/TextFormat.h"

// Marks the start of an install with one line in the install log and changes nothing else. Create
// accepts no attributes, Validate and Execute simply succeed, and the line is written in
// Preflight.
Result& BeginInstall::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    return CreateWithoutAttributes<BeginInstall>(result, operation, attributes,
                                                 "Unrecognized attribute. {ContactTechSupport} (BeginInstall::Create)");
}

Result& BeginInstall::Validate(Result& result)
{
    return result = Result::Ok();
}

Result& BeginInstall::Preflight(Result& result)
{
    const std::string time = LocalDateAndTime();
    // Read when Preflight runs, so the install root must be set in the installer state by then.
    const std::string folder = ToNativePath(InstallerState::Get().roots[InstallerState::kRootInstall]);
    const std::string product = InstallerProductData::Get().Substitute("{ProductName}");
    // The arguments must follow the order of the placeholders in the message key: product, folder,
    // time.
    InstallLog::Get().Log(Localize("{Installing%sTo%sOn%s}", product.c_str(), folder.c_str(), time.c_str()));
    return result = Result::Ok();
}

Result& BeginInstall::Execute(Result& result)
{
    return result = Result::Ok();
}
