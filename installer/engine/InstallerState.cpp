// InstallerState.cpp - the archive stack discipline and what every phase end and install start clear.
#include "engine/InstallerState.h"

#include "engine/base/MessageFormatting.h"
#include "engine/RepackTarget.h"

#include "packages/ruzak/KFile.h"

// Keeps the state that install operations share in one object, built on first use. Archives are
// pushed with the current sequence and popped highest first across both channels; CloseAll drains
// them at a phase end, and Reset adds what lasts a whole install.
InstallerState& InstallerState::Get()
{
    static InstallerState state;
    return state;
}

void InstallerState::PushArchive(uint32_t channel, Tarnvale::KFileArchiveHandle* archive)
{
    archiveStacks[channel != 0].push_back({archive, sequence});
}

Result& InstallerState::PopArchive(Result& result)
{
    std::vector<ArchiveEntry>* stack = nullptr;
    uint32_t highest = 0;
    // Each stack offers only its top entry: with 6002 on channel 0 and 6003 on channel 1, channel
    // 1 is popped.
    for (std::vector<ArchiveEntry>& channel : archiveStacks) {
        if (!channel.empty() && (stack == nullptr || channel.back().sequence > highest)) {
            stack = &channel;
            highest = channel.back().sequence;
        }
    }
    if (stack == nullptr)
        return result = Result::Error("Archive stack is unbalanced. (InstallerState::PopArchive)");

    Tarnvale::KFileArchiveHandle* archive = stack->back().archive;
    // Dropped before the close, so a failed close still shortens the stack, which the counted loop
    // in CloseAll relies on.
    stack->pop_back();
    if (archive == nullptr)
        return result = Result::Ok();
    // Read while the handle is still open, because the error text below needs the name after the
    // close was tried.
    const std::string name = GetArchiveName(archive);
    if (Tarnvale::KFileCloseArchive(archive))
        return result = Result::Ok();
    return result = Result::Error(Localize("{Error%dClosing%s} {ContactTechSupport} (InstallerState::PopArchive)",
                                           static_cast<int>(Tarnvale::KFileGetLastError()), name.c_str()));
}

Result& InstallerState::ReleaseRepackTarget(Result& result)
{
    RepackTarget* target = repackTarget;
    if (target == nullptr)
        return result = Result::Ok();
    // Forgotten before the release, so a failing release leaves no pointer behind to be released
    // again.
    repackTarget = nullptr;
    return target->ReleaseTarget(result);
}

void InstallerState::CloseAll()
{
    Result ignored;
    for (size_t n = archiveStacks[0].size() + archiveStacks[1].size(); n > 0; --n)
        PopArchive(ignored);
    if (repackTarget != nullptr)
        ReleaseRepackTarget(ignored);
    ClearDiscInfo();
    // Starts at root 2, so the install and uninstall folders outlast each phase.
    for (uint32_t root = kRootSource; root < kRootCount; ++root)
        roots[root].clear();
    sequence = kFirstSequence;
    pass = 0;
}

void InstallerState::Reset()
{
    CloseAll();
    roots[kRootInstall].clear();
    roots[kRootUninstall].clear();
    flags = kFlagDesktopShortcut;
    uninstallLines.clear();
    nonfatalDepth = 0;
    bytesWritten = 0;
}
