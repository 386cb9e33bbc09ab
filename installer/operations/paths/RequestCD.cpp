// RequestCD.cpp - the disc search, the copy beside the installer and the insert-disc prompt.
#include "operations/paths/RequestCD.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerEngine.h"
#include "engine/InstallerState.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

namespace {

// The disc-swap sound before the prompt: this system plays no sounds, so the cue only names it.
void PlaySoundCue(const std::string&) {}

} // namespace

// The table is a function-local static, so it is built on the first call and reused by later ones.
// It refers to setters, not to an object, which is why one table can serve every instance.
Result& RequestCD::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<RequestCD> table{
        {"name", &RequestCD::SetName},
        {"with_title", &RequestCD::SetVolumeTitle},
        {"with_file", &RequestCD::SetCheckFile},
    };
    return CreateAndParse<RequestCD>(result, operation, attributes, table);
}

Result RequestCD::SetName(const char* value)
{
    return SetTextAttribute(discName_, value);
}

Result RequestCD::SetVolumeTitle(const char* value)
{
    return SetTextAttribute(volumeTitle_, value);
}

Result RequestCD::SetCheckFile(const char* value)
{
    return SetTextAttribute(checkFile_, value);
}

Result& RequestCD::Validate(Result& result)
{
    // The name is needed even when the disc can be found by title or file, because Execute passes
    // it to the prompt.
    if (discName_.empty())
        return result = Result::Error(Localize("CD name left unspecified. {ContactTechSupport} (RequestCD::Validate)"));
    if (checkFile_.empty() && volumeTitle_.empty())
        return result = Result::Error(
                   Localize("CD title and check file left unspecified. {ContactTechSupport} (RequestCD::Validate)"));
    return result = Result::Ok();
}

// Sets the root and the disc record together so that both describe the same disc. The method can
// be const because it changes the shared installer state and no member.
void RequestCD::UseDisc(const std::string& root) const
{
    InstallerState& state = InstallerState::Get();
    state.roots[InstallerState::kRootSource] = root;
    state.SetDiscInfo({discName_, volumeTitle_, checkFile_});
}

// Tries three places in order: a disc already present, the installer's own folder, then the
// prompt. An empty root from either shell call means no disc, and each success sets the source
// root before it returns.
Result& RequestCD::Execute(Result& result)
{
    std::string root = Shell().FindDisc(volumeTitle_, checkFile_);
    if (!root.empty()) {
        UseDisc(root);
        return result = Result::Ok();
    }
    // The disc's files copied beside the installer serve without a drive; no disc is recorded.
    const std::string installerFolder = Shell().GetBootstrapPath();
    // The two strings are joined as they stand, so the separator between them has to come from one
    // of them.
    if (Tarnvale::File::Exists(ToNativePath(installerFolder + checkFile_).c_str())) {
        InstallerState::Get().roots[InstallerState::kRootSource] = installerFolder;
        return result = Result::Ok();
    }
    PlaySoundCue(LocateExternalFile("Audio\\DiscSwap.wav"));
    root = Shell().PromptForDisc(volumeTitle_, checkFile_, discName_);
    if (!root.empty()) {
        UseDisc(root);
        return result = Result::Ok();
    }
    // The engine is cancelled as well as the result, so code that polls IsCanceled on the engine
    // learns of it too.
    InstallerEngine::Get().Cancel();
    return result = Result::Cancel(Localize("{InstallCanceled}"));
}
