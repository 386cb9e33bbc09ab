// CreateAddRemoveProgramsEntry.cpp - the Add/Remove Programs entry of add_remove_programs.
#include "operations/shell/CreateAddRemoveProgramsEntry.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

// Collects three texts from the element's attributes, refuses the element if one of them is empty,
// and passes them to the shell service at the end of the install. Validate also queues the
// uninstall line, so it has to run before the uninstall data is written out. Execute changes
// nothing; the entry itself is made in Postflight, from the members the setters filled and the
// roots held in InstallerState.
Result& CreateAddRemoveProgramsEntry::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                             const char* const* attributes)
{
    // Built on the first call and shared by later ones. An attribute reaches its member only
    // through a row here, so a new setter needs a row as well.
    static const AttributeParser<CreateAddRemoveProgramsEntry> table{
        {"product", &CreateAddRemoveProgramsEntry::SetProduct},
        {"icon_path", &CreateAddRemoveProgramsEntry::SetIconPath},
        {"uninstaller_path", &CreateAddRemoveProgramsEntry::SetUninstallerPath},
    };
    return CreateAndParse<CreateAddRemoveProgramsEntry>(result, operation, attributes, table);
}

Result CreateAddRemoveProgramsEntry::SetProduct(const char* value)
{
    return SetTextAttribute(product_, value);
}

Result CreateAddRemoveProgramsEntry::SetIconPath(const char* value)
{
    return SetTextAttribute(iconPath_, value);
}

Result CreateAddRemoveProgramsEntry::SetUninstallerPath(const char* value)
{
    return SetTextAttribute(uninstallerPath_, value);
}

Result& CreateAddRemoveProgramsEntry::Validate(Result& result)
{
    if (product_.empty())
        return result = Result::Error(Localize(
                   "Product name left unspecified. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
    if (iconPath_.empty())
        return result = Result::Error(Localize(
                   "Path to icon file left unspecified. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
    if (uninstallerPath_.empty())
        return result = Result::Error(Localize(
                   "Path to uninstaller left unspecified. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
    // Added after the three checks, so a refused element leaves no uninstall line. Each successful
    // call appends another line, so a second Validate would list the product twice. The product is
    // escaped because it stands inside a quoted attribute.
    InstallerState::Get().uninstallLines.push_back(
        "<uninstall_add_remove_programs product=\"" + HtmlEscape(product_) + "\" />");
    return result = Result::Ok();
}

Result& CreateAddRemoveProgramsEntry::Estimate(Result& result)
{
    // Both figures are constants: the cost of the entry does not depend on its texts.
    progressWeight = 32768.0f;
    bytesNeeded = 1024;
    return result = Result::Ok();
}

Result& CreateAddRemoveProgramsEntry::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& CreateAddRemoveProgramsEntry::Postflight(Result& result)
{
    const InstallerState& state = InstallerState::Get();
    // Root and path are simply joined, so the separator must come from one of them: root
    // "C:/Game/" and icon_path "game.ico" give "C:/Game/game.ico". The roots are read here and not
    // stored earlier, so the entry uses the values that hold at this phase.
    return result = AddToAddRemovePrograms(product_, state.roots[InstallerState::kRootTarget] + iconPath_,
                                           state.roots[InstallerState::kRootUninstall] + uninstallerPath_);
}
