// RegisterInGamesExplorer.cpp - the Games Explorer registration and its uninstall line.
#include "operations/shell/RegisterInGamesExplorer.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/Guid.h"
#include "engine/services/ShellServices.h"

#include "system/file/File.h"
#include "system/string/String.h"

#include <cstring>

// Registers the game with the Games Explorer and records how to undo it. SetGuid puts the GUID
// text into the shared InstallerState, where Validate and Postflight both read it and parse it on
// their own. Validate adds the uninstall line before anything is registered, Execute does nothing,
// and Postflight does the registration and then clears the task folders.
Result& RegisterInGamesExplorer::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                        const char* const* attributes)
{
    static const AttributeParser<RegisterInGamesExplorer> table{
        {"guid", &RegisterInGamesExplorer::SetGuid},
        {"executable", &RegisterInGamesExplorer::SetExecutable},
    };
    return CreateAndParse<RegisterInGamesExplorer>(result, operation, attributes, table);
}

Result RegisterInGamesExplorer::SetGuid(const char* value)
{
    return SetTextAttribute(InstallerState::Get().gamesExplorerText, value);
}

Result RegisterInGamesExplorer::SetExecutable(const char* value)
{
    return SetTextAttribute(executable_, value);
}

Result& RegisterInGamesExplorer::Validate(Result& result)
{
    const std::string& text = InstallerState::Get().gamesExplorerText;
    Guid guid;
    // The GUID goes into the line unescaped: only a text that parses (hex digits and dashes) may.
    if (Shell().IsWindowsVistaOrLater() && UuidFromString(text, guid))
        InstallerState::Get().uninstallLines.push_back("<unregister_game_explorer guid=\"" + text + "\" />");
    // A GUID that does not parse passes here; Postflight gives the warning for it.
    return result = Result::Ok();
}

Result& RegisterInGamesExplorer::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& RegisterInGamesExplorer::Postflight(Result& result)
{
    if (!Shell().IsWindowsVistaOrLater())
        return result = Result::Ok();
    const InstallerState& state = InstallerState::Get();
    const std::string& text = state.gamesExplorerText;
    // The text also names the folders deleted below: one that does not parse registers and deletes
    // nothing.
    Guid guid;
    const std::string& installFolder = state.roots[InstallerState::kRootInstall];
    // The 2 is room for a separator and the terminating null: a folder of 10 characters and a name
    // of 8 give 20.
    std::string executable(installFolder.size() + executable_.size() + 2, '\0');
    Tarnvale::String::JoinPath(executable.data(), static_cast<uint32_t>(executable.size()), installFolder.c_str(),
                               executable_.c_str());
    // Cuts the string at the null, or the unused rest of the buffer would count as part of the
    // path.
    executable.resize(std::strlen(executable.c_str()));
    // The order matters: parsing fills guid for the two calls, and the update is tried only when
    // adding fails, a negative return being failure. Leaving here on failure also keeps the old
    // task folders.
    if (!UuidFromString(text, guid) ||
        (Shell().GamesExplorerAddGame(installFolder, executable, guid) < 0 && Shell().GamesExplorerUpdateGame(guid) < 0))
        return result = Result::Warning(Localize("{UnableToAdd%sToGamesExplorer}",
                                                 InstallerProductData::Get().Substitute("{DisplayProductName}").c_str()));
    // The task elements that follow write the game's tasks anew.
    for (bool allUsers : {false, true}) {
        // One round for the current user's folder and one for that of all users; a folder that
        // GetGameFolder does not find is passed over.
        std::string folder;
        if (GetGameFolder(allUsers, text, folder))
            Tarnvale::File::RemoveDirectoryTree(folder.c_str(), false);
    }
    return result = Result::Ok();
}
