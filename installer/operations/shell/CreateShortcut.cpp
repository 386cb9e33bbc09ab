// CreateShortcut.cpp - the planned link file and the link of create_shortcut.
#include "operations/shell/CreateShortcut.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

// Turns the attributes into a link whose source is one of three roots plus path_ and whose place
// is the target root plus a file name made from the shortcut name. ConflictCheck plans the link
// file if the conflict manager expects the source to exist, and Postflight later writes the link
// if this pass still owns it. Both phases compute the two paths afresh from InstallerState, so
// roots and pass must not change between them. Execute does nothing.
Result& CreateShortcut::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<CreateShortcut> table{
        {"origin", &CreateShortcut::SetOrigin},
        {"path", &CreateShortcut::SetPath},
        {"shortcut_name", &CreateShortcut::SetShortcutName},
        {"tooltip", &CreateShortcut::SetTooltip},
        {"is_desktop_shortcut", &CreateShortcut::SetDesktopShortcut},
        {"conflict", &CreateShortcut::SetConflict},
        {"uninstall", &CreateShortcut::SetUninstall},
        {"optional", &CreateShortcut::SetOptional},
    };
    return CreateAndParse<CreateShortcut>(result, operation, attributes, table);
}

Result CreateShortcut::SetOrigin(const char* value)
{
    // The numbers are positions in the root array of SourcePath, so the two lists must be changed
    // together.
    static const KeywordTable origins = KeywordTable::Build({{"source", 0}, {"user", 1}, {"uninstall", 2}});
    return SetKeywordAttribute(origin_, value, origins,
                               "Unrecognized shortcut origin \"%s\". {ContactTechSupport} (CreateShortcut::SetOrigin)",
                               MessageForm::Localized);
}

Result CreateShortcut::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result CreateShortcut::SetShortcutName(const char* value)
{
    return SetTextAttribute(shortcutName_, value);
}

Result CreateShortcut::SetTooltip(const char* value)
{
    return SetTextAttribute(tooltip_, value);
}

Result CreateShortcut::SetDesktopShortcut(const char* value)
{
    return SetFlagAttribute(desktopShortcut_, value);
}

Result CreateShortcut::SetConflict(const char* value)
{
    return SetConflictAttribute(conflict_, value);
}

Result CreateShortcut::SetUninstall(const char* value)
{
    return SetUninstallAttribute(uninstall_, value);
}

Result CreateShortcut::SetOptional(const char* value)
{
    return SetFlagAttribute(optional_, value);
}

std::string CreateShortcut::SourcePath() const
{
    // Indexed by origin_ without a range check, which holds as long as SetOrigin stores only 0 to
    // 2. For example, "user" stores 1 and selects the install root; an element without an origin
    // keeps 0, the source root.
    static const InstallerState::Root kRoots[] = {InstallerState::kRootSource, InstallerState::kRootInstall,
                                                  InstallerState::kRootUninstall};
    return InstallerState::Get().roots[kRoots[origin_]] + path_;
}

std::string CreateShortcut::LinkPath() const
{
    return InstallerState::Get().roots[InstallerState::kRootTarget] + MakeShortcutFileName(shortcutName_);
}

bool CreateShortcut::IsUnwantedDesktopShortcut() const
{
    // ConflictCheck and Postflight both ask this, so a link the user did not want is neither
    // planned nor written. Links not marked as desktop shortcuts are unaffected by the flag.
    return desktopShortcut_ && (InstallerState::Get().flags & InstallerState::kFlagDesktopShortcut) == 0;
}

Result& CreateShortcut::Validate(Result& result)
{
    // The message quotes the shortcut name, the only text that can identify the element when the
    // path is missing; the next check does the reverse.
    if (path_.empty())
        return result = Result::Error(
                   Localize("Shortcut source path for \"%s\" not specified. {ContactTechSupport} (CreateShortcut::Validate)",
                            ToNativePath(shortcutName_).c_str()));
    if (shortcutName_.empty())
        return result = Result::Error(
                   Localize("Shortcut path for \"%s\" not specified. {ContactTechSupport} (CreateShortcut::Validate)",
                            ToNativePath(path_).c_str()));
    // Checked last, so the result of a complete element is whatever the uninstall setting reports.
    return result = uninstall_.ValidateForFile();
}

Result& CreateShortcut::Estimate(Result& result)
{
    progressWeight = 32768.0f;
    bytesNeeded = 2048;
    return result = Result::Ok();
}

Result& CreateShortcut::ConflictCheck(Result& result)
{
    if (IsUnwantedDesktopShortcut())
        return result = Result::Ok();
    const int pass = static_cast<int>(InstallerState::Get().pass);
    const std::string source = SourcePath();
    // The plan is asked and not the disk, because the source may be a file that this install has
    // yet to put in place. Kind 0 means nothing will be there after this pass, and then the link
    // is not planned.
    if (ConflictManager::Get().GetKindAfter(pass, source) != 0)
        return result = ConflictManager::Get().AddFileOptional(pass, LinkPath(), &uninstall_, &conflict_, optional_);
    // Trailing slashes go first so that the last component is not empty: "C:\Game\Docs\" is
    // reported as "Docs". In a name without a backslash, find_last_of gives npos, and adding 1
    // wraps to 0, which keeps the whole name.
    const std::string name = StripTrailingSlashes(ToNativePath(source));
    result = Result::Error(Localize("{CouldntCreateShortcut%s}", ToNativePath(LinkPath()).c_str()) +
                           Localize(" {File%sNotFound}", name.substr(name.find_last_of('\\') + 1).c_str()));
    // A missing source is an error for a required shortcut, but only a warning for an optional
    // one.
    if (optional_)
        result.level = ResultLevel::WARNING;
    return result;
}

Result& CreateShortcut::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& CreateShortcut::Postflight(Result& result)
{
    if (IsUnwantedDesktopShortcut())
        return result = Result::Ok();
    // From here on the conflict manager decides whether this pass may write the link. These
    // questions come before the source is looked at, so a link this pass does not own causes no
    // warning about a missing source.
    ConflictManager& manager = ConflictManager::Get();
    const int pass = static_cast<int>(InstallerState::Get().pass);
    const std::string link = LinkPath();
    // An optional link that was there before the install stays as it was; a later pass owns a link it
    // changes again.
    if (optional_ && !manager.HasCreatedFileAtPass(pass, link))
        return result = Result::Ok();
    if (manager.IsChangedAfterPass(pass, link))
        return result = Result::Ok();
    const std::string source = SourcePath();
    // Now the disk itself is asked, since a source that was planned may still be absent. Without
    // this test the link could point at nothing.
    if (Tarnvale::File::GetKind(ToNativePath(source).c_str()) == Tarnvale::kFileKindNone)
        return result = Result::Warning(
                   Localize("{CouldntCreateShortcut%s} ", shortcutName_.c_str()) +
                   Localize("{File%sNotFound} {ContactTechSupport} (CreateShortcut::Postflight)",
                            ToNativePath(source).c_str()));
    // The link, its source and the tooltip are passed on in portable form; only the disk test
    // above needs the native one.
    result = MakeShortcut(source, link, tooltip_);
    // Caps the level and leaves the message alone: an error becomes a warning, while a success or
    // a warning passes unchanged.
    if (result.level > ResultLevel::WARNING)
        result.level = ResultLevel::WARNING;
    return result;
}
