// GameLock.cpp - the game locks this process holds, one for each folder it installed into.
#include "engine/conflict/GameLock.h"

#include "engine/files/InstallerPaths.h"
#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/file/LockFile.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Keeps the lock files of the whole process in one shared list. TakeGameLock gets the path from
// GameLockPathFor, looks for it among the locks already held and only then tries to take a new
// one; a taken lock joins the list, and a failed try becomes an error saying what stands in the
// way. Search and insertion happen under one mutex, so two threads asking for the same folder
// cannot both try to take it. ReleaseGameLocks empties the list under the same mutex.
struct HeldLocks {
    std::mutex lock;
    std::vector<std::unique_ptr<Tarnvale::LockFile>> files;
};

HeldLocks& Held()
{
    // Allocated and not deleted, so no static destructor runs: a call made late in the program's
    // exit still finds a valid mutex and list.
    static HeldLocks& held = *new HeldLocks;
    return held;
}

} // namespace

std::string GameLockPathFor(const std::string& folder)
{
    if (folder.empty() || Tarnvale::File::GetKind(folder.c_str()) != Tarnvale::kFileKindDirectory)
        return {};
    return WithTrailingSeparator(folder, '\\') + kGameLockName;
}

Result TakeGameLock(const std::string& folder)
{
    const std::string path = GameLockPathFor(folder);
    // Success here means that there was nothing to lock, not that a lock is held. A caller that
    // makes the folder afterwards has to ask again to be guarded.
    if (path.empty())
        return Result::Ok();
    HeldLocks& held = Held();
    const std::lock_guard<std::mutex> guard(held.lock);
    // Locks are not counted: a second request for a held folder adds nothing, and one release ends
    // them all.
    for (const auto& file : held.files)
        if (file->Holds(path.c_str()))
            return Result::Ok();
    // Owned locally until it is taken. On the other outcomes it is destroyed on return, so the
    // list holds only locks that were obtained.
    auto file = std::make_unique<Tarnvale::LockFile>();
    switch (file->Take(path.c_str())) {
    case Tarnvale::LockTaken::kTaken:
        held.files.push_back(std::move(file));
        return Result::Ok();
    case Tarnvale::LockTaken::kHeldByAnother:
        return Result::Error(Localize((KeyOrDefault("AnotherInstallerIsUpdatingTheGameIn%s",
                                                    "Another installer is updating the game in %s. Start this one "
                                                    "again when it has finished.") +
                                       " (TakeGameLock)")
                                          .c_str(),
                                      StripTrailingChar(ToNativePath(folder), '\\').c_str()));
    case Tarnvale::LockTaken::kDenied:
        // A lock file that is there but may not be written is another user's: it is the cause, not
        // its folder.
        if (Tarnvale::File::GetKind(path.c_str()) != Tarnvale::kFileKindNone)
            return Result::Error(Localize((KeyOrDefault("GameLockFile%sCannotBeWritten",
                                                        "The game's lock file %s cannot be written by this user: "
                                                        "another user's installer made it and is updating the "
                                                        "game, or was stopped. Update the game as that user, or "
                                                        "delete the file when no installer is running.") +
                                           " (TakeGameLock)")
                                              .c_str(),
                                          ToNativePath(path).c_str()));
        // Nothing stands at the path, so it was making the file that was denied, and the folder is
        // named instead. That sentence already ends in a blank, so the tag follows it directly.
        return Result::Error(FolderCannotBeWritten(folder) + "(TakeGameLock)");
    case Tarnvale::LockTaken::kUnusable:
        break;
    }
    return Result::Error(Localize((KeyOrDefault("GameIn%sLockFile%sCannotBeUsed",
                                                "The installer cannot make sure that no other installer is "
                                                "updating the game in %s: its lock file %s cannot be used (it is "
                                                "not a plain file of this user's, or cannot be locked). When no "
                                                "installer is running, delete that file and start again.") +
                                   " (TakeGameLock)")
                                      .c_str(),
                                  StripTrailingChar(ToNativePath(folder), '\\').c_str(), ToNativePath(path).c_str()));
}

void ReleaseGameLocks()
{
    HeldLocks& held = Held();
    const std::lock_guard<std::mutex> guard(held.lock);
    held.files.clear();
}
