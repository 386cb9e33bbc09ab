// GameLock.h - one installer at a time on one game: a lock file in the install folder, beside the
// commit journal, taken before a recovery reads the journal and before the first working file is
// made, and held until the install is over or the program ends. A second installer on the game,
// under any temporary folder or user, is refused and touches nothing of it; a lock file that a killed
// installer left behind stops nobody (LockFile.h).
#pragma once

#include "engine/base/Result.h"

#include <string>

constexpr const char* kGameLockName = "EbhInstall.lock";

// The lock file of an install folder; empty when the folder does not exist (there is no game to
// guard, and nothing is made outside it).
std::string GameLockPathFor(const std::string& folder);
// Takes the install folder's lock unless this process holds it already; SUCCESS when held. An ERROR
// that says so when another installer holds it, and one that names the lock file when it cannot be
// used.
Result TakeGameLock(const std::string& folder);
// Gives up every game lock of this process and removes their files (when the install is over, and at
// shutdown).
void ReleaseGameLocks();
