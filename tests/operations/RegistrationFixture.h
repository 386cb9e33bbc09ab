// A fixture for the operations that register the installed game: the whole road of an install on
// drive C: (the game folder C:\Game\ as install and target root, its uninstaller folder
// C:\Game\Uninstall\), the registry in the test's hive files, the Games Explorer task trees under
// C:\Tasks\, and localized texts that show each key's arguments.
#pragma once

#include "RepackFixture.h"

#include "engine/services/RegistryStore.h"

#include "operations/ProgressMessage.h"

#include "support/ShellLinkReader.h"

namespace OperationsTest {

class RegistrationFixture : public RepackFixture {
protected:
    void SetUp() override
    {
        RepackFixture::SetUp();
        SetOperationFactory(OperationClass::ProgressMessage, &ProgressMessage::Create);
        InstallerState::Get().roots[InstallerState::kRootUninstall] = "C:\\Game\\Uninstall\\";
        ScriptedShellServices::Settings& settings = shell_->GetSettings();
        settings.userGameTasksFolder = "C:\\Tasks\\User";
        settings.allUsersGameTasksFolder = "C:\\Tasks\\All";
        InstallerProductData::Get().SetSymbol("DisplayProductName", "Emberholt");
        InstallerLocalization& texts = InstallerLocalization::Get();
        const std::pair<const char*, const char*> kTexts[] = {
            {"CouldntCreateRegistryKey%s%s", "No value %s/%s."},
            {"ErrorRemovingRegistryKey%s%s", "Value %s/%s stays."},
            {"Win32_CouldNotCreateAddRemoveProgramsEntry%s", "No entry for %s."},
            {"CreatedShortcut%s", "Made %s."},
            {"CouldntCreateShortcut%s", "No shortcut %s."},
            {"UnableToAdd%sToGamesExplorer", "Cannot add %s."},
            {"Folder%sNotFound", "No folder %s."},
            {"ErrorInstallingDirectX", "DirectX failed."},
            {"ConflictWarning", "Warning"},
            {"Install", "Install"},
            {"Cancel", "Cancel"},
        };
        for (const auto& [key, text] : kTexts)
            texts.SetSymbol(key, text);
    }

    // Another install in the same test: no results, uninstall lines or planned files of the last.
    void Fresh()
    {
        collected_.clear();
        InstallerState::Get().uninstallLines.clear();
        ConflictManager::Get().Reset();
    }
    // The script's elements inside one pass with the game folder as target.
    static std::string InGame(const std::string& elements)
    {
        return "<multipass_install><pass/><target location=\"user\">" + elements + "</target></multipass_install>";
    }
    // The text that stopped the load of the element (in a fresh install); "<loaded>" when none did.
    std::string LoadError(const std::string& element)
    {
        Fresh();
        if (Load(InGame(element)) || collected_.empty())
            return "<loaded>";
        return collected_.back().message;
    }
    // The hives as a fresh store reads them from their files.
    RegistryStore Hives() const { return RegistryStore(Host("registry")); }
    std::string HiveFile(const char* hive) const { return TarnvaleTest::ReadHostFile(Host("registry/" + std::string(hive) + ".hive")); }
    // The link file at the host path, read by the test's reader.
    TarnvaleTest::ReadLink Link(const std::string& relative) const
    {
        return TarnvaleTest::ShellLinkReader::Read(TarnvaleTest::ReadHostFile(Host(relative)));
    }
    static std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
};

} // namespace OperationsTest
