// InstallDirectX.cpp - the search for the DirectX redistributable, the prompt and the setup.
#include "operations/shell/InstallDirectX.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/MessagePresentation.h"
#include "engine/script/Conditions.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

// Looks for the DirectX redistributable and runs its setup, all within Validate, which reads the
// fields that the setters fill from the script. FindRedistributable picks the branch: when it
// succeeds, the setup's result is returned and its wish for a restart goes into the shared
// conditions. When it fails, the user cancels or goes on, and stored_ then carries the message
// from Validate to Execute.
Result& InstallDirectX::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<InstallDirectX> table{
        {"minimum_version", &InstallDirectX::SetMinimumVersion},
        {"version_string", &InstallDirectX::SetVersionText},
        {"using_cd_title", &InstallDirectX::SetDiscTitle},
        {"cd_file", &InstallDirectX::SetDiscCheckFile},
        {"cd_name", &InstallDirectX::SetDiscName},
    };
    return CreateAndParse<InstallDirectX>(result, operation, attributes, table);
}

Result InstallDirectX::SetMinimumVersion(const char* value)
{
    return SetVersionPairAttribute(minimumVersion_, minimumRevision_, value);
}

Result InstallDirectX::SetVersionText(const char* value)
{
    return SetTextAttribute(versionText_, value);
}

Result InstallDirectX::SetDiscTitle(const char* value)
{
    return SetTextAttribute(discTitle_, value);
}

Result InstallDirectX::SetDiscCheckFile(const char* value)
{
    return SetTextAttribute(discCheckFile_, value);
}

Result InstallDirectX::SetDiscName(const char* value)
{
    return SetTextAttribute(discName_, value);
}

bool InstallDirectX::FindRedistributable() const
{
    const std::string folder = FormatString("%sDirectX\\", Shell().GetBootstrapPath().c_str());
    if (Tarnvale::File::IsDirectory(ToNativePath(folder).c_str()))
        return true;
    // Without both a check file and a disc name there is no disc search and no prompt; the title
    // may be empty and is passed on as it is.
    if (discCheckFile_.empty() || discName_.empty())
        return false;
    // The setup finds the redistributable on the disc itself.
    return !Shell().FindDisc(discTitle_, discCheckFile_).empty() ||
           !Shell().PromptForDisc(discTitle_, discCheckFile_, discName_).empty();
}

Result& InstallDirectX::Validate(Result& result)
{
    // 0 is the field's default, so a script that leaves the attribute out stops here, before any
    // search or prompt.
    if (minimumVersion_ == 0)
        return result = Result::Error(Localize("No minimum version specified. {ContactTechSupport} (InstallDirectX::Validate)"));
    if (!FindRedistributable()) {
        const Result missing = Result::Warning(Localize("{Folder%sNotFound}", "DirectX"));
        const std::string cancel = Localize("{Cancel}");
        // An answer other than 1 counts as giving up.
        if (ShowSingleResult(missing, Localize("{ConflictWarning}"), Localize("{Install}"), cancel.c_str(), 1) != 1)
            return result = Result::Cancel("");
        // The message goes to stored_ and not to result, so that Validate succeeds; the return
        // also keeps the setup from running.
        stored_ = Result::Message(Localize("{ErrorInstallingDirectX} {Folder%sNotFound}", "DirectX"));
        return result = Result::Ok();
    }
    bool restart = false;
    result = Shell().RunDirectXSetup(minimumVersion_, minimumRevision_, versionText_, restart);
    // Checked whatever the setup's result is, so a failed setup can still ask for a restart.
    if (restart) {
        Conditions::Get().SetSystem("PromptForRestart", true);
        Conditions::Get().SetSystem("RestartRequired", true);
    }
    return result;
}

Result& InstallDirectX::Execute(Result& result)
{
    return result = stored_;
}
