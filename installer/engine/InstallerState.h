// InstallerState.h - the working state that the operations of one phase hand to each other: open
// archives per channel, the repack target, the disc, the location roots, the pass, the nonfatal depth,
// the bytes written and the uninstall lines.
//
// One global object, without a lock: one thread at a time uses it (the UI thread in the early phases,
// the install worker in the others). The operations read and write most fields directly.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnvale {
struct KFileArchiveHandle;
}
class RepackTarget;

class InstallerState {
public:
    struct ArchiveEntry {
        Tarnvale::KFileArchiveHandle* archive;
        uint32_t sequence;
    };
    // The disc that the current source lives on; all empty when none.
    struct DiscInfo {
        std::string name;
        std::string volumeLabel;
        std::string checkFilePath;
    };
    enum Root : uint32_t {
        kRootInstall = 0,
        kRootUninstall = 1,
        kRootSource = 2,
        kRootBase = 3,
        kRootTarget = 4,
        kRootCount = 5,
    };
    static constexpr uint32_t kFirstSequence = 6000;
    static constexpr uint32_t kFlagDesktopShortcut = 1;

    InstallerState() = default;
    ~InstallerState() { Reset(); }
    InstallerState(const InstallerState&) = delete;
    InstallerState& operator=(const InstallerState&) = delete;

    static InstallerState& Get();

    // Channel 0 or 1 (any other value reads channel 1).
    const std::vector<ArchiveEntry>& GetArchiveStack(uint32_t channel) const { return archiveStacks[channel != 0]; }
    // Appends the handle with the current sequence number; the counter is not changed (the operation
    // that opens an archive increments it first and opens with the new value as the priority).
    void PushArchive(uint32_t channel, Tarnvale::KFileArchiveHandle* archive);
    // Closes the archive opened last on either channel; a tie in sequence goes to channel 0. The entry
    // is dropped also when the close fails.
    Result& PopArchive(Result& result);

    void SetRepackTarget(RepackTarget* target) { repackTarget = target; }
    RepackTarget* GetRepackTarget() const { return repackTarget; }
    // Releases the current target and forgets it. Without one (its repack_into failed inside a nonfatal
    // section) there is nothing to finish: SUCCESS.
    Result& ReleaseRepackTarget(Result& result);

    void SetDiscInfo(const DiscInfo& disc) { discInfo = disc; }
    const DiscInfo& GetDiscInfo() const { return discInfo; }
    void ClearDiscInfo() { discInfo = DiscInfo(); }

    void BeginNonfatal() { ++nonfatalDepth; }
    void EndNonfatal() { --nonfatalDepth; }
    bool IsNonfatal() const { return nonfatalDepth != 0; }

    // End of every phase: closes every archive, releases the repack target (their results are not
    // reported), empties the disc and roots 2 to 4, and returns the sequence to 6000 and the pass to 0.
    void CloseAll();
    // Start of every install: CloseAll, then empties roots 0 and 1 and the uninstall lines, sets flags
    // to 1 and the nonfatal depth and bytes written to 0. The Games Explorer text stays.
    void Reset();

    std::vector<ArchiveEntry> archiveStacks[2];
    RepackTarget* repackTarget = nullptr;
    DiscInfo discInfo;
    std::string roots[kRootCount];
    uint32_t flags = kFlagDesktopShortcut;
    uint32_t sequence = kFirstSequence;
    int32_t nonfatalDepth = 0;
    uint32_t pass = 0;
    // Bytes written by the repack targets; the commit's retry limit grows with it.
    uint64_t bytesWritten = 0;
    std::vector<std::string> uninstallLines;
    std::string gamesExplorerText;
};
