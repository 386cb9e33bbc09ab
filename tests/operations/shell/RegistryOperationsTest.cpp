// Tests of registry_key, remove_registry_key and add_remove_programs: their uninstall lines, the values
// in the hive files after the install, and their failures.
#include "operations/RegistrationFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using OperationsTest::Phase;

namespace {

// Checks registry operations by their effects: the uninstall lines collected in the installer
// state and the hive files left on the host. Tests install a small script, then open the hives
// anew or compare a hive file's whole text, which also shows that nothing else was written.
// BreakRegistry makes later writes fail, so it has to come after whatever a test still needs from
// the hives.
class RegistryOperationsTest : public OperationsTest::RegistrationFixture {
protected:
    // Makes the hive files unwritable: their folder becomes a file.
    void BreakRegistry()
    {
        // The folder has to go first, as a file can't take the name of an existing folder.
        std::filesystem::remove_all(Host("registry"));
        TarnvaleTest::WriteHostFile(Host("registry"), "not a folder");
    }
};

RegistryValue Read(RegistryStore& hives, RegistryHive hive, const char* key, const char* name)
{
    RegistryValue value;
    value.type = RegistryValue::Type::Other;
    value.data = "<none>";
    hives.Read(hive, key, name, value);
    return value;
}

} // namespace

TEST_F(RegistryOperationsTest, ValuesAreWrittenAfterTheInstallAndListedForTheUninstall)
{
    // The flags in the uninstall line name the place: 1 for user, 4 for machine, and 2 for a
    // different parent key, also in the user hive. When both dword and string are given, the later
    // attribute wins, as the Both and Last rows show. A dword of -1 is stored as 0xFFFFFFFF. Names
    // are unescaped in the hive but escaped again in the line, which is itself script text.
    const struct {
        const char* element;
        RegistryHive hive;
        const char* key;
        const char* name;
        RegistryValue::Type type;
        const char* text;
        uint32_t number;
        const char* line;
    } cases[] = {
        {"key_name=\"Game\" value_name=\"Count\" where=\"machine\" dword=\"42\"", RegistryHive::Machine,
         "Software\\Tarnvale Entertainment\\Game", "Count", RegistryValue::Type::Number, "", 42,
         "<remove_registry_key key=\"Game\" value=\"Count\" flags=\"4\" />"},
        {"key_name=\"Game\" value_name=\"Exe\" where=\"user\" target_path=\"Game.exe\"", RegistryHive::User,
         "Software\\Tarnvale Entertainment\\Game", "Exe", RegistryValue::Type::String, "C:\\Game\\Game.exe", 0,
         "<remove_registry_key key=\"Game\" value=\"Exe\" flags=\"1\" />"},
        {"key_name=\"Game\" value_name=\"Tool\" where=\"user\" target_alias=\"bin/Tool.exe\"", RegistryHive::User,
         "Software\\Tarnvale Entertainment\\Game", "Tool", RegistryValue::Type::String, "C:\\Game\\bin\\Tool.exe", 0,
         "<remove_registry_key key=\"Game\" value=\"Tool\" flags=\"1\" />"},
        {"key_name=\"Game\" value_name=\"Both\" where=\"user\" string=\"text\" dword=\"7\"", RegistryHive::User,
         "Software\\Tarnvale Entertainment\\Game", "Both", RegistryValue::Type::Number, "", 7,
         "<remove_registry_key key=\"Game\" value=\"Both\" flags=\"1\" />"},
        {"key_name=\"Game\" value_name=\"Last\" where=\"user\" dword=\"7\" string=\"text\"", RegistryHive::User,
         "Software\\Tarnvale Entertainment\\Game", "Last", RegistryValue::Type::String, "text", 0,
         "<remove_registry_key key=\"Game\" value=\"Last\" flags=\"1\" />"},
        {"key_name=\"R&amp;D\" value_name=\"A&amp;B\" where=\"user\" dword=\"-1\"", RegistryHive::User,
         "Software\\Tarnvale Entertainment\\R&D", "A&B", RegistryValue::Type::Number, "", 0xFFFFFFFF,
         "<remove_registry_key key=\"R&amp;D\" value=\"A&amp;B\" flags=\"1\" />"},
        {"key_name=\"Online\" value_name=\"Id\" where=\"vantrel\" string=\"{Version}\"", RegistryHive::User,
         "Software\\Vantrel\\Online", "Id", RegistryValue::Type::String, "1.2", 0,
         "<remove_registry_key key=\"Online\" value=\"Id\" flags=\"2\" />"},
    };
    // Needed by the last row, whose string is {Version} and must be stored as 1.2.
    Symbols::Get().SetDefaultSymbol("Version", "1.2");
    for (const auto& each : cases) {
        SCOPED_TRACE(each.element);
        Fresh();
        ASSERT_TRUE(Install(InGame(std::string("<registry_key ") + each.element + "/>")));
        // The streamed part is evaluated only if the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(collected_.empty()) << Collected().front();
        ASSERT_EQ(InstallerState::Get().uninstallLines, std::vector<std::string>{each.line});
        // Opened after the install, so it reads what was really saved to the files.
        RegistryStore hives = Hives();
        const RegistryValue value = Read(hives, each.hive, each.key, each.name);
        EXPECT_EQ(value.type, each.type);
        // Both sides are turned into text so that one comparison serves numbers and strings; the
        // check above has already covered the type.
        EXPECT_EQ(value.type == RegistryValue::Type::Number ? std::to_string(value.number) : value.data,
                  value.type == RegistryValue::Type::Number ? std::to_string(each.number) : each.text);
    }
    // Nothing else reached the hives.
    EXPECT_EQ(HiveFile("machine"), "Software\\\\Tarnvale Entertainment\\\\Game\tCount\tdword\t42\n");
}

TEST_F(RegistryOperationsTest, MissingAttributesFailTheLoadAndAFailedWriteIsAWarning)
{
    // Each row leaves out one required attribute, so its message can only come from that check.
    const struct {
        const char* element;
        const char* error;
    } cases[] = {
        {"key_name=\"K\" value_name=\"V\" dword=\"1\"",
         "Registry key flags left unspecified. Call us. (CreateRegistryKey::Validate)"},
        {"key_name=\"K\" value_name=\"V\" where=\"user\"",
         "Registry key type left unspecified. Call us. (CreateRegistryKey::Validate)"},
        {"value_name=\"V\" where=\"user\" dword=\"1\"",
         "Registry key name left unspecified. Call us. (CreateRegistryKey::Validate)"},
        {"key_name=\"K\" where=\"user\" dword=\"1\"",
         "Registry value name left unspecified. Call us. (CreateRegistryKey::Validate)"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(LoadError(std::string("<registry_key ") + each.element + "/>"), each.error) << each.element;
    // The destination is compared with regard to case. It is rejected while the attribute is being
    // read, before Validate runs.
    EXPECT_EQ(Parse(InGame("<registry_key key_name=\"K\" value_name=\"V\" where=\"User\" dword=\"1\"/>")).message,
              "Unknown registry key destination \"User\"! Call us. (CreateRegistryKey::SetRegistryDestination)");

    Fresh();
    BreakRegistry();
    // Writing takes place in the postflight, when the files are already installed, so a failure
    // there is reported but doesn't undo the install.
    EXPECT_TRUE(Install(InGame("<registry_key key_name=\"K\" value_name=\"V\" where=\"user\" string=\"x\"/>")));
    EXPECT_EQ(Collected(), std::vector<std::string>{"WARNING: No value K/V. (CreateRegistryKey::Postflight)"});
}

// A removal prunes the keys it empties up to one that holds something else; the flags choose hives.
TEST_F(RegistryOperationsTest, ARemovedValueTakesItsEmptiedKeysWithIt)
{
    ASSERT_TRUE(SaveRegString("Game\\Sub\\Deeper", "A", 0, "a"));
    ASSERT_TRUE(SaveRegString("Game", "B", 0, "b"));
    // The same key and value in the machine hive, to show that flags 1 leaves that hive alone.
    ASSERT_TRUE(SaveRegString("Game\\Sub\\Deeper", "A", kRegistryMachineOnly, "kept"));
    ASSERT_TRUE(Install(InGame("<remove_registry_key key=\"Game\\Sub\\Deeper\" value=\"A\" flags=\"1\"/>")));
    EXPECT_TRUE(collected_.empty());
    RegistryStore hives = Hives();
    // Deeper loses its only value and goes, which empties Sub, so that goes too. Game still holds
    // B and stops the pruning.
    EXPECT_FALSE(hives.HasKey(RegistryHive::User, "Software\\Tarnvale Entertainment\\Game\\Sub"));
    EXPECT_TRUE(hives.HasKey(RegistryHive::User, "Software\\Tarnvale Entertainment\\Game"));
    EXPECT_EQ(HiveFile("user"), "Software\\\\Tarnvale Entertainment\\\\Game\tB\tsz\tb\n");
    EXPECT_EQ(HiveFile("machine"), "Software\\\\Tarnvale Entertainment\\\\Game\\\\Sub\\\\Deeper\tA\tsz\tkept\n");

    // Flags 5 is 1 + 4, both hives. A value that isn't there gives a warning unless the element is
    // marked optional; the install succeeds either way.
    const struct {
        const char* element;
        std::vector<std::string> collected;
    } missing[] = {
        {"key=\"Game\" value=\"Gone\" flags=\"5\" optional=\"1\"", {}},
        {"key=\"Game\" value=\"Gone\" flags=\"4\"", {"WARNING: Value Game/Gone stays."}},
    };
    for (const auto& each : missing) {
        Fresh();
        EXPECT_TRUE(Install(InGame(std::string("<remove_registry_key ") + each.element + "/>"))) << each.element;
        EXPECT_EQ(Collected(), each.collected) << each.element;
    }

    // As with registry_key, each row lacks one attribute; flags have no default, so a removal must
    // say which hives it means.
    const struct {
        const char* element;
        const char* error;
    } invalid[] = {
        {"key=\"K\" value=\"V\"", "Registry key flags left unspecified. Call us. (RemoveRegistryKey::Validate)"},
        {"value=\"V\" flags=\"1\"", "Registry key name left unspecified. Call us. (RemoveRegistryKey::Validate)"},
        {"key=\"K\" flags=\"1\"", "Registry value name left unspecified. Call us. (RemoveRegistryKey::Validate)"},
    };
    for (const auto& each : invalid)
        EXPECT_EQ(LoadError(std::string("<remove_registry_key ") + each.element + "/>"), each.error) << each.element;
}

TEST_F(RegistryOperationsTest, TheAddRemoveProgramsEntryTakesTheRawProductAndTheLineTheEscapedOne)
{
    ASSERT_TRUE(Install(InGame("<add_remove_programs product=\"Ember &quot;Holt&quot;\" icon_path=\"Game.ico\" "
                               "uninstaller_path=\"Uninstall.exe\"/>")));
    EXPECT_TRUE(collected_.empty());
    EXPECT_EQ(InstallerState::Get().uninstallLines,
              std::vector<std::string>{"<uninstall_add_remove_programs product=\"Ember &quot;Holt&quot;\" />"});
    RegistryStore hives = Hives();
    // The key is named after the product with real quotation marks, while the uninstall line above
    // keeps them escaped so that it can be parsed again.
    const char* entry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ember \"Holt\"";
    EXPECT_EQ(Read(hives, RegistryHive::Machine, entry, "DisplayName").data, "Ember \"Holt\"");
    EXPECT_EQ(Read(hives, RegistryHive::Machine, entry, "DisplayIcon").data, "C:\\Game\\Game.ico");
    // The uninstaller's path is taken relative to the Uninstall folder, unlike the icon's, which
    // starts at the game's folder.
    EXPECT_EQ(Read(hives, RegistryHive::Machine, entry, "UninstallString").data, "C:\\Game\\Uninstall\\Uninstall.exe");
    // The publisher is not an attribute of the element; the operation supplies it itself.
    EXPECT_EQ(Read(hives, RegistryHive::Machine, entry, "Publisher").data, "Tarnvale Entertainment");

    const struct {
        const char* element;
        const char* error;
    } invalid[] = {
        {"icon_path=\"i\" uninstaller_path=\"u\"",
         "Product name left unspecified. Call us. (CreateAddRemoveProgramsEntry::Validate)"},
        {"product=\"p\" uninstaller_path=\"u\"",
         "Path to icon file left unspecified. Call us. (CreateAddRemoveProgramsEntry::Validate)"},
        {"product=\"p\" icon_path=\"i\"",
         "Path to uninstaller left unspecified. Call us. (CreateAddRemoveProgramsEntry::Validate)"},
    };
    // Product, icon and uninstaller are all required, and a missing one already stops the load.
    for (const auto& each : invalid)
        EXPECT_EQ(LoadError(std::string("<add_remove_programs ") + each.element + "/>"), each.error) << each.element;

    Fresh();
    BreakRegistry();
    // The entry can't be saved, yet the install succeeds with one warning for the whole entry
    // rather than one for each value.
    EXPECT_TRUE(Install(InGame("<add_remove_programs product=\"P\" icon_path=\"i\" uninstaller_path=\"u\"/>")));
    EXPECT_EQ(Collected(), std::vector<std::string>{"WARNING: No entry for P."});
}
