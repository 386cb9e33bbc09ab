// OpenArchive.cpp - the archive element: origins, priorities, the signature checks and the view.
#include "operations/paths/OpenArchive.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallLog.h"
#include "engine/InstallerState.h"
#include "engine/base/MakersSignature.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/PendingVerdicts.h"
#include "engine/base/RUZArchive.h"
#include "engine/OptionStore.h"
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/KFile.h"
#include "system/string/String.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A character that is not a hexadecimal digit reads as 0.
int HexDigit(char c)
{
    return std::max(Tarnvale::String::HexDigitValue(c), 0);
}

int LastErrorCode()
{
    return static_cast<int>(Tarnvale::KFileGetLastError() & 0xFFFF);
}

} // namespace

Result& OpenArchive::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<OpenArchive> table{
        {"origin", &OpenArchive::SetOrigin},     {"path", &OpenArchive::SetPath},
        {"channel", &OpenArchive::SetChannel},   {"input", &OpenArchive::SetChannel},
        {"signature", &OpenArchive::SetSignature}, {"view", &OpenArchive::SetView},
        {"optional", &OpenArchive::SetOptional},
    };
    return CreateAndParse<OpenArchive>(result, operation, attributes, table);
}

Result OpenArchive::SetOrigin(const char* value)
{
    static const KeywordTable origins = KeywordTable::Build({
        {"disc", kOriginSource},
        {"source", kOriginSource},
        {"target", kOriginTarget},
        {"installer", kOriginInstaller},
        {"bundle", kOriginBundle},
        {"root", kOriginRoot},
    });
    return SetKeywordAttribute(origin_, value, origins,
                               "Unrecognized origin \"%s\". {ContactTechSupport} (OpenArchive::SetOrigin)",
                               MessageForm::Localized);
}

Result OpenArchive::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result OpenArchive::SetChannel(const char* value)
{
    return SetNumberAttribute(channel_, value);
}

Result OpenArchive::SetView(const char* value)
{
    return SetTextAttribute(view_, value);
}

Result OpenArchive::SetOptional(const char* value)
{
    return SetFlagAttribute(optional_, value);
}

Result OpenArchive::SetSignature(const char* value)
{
    hasSignature_ = true;
    std::string text;
    SetTextAttribute(text, value);
    const std::string part2 = GetField(text, '/', 1);
    hasKey_ = !part2.empty();
    if (hasKey_) {
        keyPart1_ = HexToBytes(GetField(text, '/', 0));
        keyPart2_ = HexToBytes(part2);
        signatureText_ = GetField(text, '/', 2);
    }
    return Result::Ok();
}

std::vector<uint8_t> OpenArchive::HexToBytes(std::string_view text)
{
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    return bytes;
}

Result& OpenArchive::Validate(Result& result)
{
    if (path_.empty())
        return result = Result::Error(Localize("Path left unspecified. {ContactTechSupport} (OpenArchive::Validate)"));
    if (channel_ != 0 && channel_ != 1)
        return result = Result::Error(Localize("Invalid channel %d. {ContactTechSupport} (OpenArchive::Validate)", channel_));
    return result = Result::Ok();
}

namespace {

// What the user can act on when the strong signature fails: a patch not signed at all, one that carries
// only the weak signature, or one signed otherwise than this program trusts. A maker's texts that
// translate only the damaged file's sentence keep it.
Result SignatureRefusal(bool strongBlock, const std::string& native, bool weaklySigned)
{
    const char* key = strongBlock ? "Archive%sSignatureDoesNotVerify"
                      : weaklySigned ? "Archive%sHasNoStrongSignature"
                                     : "Archive%sIsNotSigned";
    if (HasOnlyOlderKey(key, "File%sIsCorrupt"))
        return Result::Error(Localize("{File%sIsCorrupt} {TryDownloadingAgain}", native.c_str()));
    const char* english =
        strongBlock ? "The signature of the archive %s does not verify against this updater's keys: it was signed "
                      "with other keys or another text, or the file was changed after signing."
        : weaklySigned ? "The archive %s has no strong signature, only the weak one: this updater installs only "
                         "archives that carry a strong signature made with its keys."
                       : "The archive %s is not signed: this updater installs only archives signed with its keys.";
    return Result::Error(Localize(KeyOrDefault(key, english).c_str(), native.c_str()));
}

// The verdict of a strong check: SUCCESS, the refusal, or with --weaksignaturecheck the refusal as a
// WARNING. A file changed since a part of it was first read is damaged whatever the check says: what
// was read before the check is not what the check read, and no weak check passes over that.
Result StrongCheckVerdict(bool strong, bool weaklySigned, const Tarnvale::KFileHostDigest& host, bool strongBlock,
                          const std::string& resolved, const std::string& native)
{
    if (Result unchanged = CheckedArchivesUnchanged(); unchanged.IsError())
        return unchanged;
    if (host.taken)
        KnowPatchIdentity(resolved, host.sha1);
    if (strong)
        return Result::Ok();
    const Result refusal = SignatureRefusal(strongBlock, native, weaklySigned);
    return GetOption("weaksignaturecheck").empty() ? refusal : Result::Warning(refusal.message);
}

void LogStrongVerdict(bool strong, const std::string& native)
{
    InstallLog::Get().Log(FormatString("Strong signature of %s: %s.", native.c_str(), strong ? "verified" : "not verified"));
}

// The verdict of both checks of an archive whose element gives a key: only the strong check accepts
// it. Both are logged, the weak one with its level.
Result BothChecksVerdict(bool strong, int32_t weakLevel, const Tarnvale::KFileHostDigest& host, bool strongBlock,
                         const std::string& resolved, const std::string& native)
{
    InstallLog::Get().Log(FormatString("Weak signature of %s: %s (level %d).", native.c_str(),
                                       weakLevel == 5 ? "verified" : "not verified", weakLevel));
    LogStrongVerdict(strong, native);
    return StrongCheckVerdict(strong, weakLevel > 1, host, strongBlock, resolved, native);
}

// Both checks of an archive running beside the install; the archive's element has pushed the archive,
// and the install takes the verdict before it commits anything read from it.
class SignatureVerdict final : public PendingVerdict {
public:
    SignatureVerdict(Tarnvale::KFileSignatureCheck* check, bool strongBlock, std::string resolved, std::string native)
        : check_(check), strongBlock_(strongBlock), resolved_(std::move(resolved)), native_(std::move(native))
    {
    }
    ~SignatureVerdict() override { Tarnvale::KFileAbandonAuthenticateArchive(check_); }

    bool Ready() const override { return Tarnvale::KFileSignatureCheckEnded(check_); }
    Result Take() override
    {
        int32_t weakLevel = 0;
        int32_t level = 0;
        Tarnvale::KFileHostDigest host;
        const bool strong = Tarnvale::KFileEndAuthenticateArchive(check_, &weakLevel, &level, &host);
        check_ = nullptr;
        return BothChecksVerdict(strong, weakLevel, host, strongBlock_, resolved_, native_);
    }

private:
    Tarnvale::KFileSignatureCheck* check_;
    const bool strongBlock_;
    const std::string resolved_;
    const std::string native_;
};

} // namespace

bool OpenArchive::CheckSignature(Result& verdict, ArchiveHandle archive, const std::string& resolved,
                                 const std::string& native) const
{
    verdict = Result::Ok();
    if (!hasSignature_)
        return true;
    // The weak signature (512-bit RSA over MD5) can be forged: an element that gives a key accepts the
    // archive only when the strong signature verifies, and the weak check is then only logged. Without
    // a key the weak check decides, and the strong one with the built-in key decides whenever the weak
    // one fails, whatever level it reported. With a key both checks run, from one read of the archive,
    // which also takes the identity a commit journal records of the archive.
    const char* text = signatureText_.empty() ? nullptr : signatureText_.c_str();
    const auto modulusLength = static_cast<uint32_t>(keyPart1_.size());
    const auto exponentLength = static_cast<uint32_t>(keyPart2_.size());
    Tarnvale::KFileHostDigest host;
    int32_t level = 0;
    if (hasKey_) {
        // The patch archive was checked at start-up with the build's key and text, and is read through
        // the checked unit that check read: the same check of it takes that verdict.
        if (const MakersSignatureVerdict* taken =
                FindMakersSignatureVerdict(resolved, keyPart1_, keyPart2_, signatureText_)) {
            LogStrongVerdict(taken->verified, native);
            verdict = StrongCheckVerdict(taken->verified, false, taken->host, taken->strongBlock, resolved, native);
            return !verdict.IsError();
        }
        // An archive with a strong signature block is checked beside the install, which reads the
        // archive meanwhile through the same checked unit and commits nothing before the verdict. One
        // without the block cannot pass, and one a step may do without must not be read when it
        // fails: those are checked first.
        const bool strongBlock = Tarnvale::KFileArchiveHasStrongSignature(archive);
        Tarnvale::KFileSignatureCheck* check =
            !strongBlock || InstallerState::Get().IsNonfatal()
                ? nullptr
                : Tarnvale::KFileBeginAuthenticateArchiveBoth(archive, keyPart1_.data(), modulusLength,
                                                              keyPart2_.data(), exponentLength, text, true);
        if (check != nullptr) {
            AddPendingVerdict(std::make_unique<SignatureVerdict>(check, strongBlock, resolved, native));
            return true;
        }
        int32_t weakLevel = 0;
        const bool strong = Tarnvale::KFileAuthenticateArchiveBoth(archive, &weakLevel, &level, keyPart1_.data(),
                                                                   modulusLength, keyPart2_.data(), exponentLength,
                                                                   text, &host);
        verdict = BothChecksVerdict(strong, weakLevel, host, strongBlock, resolved, native);
        return !verdict.IsError();
    }
    if (Tarnvale::KFileAuthenticateArchiveCrypto(archive, &level))
        return true;
    const bool strong = Tarnvale::KFileAuthenticateArchiveEx(archive, &level, keyPart1_.data(), modulusLength,
                                                             keyPart2_.data(), exponentLength, text, &host);
    verdict = StrongCheckVerdict(strong, false, host, !strong && Tarnvale::KFileArchiveHasStrongSignature(archive),
                                 resolved, native);
    return !verdict.IsError();
}

Result& OpenArchive::Execute(Result& result)
{
    InstallerState& state = InstallerState::Get();
    std::string root;
    switch (origin_) {
    case kOriginSource: root = state.roots[InstallerState::kRootSource]; break;
    case kOriginTarget: root = state.roots[InstallerState::kRootTarget]; break;
    case kOriginInstaller:
    case kOriginBundle: root = Shell().GetBootstrapPath(); break;
    default: break;
    }
    const std::string resolved = ConflictManager::Get().GetPathBeforePass(static_cast<int>(state.pass), root + path_);
    const std::string native = ToNativePath(resolved);

    // Whatever fails, the channel gets an entry: its end tag must pop this element's, not the
    // enclosing archive, and a null entry is never read.
    ArchiveHandle archive = nullptr;
    ++state.sequence;
    // A signed archive is read through its path's checked unit, which the patch archive's start-up open
    // made: what was read before the check, and what is read after it, is what the check read.
    const uint32_t flags = hasSignature_ ? static_cast<uint32_t>(Tarnvale::kOpenArchiveCheckedReads) : 0u;
    if (!Tarnvale::KFileOpenArchive(resolved.c_str(), static_cast<int32_t>(state.sequence), flags, &archive)) {
        const int code = LastErrorCode();
        state.PushArchive(static_cast<uint32_t>(channel_), nullptr);
        // An optional archive may be missing; one that is there but held by another program would be
        // passed over for older data.
        if (code == Tarnvale::KFILE_ERROR_SHARING_VIOLATION)
            return result = Result::Error(FileInUse(native) + " (OpenArchive::Execute)");
        if (code == Tarnvale::KFILE_ERROR_FILE_INVALID)
            return result = ChangedArchiveError(native);
        if (optional_)
            return result = Result::Ok();
        if (code == 2)
            return result = Result::Error(Localize("{File%sNotFound} {ContactTechSupport} (OpenArchive::Execute)", native.c_str()));
        if (code == 131)
            return result = Result::Error(Localize("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (OpenArchive::Execute)",
                                                   131, native.c_str(), GetPathRoot(root).c_str()));
        return result = Result::Error(
                   Localize("{Error%dOpening%s} {ContactTechSupport} (OpenArchive::Execute)", code, native.c_str()));
    }

    if (!CheckSignature(result, archive, resolved, native)) {
        Tarnvale::KFileCloseArchive(archive);
        state.PushArchive(static_cast<uint32_t>(channel_), nullptr);
        return result;
    }

    if (!view_.empty()) {
        ArchiveHandle view = nullptr;
        ++state.sequence;
        const bool opened = Tarnvale::KFileOpenArchiveView(archive, view_.c_str(), static_cast<int32_t>(state.sequence), &view);
        const int code = LastErrorCode();
        // The view keeps the archive in use; the archive's own handle is not needed any more.
        Tarnvale::KFileCloseArchive(archive);
        archive = opened ? view : nullptr;
        if (!opened) {
            state.PushArchive(static_cast<uint32_t>(channel_), nullptr);
            return result = Result::Error(Localize(
                       "{Error%dOpening%s} {ContactTechSupport} (OpenArchive::Execute/KFileOpenArchiveView)", code,
                       native.c_str()));
        }
    }
    state.PushArchive(static_cast<uint32_t>(channel_), archive);
    return result;
}
