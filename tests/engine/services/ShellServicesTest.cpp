// Tests of the shell-services seam: registry store and readers, UI-thread calls, scripted dialogs.
#include "engine/base/SymbolTable.h"
#include "engine/services/RegistryStore.h"
#include "engine/services/ScriptedShellServices.h"
#include "engine/services/ShellServices.h"
#include "engine/services/SystemShellServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace {

// Runs the registry, dialog, free-space and UI-thread calls against a ScriptedShellServices whose
// registry lives in a temporary folder. SetUp installs that object behind Shell(), so free
// functions such as LoadRegString and SaveRegDword reach the same store that the tests fill and
// inspect through services_. Some tests open a further RegistryStore on folder_ to see what has
// really reached the disk.
class ShellServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the folder's, so the cases of this fixture don't share a
        // store even when they run side by side.
        folder_ = std::filesystem::temp_directory_path() /
                  ("engine-registry-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short leaves its folder behind, and old values in it would upset the
        // checks that expect a value to be missing.
        std::filesystem::remove_all(folder_);
        services_ = std::make_unique<ScriptedShellServices>(folder_.string());
        SetShellServices(services_.get());
    }
    void TearDown() override
    {
        // Uninstalled before it is destroyed, so that Shell() is not left referring to a dead
        // object. The folder goes last, once the store that uses it is gone.
        SetShellServices(nullptr);
        services_.reset();
        std::filesystem::remove_all(folder_);
    }
    void Put(RegistryHive hive, const char* key, const char* name, RegistryValue value)
    {
        // A fatal assertion leaves only this helper: after a failed write the calling test goes
        // on, though it is marked as failed.
        ASSERT_TRUE(services_->WriteRegistryValue(hive, key, name, value));
    }

    // Holds the registry files behind services_. A RegistryStore built on the same path reads the
    // same values.
    std::filesystem::path folder_;
    std::unique_ptr<ScriptedShellServices> services_;
};

// The member that a type doesn't use is left empty: a string carries number 0, and a number
// carries empty data.
RegistryValue Text(const char* text) { return {RegistryValue::Type::String, text, 0}; }
RegistryValue Number(uint32_t number) { return {RegistryValue::Type::Number, {}, number}; }

// The install folder's access-list entry in the system's values, written out here so that a wider
// grant fails on every platform: the built-in Users group (S-1-5-32-545), the modify right (generic
// read, write and execute of files, and delete) without the rights to change the list or the owner,
// inherited by folders and files.
TEST(InstallFolderAccessEntry, GrantsTheUsersGroupModifyRightsInheritedByEverythingInside)
{
    constexpr uint32_t kFileGenericRead = 0x00120089;
    constexpr uint32_t kFileGenericWrite = 0x00120116;
    constexpr uint32_t kFileGenericExecute = 0x001200A0;
    constexpr uint32_t kDelete = 0x00010000;
    const FolderAccessEntry& entry = kInstallFolderAccessEntry;
    EXPECT_EQ(entry.builtInGroup, 545u);
    // The generic rights share bits, so they are joined with OR and not added; the result is
    // 0x001301BF. The rights to change the list (0x00040000) and the owner (0x00080000) are
    // outside it, and the comparison for equality would catch either.
    EXPECT_EQ(entry.mask, kFileGenericRead | kFileGenericWrite | kFileGenericExecute | kDelete);
    EXPECT_EQ(entry.mode, 1u) << "a grant";
    EXPECT_EQ(entry.inheritance, 0x3u) << "objects and containers inherit it";
}

} // namespace

// With no flags the user's hive is tried before the machine's. Flag 1 leaves out the machine's
// hive, flag 4 leaves out the user's, and flag 2 looks under the other maker's key instead of the
// usual one.
TEST_F(ShellServicesTest, LoadRegStringFlagRules)
{
    const char* key = "Software\\Tarnvale Entertainment\\Emberholt";
    Put(RegistryHive::User, key, "Both", Text("user"));
    Put(RegistryHive::Machine, key, "Both", Text("machine"));
    Put(RegistryHive::Machine, key, "MachineOnly", Text("m"));
    Put(RegistryHive::User, key, "UserOnly", Text("u"));
    // Above the largest signed 32-bit number: a signed conversion would give -294967296 in place
    // of 4000000000.
    Put(RegistryHive::User, key, "Count", Number(4000000000u));
    // A value that is neither text nor number counts as found, yet the caller's string stays as it
    // was.
    Put(RegistryHive::User, key, "Blob", {RegistryValue::Type::Other, "\x01\x02", 0});
    Put(RegistryHive::User, "Software\\Vantrel\\Emberholt", "Old", Text("other maker"));

    const struct {
        const char* name;
        uint32_t flags;
        bool found;
        const char* text;
    } cases[] = {
        {"Both", 0, true, "user"},          {"Both", 4, true, "machine"},     {"Both", 1, true, "user"},
        {"MachineOnly", 0, true, "m"},      {"MachineOnly", 1, false, "-"},   {"UserOnly", 4, false, "-"},
        {"Count", 0, true, "4000000000"},   {"Blob", 0, true, "-"},           {"Missing", 0, false, "-"},
        {"Old", 2, true, "other maker"},    {"Old", 0, false, "-"},
    };
    for (const auto& c : cases) {
        // The dash is a marker that no stored value uses. It survives when the load writes
        // nothing, which an empty string could not show.
        std::string text = "-";
        EXPECT_EQ(LoadRegString("Emberholt", c.name, c.flags, text), c.found) << c.name << " " << c.flags;
        EXPECT_EQ(text, c.text) << c.name << " " << c.flags;
    }
    // Keys and names ignore case, as in the system registry.
    std::string text;
    EXPECT_TRUE(LoadRegString("EMBERHOLT", "both", 0, text));
}

TEST_F(ShellServicesTest, RegistryStoreKeepsHivesInFiles)
{
    // Backslashes, a tab and a line break in the data must all come back unchanged from the hive's
    // file.
    Put(RegistryHive::Machine, "Software\\A\\B", "Path", Text("C:\\Games\\tab\there\nnew line"));
    Put(RegistryHive::Machine, "Software\\A\\B\\C", "Deep", Number(7));
    // AB is a key beside A, not below it, so deleting A\B further down must leave this value
    // alone.
    Put(RegistryHive::Machine, "Software\\AB", "Sibling", Number(1));

    // Opened while the first store is still alive, so the values must be in the files as soon as
    // they are written and not only when a store closes.
    RegistryStore reopened(folder_.string());
    RegistryValue value;
    ASSERT_TRUE(reopened.Read(RegistryHive::Machine, "software\\a\\b", "PATH", value));
    EXPECT_EQ(value.data, "C:\\Games\\tab\there\nnew line");
    EXPECT_FALSE(reopened.Read(RegistryHive::User, "Software\\A\\B", "Path", value));

    // Deleting a key takes its sub-keys along, here C with its value. A second delete of the same
    // key then reports false because nothing is left to remove.
    EXPECT_TRUE(reopened.DeleteKey(RegistryHive::Machine, "Software\\A\\B"));
    EXPECT_FALSE(reopened.Read(RegistryHive::Machine, "Software\\A\\B\\C", "Deep", value));
    EXPECT_TRUE(reopened.Read(RegistryHive::Machine, "Software\\AB", "Sibling", value));
    EXPECT_FALSE(reopened.DeleteKey(RegistryHive::Machine, "Software\\A\\B"));
    EXPECT_TRUE(reopened.DeleteValue(RegistryHive::Machine, "Software\\AB", "Sibling"));
    // A third store, made just for this read, shows that the deletion reached the file and not
    // only the memory of the second one.
    EXPECT_FALSE(RegistryStore(folder_.string()).Read(RegistryHive::Machine, "Software\\AB", "Sibling", value));
}

// Run again under the thread sanitizer.
using ShellServicesConcurrency = ShellServicesTest;

TEST_F(ShellServicesConcurrency, CallsFromAWorkerRunWhenTheUIThreadPumps)
{
    // Static because neither the local struct's function nor the captureless lambdas can use a
    // local variable of the test. It is set to zero by hand since a static keeps its value when
    // the test is repeated in one process.
    static std::atomic<int> ran{0};
    ran = 0;
    struct Worker {
        static void Run(void*)
        {
            // Sent: waits until the UI thread has run it.
            Shell().PostToUIThread([](void*) { ++ran; }, nullptr, true);
            // The sent call adds 1 and the posted one adds 10, so the total of 11 that the pump
            // waits for shows that both have run.
            Shell().PostToUIThread([](void*) { ran += 10; }, nullptr, false);
        }
    };
    EXPECT_TRUE(services_->StartWorkerThread(&Worker::Run, nullptr));
    // Pumping comes before the join, because the worker stands in its sent call until this thread
    // has run it. The ten seconds turn a lost call into a failed check instead of a test that
    // hangs.
    EXPECT_TRUE(services_->PumpUIThreadUntil([] { return ran.load() == 11; }, std::chrono::seconds(10)));
    services_->JoinWorkers();

    // Sent from the UI thread itself it runs at once; posted it waits for the next pump.
    services_->PostToUIThread([](void*) { ++ran; }, nullptr, true);
    EXPECT_EQ(ran.load(), 12);
    services_->PostToUIThread([](void*) { ++ran; }, nullptr, false);
    EXPECT_EQ(ran.load(), 12);
    // The pump returns how many calls it ran. The sent call above ran at once and never entered
    // the queue, so only the posted one counts.
    EXPECT_EQ(services_->PumpUIThread(), 1u);
    EXPECT_EQ(ran.load(), 13);
}

TEST_F(ShellServicesTest, DialogsAnswerFromTheScriptAndRecordTheirArguments)
{
    // Only one answer is scripted. The first dialog uses it up and returns 2; the second finds
    // none left and returns 1.
    services_->AddErrorDialogAnswer(2);
    const std::vector<Result> results = {Result::Warning("w"), Result::Error("e")};
    EXPECT_EQ(services_->ShowErrorDialog(results, "Title", "OK", "Repair"), 2);
    EXPECT_EQ(services_->ShowErrorDialog({}, "Title", "OK", nullptr), 1);
    const auto calls = services_->GetCalls("ShowErrorDialog");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"Title", "OK", "Repair", "WARNING: w", "  ERROR: e"}));
    EXPECT_EQ(calls[1].arguments[2], "<none>");

    static std::string chosen;
    // A null answer stands for a cancel, which reaches the continuation as a null folder. The
    // second dialog has no answer left and gets the request's default base folder.
    services_->AddFolderAnswer(nullptr);
    InstallFolderRequest request;
    request.defaultBaseFolder = "C:\\Games\\";
    services_->ShowInstallDirectoryDialog(request, [](const char* folder) { chosen = folder ? folder : "<cancel>"; });
    // Appends where the first continuation assigns, so the final text also proves the order: run
    // the other way round, the assignment would wipe out the folder.
    services_->ShowInstallDirectoryDialog(request, [](const char* folder) { chosen += folder ? folder : "<cancel>"; });
    EXPECT_EQ(chosen, ""); // continuations run on the UI thread, later
    services_->PumpUIThread();
    EXPECT_EQ(chosen, "<cancel>C:\\Games\\");
}

TEST_F(ShellServicesTest, FreeSpaceOverridesByFolder)
{
    services_->SetFreeSpace("", 100);
    services_->SetFreeSpace("C:/Games/", 5);
    services_->SetFreeSpace("C:\\Games\\Emberholt\\", 7);
    EXPECT_EQ(Shell().GetFreeSpace("c:\\games\\x\\"), 5u);
    EXPECT_EQ(Shell().GetFreeSpace("C:\\Games\\Emberholt\\Data\\"), 7u);
    EXPECT_EQ(Shell().GetFreeSpace("D:\\"), 100u);
}

TEST_F(ShellServicesTest, TheDesktopAndStartMenuFoldersComeFromTheCommonFoldersAndTheProductData)
{
    ScriptedShellServices::Settings& settings = services_->GetSettings();
    // Some of these folders end in a backslash and some don't; the results below end in exactly
    // one either way.
    settings.commonDesktopFolder = "C:\\Public\\Desktop";
    settings.desktopFolder = "C:\\Player\\Desktop\\";
    settings.commonProgramsFolder = "C:\\Public\\Programs";
    settings.programsFolder = "C:\\Player\\Programs\\";
    InstallerProductData& data = InstallerProductData::Get();
    // The product data is shared by the whole process, so it is cleared before and after, lest
    // symbols pass from one test to another.
    data.Clear();

    EXPECT_EQ(GetDesktopFolder(), "C:\\Public\\Desktop\\");
    // With neither symbol set, the start menu folder gets a fixed fallback name. ProductName
    // replaces it, and StartMenuFolderName in turn goes before ProductName and may itself contain
    // a sub-folder.
    EXPECT_EQ(GetStartMenuFolder(), "C:\\Public\\Programs\\Tarnvale Updater\\");
    data.SetSymbol("ProductName", "Emberholt");
    EXPECT_EQ(GetUserStartMenuFolder(), "C:\\Player\\Programs\\Emberholt\\");
    data.SetSymbol("StartMenuFolderName", "Tarnvale\\Emberholt");
    EXPECT_EQ(GetStartMenuFolder(), "C:\\Public\\Programs\\Tarnvale\\Emberholt\\");

    // Without the all-users desktop the user's serves.
    settings.commonDesktopFolder.clear();
    EXPECT_EQ(GetDesktopFolder(), "C:\\Player\\Desktop\\");
    data.Clear();
}

// Saves pick the hive by flag 4 and the root by flag 2; a delete tries the user's hive unless flag 4,
// then the machine's unless flag 1, and prunes what it empties.
TEST_F(ShellServicesTest, RegistryValuesAreSavedAndDeletedByTheFlags)
{
    ASSERT_TRUE(SaveRegDword("Game\\Sub", "Count", kRegistryMachineOnly, 42));
    // No flags on a save means the user's hive, so Game now exists in both hives, and under the
    // other maker's key in the machine's hive alone.
    ASSERT_TRUE(SaveRegString("Game", "Path", 0, "C:\\Game\\"));
    ASSERT_TRUE(SaveRegString("Game", "Path", kRegistryMachineOnly | kRegistryOtherMaker, "other"));
    RegistryValue value;
    ASSERT_TRUE(services_->ReadRegistryValue(RegistryHive::Machine, "Software\\Tarnvale Entertainment\\Game\\Sub",
                                             "Count", value));
    EXPECT_EQ(value.type, RegistryValue::Type::Number);
    EXPECT_EQ(value.number, 42u);
    ASSERT_TRUE(services_->ReadRegistryValue(RegistryHive::Machine, "Software\\Vantrel\\Game", "Path", value));
    EXPECT_EQ(value.data, "other");

    // Count was saved in the machine's hive, so a delete kept to the user's hive finds nothing and
    // must leave it there for the next line.
    EXPECT_FALSE(DeleteRegValue("Game\\Sub", "Count", kRegistryUserOnly));
    EXPECT_TRUE(DeleteRegValue("Game\\Sub", "Count", 0));
    RegistryStore& store = services_->GetRegistry();
    // Removing Count empties Sub, and then Game, which held nothing else in this hive. The user's
    // Game stays, as it still holds Path.
    EXPECT_FALSE(store.HasKey(RegistryHive::Machine, "Software\\Tarnvale Entertainment\\Game"));
    EXPECT_TRUE(store.HasKey(RegistryHive::User, "Software\\Tarnvale Entertainment\\Game"));
    EXPECT_FALSE(DeleteRegValue("Game\\Sub", "Count", 0));
    EXPECT_TRUE(DeleteRegValue("Game", "Path", kRegistryMachineOnly | kRegistryOtherMaker));
    // With the other maker's last value gone, the pruning climbs all the way up and takes Software
    // too.
    EXPECT_FALSE(store.HasKey(RegistryHive::Machine, "Software"));
    EXPECT_FALSE(DeleteRegValue("Game", "Path", kRegistryMachineOnly)) << "flag 4 spares the user";
    EXPECT_TRUE(DeleteRegValue("Game", "Path", 0));
    EXPECT_FALSE(store.HasKey(RegistryHive::User, "Software"));
    // One call is recorded for each hive tried: 1 + 2 + 2 + 1 + 1 + 2 = 9 over the six deletes
    // above. The last one counts two, so finding the value in the user's hive doesn't keep the
    // machine's from being tried.
    EXPECT_EQ(services_->GetCalls("DeleteRegistryValue").size(), 9u);
}

TEST_F(ShellServicesTest, TheAddRemoveProgramsEntryHasItsFourValuesAndDropsTheCachedRecord)
{
    const char* cache = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\Emberholt";
    // Cached records are planted in both hives, since adding the entry has to drop the one in
    // each, although the entry itself goes to the machine's hive.
    Put(RegistryHive::Machine, cache, "SlowInfoCache", Text("x"));
    Put(RegistryHive::User, cache, "SlowInfoCache", Text("y"));
    ASSERT_EQ(AddToAddRemovePrograms("Emberholt", "C:\\Game\\Game.ico", "C:\\Game\\Uninstall.exe").level,
              ResultLevel::SUCCESS);
    const std::string entry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Emberholt";
    const std::pair<const char*, const char*> expected[] = {{"DisplayIcon", "C:\\Game\\Game.ico"},
                                                            {"DisplayName", "Emberholt"},
                                                            {"UninstallString", "C:\\Game\\Uninstall.exe"},
                                                            {"Publisher", "Tarnvale Entertainment"}};
    // Opened after the call, so the four values and the missing cache keys are read from the files
    // on disk.
    RegistryStore reopened(folder_.string());
    for (const auto& [name, text] : expected) {
        RegistryValue value;
        ASSERT_TRUE(reopened.Read(RegistryHive::Machine, entry, name, value)) << name;
        EXPECT_EQ(value.type, RegistryValue::Type::String);
        EXPECT_EQ(value.data, text);
    }
    EXPECT_FALSE(reopened.HasKey(RegistryHive::Machine, cache));
    EXPECT_FALSE(reopened.HasKey(RegistryHive::User, cache));
}
