// LaunchOnShutdown.cpp - the program started at exit.
#include "operations/shell/LaunchOnShutdown.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/OptionStore.h"
#include "engine/services/ShellServices.h"

// Hands the shell services a program to start at exit. Validate refuses an empty path and reads
// the option into skip_, so it has to run before Postflight, which does the recording. Execute
// changes nothing.
Result& LaunchOnShutdown::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                 const char* const* attributes)
{
    static const AttributeParser<LaunchOnShutdown> table{
        {"path", &LaunchOnShutdown::SetPath},
    };
    return CreateAndParse<LaunchOnShutdown>(result, operation, attributes, table);
}

Result LaunchOnShutdown::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result& LaunchOnShutdown::Validate(Result& result)
{
    if (path_.empty())
        return result = Result::Error(Localize("Path not specified. {ContactTechSupport} (LaunchOnShutdown::Validate)"));
    // Any text counts, so a value of "0" skips the launch too.
    skip_ = !GetOption("skippostlaunch").empty();
    return result = Result::Ok();
}

Result& LaunchOnShutdown::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& LaunchOnShutdown::Postflight(Result& result)
{
    // The root is read here and joined to path_ as it stands, with no separator put between them.
    if (!skip_)
        Shell().SetLaunchOnShutdown(InstallerState::Get().roots[InstallerState::kRootTarget] + path_);
    return result = Result::Ok();
}
