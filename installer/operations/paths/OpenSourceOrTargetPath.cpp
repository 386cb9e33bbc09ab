// OpenSourceOrTargetPath.cpp - the location keywords and the folders they name.
#include "operations/paths/OpenSourceOrTargetPath.h"

#include "operations/AttributeSetters.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/services/ShellServices.h"

// Turns a location keyword into a folder and passes it to SetPath. The attribute table leads to
// SetLocation, which stores a code, and InternalExecute maps that code to a folder anew on each
// call. Validate refuses a missing location, then runs the same mapping.
const AttributeParser<OpenSourceOrTargetPath>& OpenSourceOrTargetPath::Attributes()
{
    static const AttributeParser<OpenSourceOrTargetPath> table{
        {"location", &OpenSourceOrTargetPath::SetLocation},
        {"destination", &OpenSourceOrTargetPath::SetLocation},
    };
    return table;
}

Result OpenSourceOrTargetPath::SetLocation(const char* value)
{
    static const KeywordTable locations = KeywordTable::Build({
        {"root", kLocationRoot},
        {"user", kLocationUser},
        {"uninstall", kLocationUninstall},
        {"desktop", kLocationDesktop},
        {"start_menu", kLocationStartMenu},
        {"start_menu_user", kLocationStartMenuUser},
    });
    return SetKeywordAttribute(location_, value, locations,
                               "Unrecognized location \"%s\". (OpenSourceOrTargetPath::SetLocation)", MessageForm::Plain);
}

Result& OpenSourceOrTargetPath::Validate(Result& result)
{
    if (location_ == kLocationNone)
        return result = Result::Error(Localize("Location not specified. {ContactTechSupport} (OpenSourceOrTargetPath::Validate)"));
    // Validation sets the path as well, so that operations validated inside the element already
    // see its root.
    return InternalExecute(result);
}

Result& OpenSourceOrTargetPath::InternalExecute(Result& result)
{
    const InstallerState& state = InstallerState::Get();
    switch (location_) {
    // With an empty root, a join such as root + path_ in OpenArchive::Execute yields path_
    // unchanged.
    case kLocationRoot: SetPath(""); break;
    // The keyword user selects the install root held in the state, not a shell folder.
    case kLocationUser: SetPath(state.roots[InstallerState::kRootInstall]); break;
    case kLocationUninstall: SetPath(state.roots[InstallerState::kRootUninstall]); break;
    case kLocationDesktop: SetPath(GetDesktopFolder()); break;
    case kLocationStartMenu: SetPath(GetStartMenuFolder()); break;
    case kLocationStartMenuUser: SetPath(GetUserStartMenuFolder()); break;
    // Also catches kLocationNone if Validate was not run first; SetPath is not called, so the
    // earlier path stays.
    default: return result = Result::Error("Unknown target location. (OpenSourceOrTargetPath::InternalExecute)");
    }
    return result = Result::Ok();
}
