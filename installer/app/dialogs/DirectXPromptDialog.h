// DirectXPromptDialog.h - the DirectX check before an install that needs a minimum runtime: the
// installed version asked of the redistributable's setup library, the prompt (install now, go on
// without, cancel), the disk-space check, the licence and the setup.
//
// The decisions are portable and run over two interfaces, the setup library and the prompt; Windows
// serves them with "dsetup.dll" loaded from the redistributable folder and dialog 102
// (DirectXPromptDialog_Win32.cpp). POSIX keeps the shell services' stand-in answer.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

// The three exports of the setup library in the redistributable folder; each call loads the library
// and frees it again.
class DirectXSetupLibrary {
public:
    virtual ~DirectXSetupLibrary() = default;
    // The export's result; without the library or its export, version and revision 0x7FFFFFFF and 1.
    virtual int GetVersion(std::string_view folder, uint32_t& version, uint32_t& revision) = 0;
    // The licence shown over the parent: 6 when accepted; 0 without the export.
    virtual int ShowLicence(std::string_view folder, void* parent) = 0;
    // The setup: 0 done, 1 done and a restart is needed, negative on failure (-9 without the export).
    virtual int Setup(std::string_view folder, void* parent, uint32_t flags) = 0;
};

// The texts of the prompt, filled before each showing.
struct DirectXPromptTexts {
    std::string yes;
    std::string no;
    std::string cancel;
    std::string message;
};

// The prompt's answers: Yes (also the close box), No but continue, Cancel the install.
enum class DirectXAnswer { Install = 0, Continue = 1, Cancel = 2 };

class DirectXPrompt {
public:
    virtual ~DirectXPrompt() = default;
    // Shows the prompt modally over the parent; any value other than 1 and 2 counts as Install.
    virtual int Show(const DirectXPromptTexts& texts, void* parent) = 0;
};

// The components the setup installs: the DirectX core with the display and sound drivers.
inline constexpr uint32_t kDirectXSetupFlags = 0x10018;
// The space the setup needs on the Windows folder's volume: 75 MiB.
inline constexpr uint64_t kDirectXDiskSpaceNeeded = 78643200;

// The folder "DirectX\" beside the installer when it holds "DirectX.cab", else that folder on a disc
// holding it, else empty.
std::string FindDirectXRedistributable();

// Whether the installed runtime is new enough: a higher version, or the same with a revision at least
// the minimum (unsigned comparisons).
bool IsDirectXVersionSufficient(uint32_t version, uint32_t revision, uint32_t minimumVersion,
                                uint32_t minimumRevision);

class DirectXPromptDialog {
public:
    // The texts of the last showing.
    static DirectXPromptTexts& Texts();
    // The whole check over the given library and prompt; restart is set only when the setup asks.
    static Result Run(DirectXSetupLibrary& library, DirectXPrompt& prompt, void* parent, uint32_t minimumVersion,
                      uint32_t minimumRevision, std::string_view versionText, bool& restart);
    // Windows: the same over "dsetup.dll" and dialog 102 of the instance's resources.
    static Result Run(void* instance, void* parent, uint32_t minimumVersion, uint32_t minimumRevision,
                      std::string_view versionText, bool& restart);
};
