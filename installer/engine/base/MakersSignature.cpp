// MakersSignature.cpp - the checks of archives against the build's own key and text, by path.
#include "engine/base/MakersSignature.h"

#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/signature/SignatureKeys.h"

#include <map>

namespace {

struct Check {
    Tarnvale::KFileSignatureCheck* running = nullptr; // until its verdict is taken
    bool strongBlock = false;
    bool taken = false;
    MakersSignatureVerdict verdict;
    ~Check() { Tarnvale::KFileAbandonAuthenticateArchive(running); }
};

// Touched by the UI thread during start-up and the engine's early steps, and by the install worker
// only once start-up's checks have their verdicts.
std::map<std::string, Check>& Checks()
{
    static std::map<std::string, Check>& checks = *new std::map<std::string, Check>;
    return checks;
}

// The text the build's strong signatures bind: none when its key file names none.
const char* BuildText(const Tarnvale::Ruzak::SignatureKeys& keys)
{
    return keys.strongText.empty() ? nullptr : keys.strongText.c_str();
}

bool g_onlyWarn = false;

// Begins the check. Without keys that parse nothing verifies: it is not begun, and its verdict is a refusal.
void Begin(Check& check, ArchiveHandle archive)
{
    const Tarnvale::Ruzak::SignatureKeys* keys = Tarnvale::Ruzak::ActiveSignatureKeys();
    if (keys == nullptr)
        return;
    check.strongBlock = Tarnvale::KFileArchiveHasStrongSignature(archive);
    check.running = Tarnvale::KFileBeginAuthenticateArchiveEx(
        archive, keys->strongModulus.data(), static_cast<uint32_t>(keys->strongModulus.size()),
        keys->strongExponent.data(), static_cast<uint32_t>(keys->strongExponent.size()), BuildText(*keys), true);
}

const MakersSignatureVerdict& Take(Check& check)
{
    if (!check.taken) {
        check.taken = true;
        check.verdict.strongBlock = check.strongBlock;
        check.verdict.verified =
            Tarnvale::KFileEndAuthenticateArchive(check.running, nullptr, nullptr, &check.verdict.host);
        check.running = nullptr;
    }
    return check.verdict;
}

} // namespace

void BeginMakersSignatureCheck(ArchiveHandle archive, const std::string& path)
{
    Checks().erase(path);
    Begin(Checks()[path], archive);
}

const MakersSignatureVerdict* TakeMakersSignatureVerdict(const std::string& path)
{
    const auto found = Checks().find(path);
    return found == Checks().end() ? nullptr : &Take(found->second);
}

MakersSignatureVerdict CheckMakersSignature(ArchiveHandle archive)
{
    Check check;
    Begin(check, archive);
    return Take(check);
}

const MakersSignatureVerdict* FindMakersSignatureVerdict(const std::string& path, const std::vector<uint8_t>& modulus,
                                                         const std::vector<uint8_t>& exponent,
                                                         const std::string& text)
{
    const Tarnvale::Ruzak::SignatureKeys* keys = Tarnvale::Ruzak::ActiveSignatureKeys();
    const auto found = Checks().find(path);
    if (keys == nullptr || found == Checks().end() || !found->second.taken || modulus != keys->strongModulus ||
        exponent != keys->strongExponent || text != keys->strongText)
        return nullptr;
    return &found->second.verdict;
}

void ForgetMakersSignatureVerdicts()
{
    Checks().clear();
    g_onlyWarn = false;
}

void SetMakersSignatureOnlyWarns(bool onlyWarn)
{
    g_onlyWarn = onlyWarn;
}

Result NotSignedByTheMaker(const std::string& path, const MakersSignatureVerdict* verdict)
{
    const std::string native = ToNativePath(path);
    const char* since = verdict != nullptr && verdict->strongBlock ? ", or was damaged or changed since it was" : "";
    if (g_onlyWarn)
        return Result::Warning(FormatString("The patch file \"%s\" is not signed by the game's maker%s, and is used "
                                            "all the same as --weaksignaturecheck asks.",
                                            native.c_str(), since));
    return Result::Error(FormatString(
        "The patch file \"%s\" is not signed by the game's maker%s: it was not used, and nothing was changed.",
        native.c_str(), since));
}
