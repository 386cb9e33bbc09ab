// DirectXPromptDialog.cpp - the decisions of the DirectX check.
#include "app/dialogs/DirectXPromptDialog.h"

#include "app/ConsoleShellServices.h"

#include "engine/InstallerEngine.h"
#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

namespace {

// Decides whether DirectX has to be installed and carries the installation through. Run finds the
// redistributable, compares the present version with the minimum, asks the user, checks the disk
// space, shows the licence and starts the setup, returning at the first step that settles the
// matter. The setup library and the prompt are passed in, while the question's texts live in one
// shared object that Run refills before asking.
constexpr int kLicenceAccepted = 6;

} // namespace

std::string FindDirectXRedistributable()
{
    const std::string bootstrap = Shell().GetBootstrapPath();
    // The path is joined without a separator, so the bootstrap path must end with a backslash, as
    // must the disc root below.
    if (Tarnvale::File::Exists(ToNativePath(FormatString("%sDirectX\\DirectX.cab", bootstrap.c_str())).c_str()))
        return FormatString("%sDirectX\\", bootstrap.c_str());
    const std::string root = Shell().FindDisc("", "DirectX\\DirectX.cab");
    if (!root.empty())
        return FormatString("%sDirectX\\", root.c_str());
    return {};
}

bool IsDirectXVersionSufficient(uint32_t version, uint32_t revision, uint32_t minimumVersion,
                                uint32_t minimumRevision)
{
    // The revision counts only when the versions are equal: against a minimum of 9 revision 3,
    // both 9 revision 5 and 10 revision 0 are enough, but 9 revision 2 is not.
    return version > minimumVersion || (version == minimumVersion && revision >= minimumRevision);
}

DirectXPromptTexts& DirectXPromptDialog::Texts()
{
    static DirectXPromptTexts texts;
    return texts;
}

Result DirectXPromptDialog::Run(DirectXSetupLibrary& library, DirectXPrompt& prompt, void* parent,
                                uint32_t minimumVersion, uint32_t minimumRevision, std::string_view versionText,
                                bool& restart)
{
    const std::string folder = FindDirectXRedistributable();
    if (folder.empty())
        return Result::Error(Localize("{ErrorInstallingDirectX}"));
    // Starting from 0 makes a version that the library leaves unset count as too old for any
    // minimum above zero.
    uint32_t version = 0, revision = 0;
    library.GetVersion(folder, version, revision);
    if (IsDirectXVersionSufficient(version, revision, minimumVersion, minimumRevision))
        return Result::Ok();

    DirectXPromptTexts& texts = Texts();
    const std::string product = InstallerProductData::Get().Substitute("{ProductName}");
    texts.message = Localize("{Win32_DirectX%sRequiredFor%s}", std::string(versionText).c_str(), product.c_str());
    texts.yes = Localize("{Win32_YesInstallDirectX}");
    texts.no = Localize("{Win32_NoButContinueInstall}");
    texts.cancel = Localize("{Win32_CancelInstall}");
    int answer = static_cast<int>(DirectXAnswer::Continue);
    // Under a controlling program no one answers: the install goes on without DirectX, as with the
    // option errors.
    if (InstallerEngine::Get().IsChannelConnected())
        ReportUnansweredQuestion(texts.message, texts.no);
    else
        answer = prompt.Show(texts, parent);
    if (answer == static_cast<int>(DirectXAnswer::Continue))
        return Result::Ok();
    // Any answer other than Continue and Cancel goes on to the installation.
    if (answer == static_cast<int>(DirectXAnswer::Cancel))
        return Result::Cancel(Localize("{InstallCanceled}"));

    Result space;
    CheckDiskSpace(space, Shell().GetWindowsFolder(), "DirectX", "{CertainDiskHas%sButNeeds%sToInstall%s}",
                   kDirectXDiskSpaceNeeded);
    // A mere warning stops the installation too, before the licence is shown.
    if (space.level >= ResultLevel::WARNING)
        return space;
    if (library.ShowLicence(folder, parent) != kLicenceAccepted)
        return Result::Cancel(Localize("{InstallCanceled}"));
    const int setup = library.Setup(folder, parent, kDirectXSetupFlags);
    if (setup == 0)
        return Result::Ok();
    if (setup == 1) {
        // Set only when a restart is needed and otherwise left alone, so a request the caller
        // already holds is not lost.
        restart = true;
        return Result::Ok();
    }
    return Result::Error(Localize("{ErrorInstallingDirectX}"));
}
