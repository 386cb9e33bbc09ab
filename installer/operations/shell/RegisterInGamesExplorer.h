// RegisterInGamesExplorer.h - register_games_explorer: registers the game with the Games Explorer
// after the install (from Vista on), clears its old task folders for the task elements that follow,
// and records the unregistration in the uninstall data. The GUID lives in the installer state, where
// the task elements parsed after this one take it from.
#pragma once

#include "engine/base/FileOperation.h"

#include <string>

class RegisterInGamesExplorer : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // From Vista on, and only for a GUID that parses, adds the unregister line.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
    // Registers (or updates) the game and removes its old task folders; a failure, or a GUID that
    // does not parse, is a WARNING and changes nothing.
    Result& Postflight(Result& result) override;

    Result SetGuid(const char* value);
    Result SetExecutable(const char* value);

private:
    std::string executable_;
};
