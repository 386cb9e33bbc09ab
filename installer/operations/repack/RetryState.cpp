// RetryState.cpp - the retry rule and the reopening of the open archives.
#include "operations/repack/RetryState.h"

#include "engine/InstallLog.h"
#include "engine/InstallerEngine.h"
#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"

#include "packages/iounit/IOAlignUnit.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/KFile.h"
#include "system/time/Time.h"

namespace {

// Decides whether a failed operation is tried again and swaps the open archives between normal and
// unbuffered file access. The caller's RetryState carries the count from one failure to the next:
// the first retry changes nothing, the second reopens every open archive unbuffered and starts the
// clock, and later ones go on until time or tries run out. FinishRetries belongs after the last
// attempt, to return the archives to normal mode.
constexpr int32_t kLastTry = 50;
constexpr uint32_t kRetrySeconds = 60;
constexpr uint32_t kNormalMode = 0x205;
constexpr uint32_t kUnbufferedMode = 0x245;

Tarnvale::IOUnit* ReopenUnit(const char* name, ReopenMode mode)
{
    if (mode == ReopenMode::Normal)
        return Tarnvale::IOFileUnit::Create(name, kNormalMode);
    // Unbuffered files generally need aligned offsets and lengths, so the file is wrapped in a
    // unit that does the aligning.
    Tarnvale::IOUnit* file = Tarnvale::IOFileUnit::Create(name, kUnbufferedMode);
    if (file == nullptr)
        return nullptr;
    return Tarnvale::IOAlignUnit::Create(0, 0x20000, 1, true, true, 0x10000, file);
}

} // namespace

bool ShouldRetryAfterError(RetryState& state, const Result& last)
{
    ++state.tries;
    if (state.tries == 1)
        return true;
    // Tested before the clock, so the fiftieth failure ends the retries even within the time
    // limit.
    if (state.tries == kLastTry || InstallerEngine::Get().IsCanceled())
        return false;
    if (state.tries == 2) {
        if (!ReopenArchives(ReopenMode::Unbuffered))
            return false;
        InstallLog::Get().Log(FormatString("Error encountered. Retrying: %s", last.message.c_str()));
        state.secondTrySeconds = Tarnvale::Time::GetTickSeconds();
        return true;
    }
    // Measured from the second failure: a failure 60 seconds later is still retried, one at 61 is
    // not.
    return Tarnvale::Time::GetTickSeconds() - state.secondTrySeconds <= kRetrySeconds;
}

bool ReopenArchives(ReopenMode mode)
{
    bool all = true;
    for (std::vector<InstallerState::ArchiveEntry>& stack : InstallerState::Get().archiveStacks) {
        for (InstallerState::ArchiveEntry& entry : stack) {
            if (entry.archive == nullptr)
                continue;
            int32_t priority = 0;
            char name[260];
            // Name and priority are read before the close, since the handle is needed to get them;
            // an archive that cannot supply both stays open as it is.
            if (!Tarnvale::KFileGetArchivePriority(entry.archive, &priority) ||
                !Tarnvale::KFileGetArchiveName(entry.archive, name, sizeof name))
                continue;
            // A view's name is that of its archive: what is reopened is the whole archive, not the view.
            Tarnvale::KFileCloseArchive(entry.archive);
            // Cleared at once so that no closed handle stays in the stack if reopening fails;
            // later passes skip such an entry.
            entry.archive = nullptr;
            Tarnvale::IOUnit* unit = ReopenUnit(name, mode);
            if (unit == nullptr) {
                all = false;
                continue;
            }
            if (!Tarnvale::KFileOpenArchiveOnUnit(unit, name, priority, 0, &entry.archive)) {
                entry.archive = nullptr;
                all = false;
            }
            Tarnvale::IOUnit::Release(unit);
        }
    }
    return all;
}

void FinishRetries(const RetryState& state)
{
    // A single try never reopened anything, so there is nothing to restore.
    if (state.tries > 1)
        ReopenArchives(ReopenMode::Normal);
}
