// Tests of the source search on kit games: installed and patch languages, the backup archives and the
// search across locales.
#include "generator/SourceSearch.h"

#include "generator/GeneratorFixture.h"

#include "engine/base/MessageFormatting.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::WriteKitFile;

// Turned into plain strings in slot order, so one comparison checks the contents, the order and
// any repeated code.
std::vector<std::string> Codes(const LocaleList& list)
{
    std::vector<std::string> codes;
    for (int slot = 0; slot < list.Count(); ++slot)
        codes.emplace_back(list[slot].View());
    return codes;
}

class GeneratorSourceSearch : public GeneratorFixture {
protected:
    // Tests add one path under several locales, such as Data\x.txt for base and then enUS, and
    // expect each locale to count. The map therefore has to keep a record for each, not replace or
    // drop the second.
    void AddRecord(const std::string& path, const char* locale)
    {
        PatchFileRecord record;
        record.locale = locale;
        patchFiles_.emplace(path, record);
    }

    // Input and output at once: FindSourceFiles writes the archive it found into each record, and
    // the tests read it back from here.
    PatchFileMap patchFiles_;
};

TEST_F(GeneratorSourceSearch, InstalledLanguagesInTableOrder)
{
    GameSpec spec;
    // Given out of table order on purpose, so a list that merely followed the order of the spec
    // would fail.
    spec.locales = {"deDE", "enUS"};
    game_.WriteGame(spec);
    // An empty file in the Data folder beside the game folder is enough to make frFR count as
    // installed; its presence decides, not its content.
    game_.WriteFile("..\\Data\\frFR\\locale-frFR.RUZ", "");
    LocaleList languages;
    EXPECT_EQ(GetInstalledLanguages(kGameFolder, languages).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Codes(languages), (std::vector<std::string>{"base", "enUS", "frFR", "deDE"}));

    // Worked out once: a later call about another folder gets the same list.
    EXPECT_EQ(GetInstalledLanguages("C:\\Nothing\\", languages).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Codes(languages), (std::vector<std::string>{"base", "enUS", "frFR", "deDE"}));
}

TEST_F(GeneratorSourceSearch, BaseIsListedOnceAndTheListHoldsEveryCode)
{
    GameSpec spec;
    spec.locales = {"enUS"};
    game_.WriteGame(spec);
    // Base is listed even without a folder of its own, so this file offers it a second time and
    // must not produce a second entry.
    game_.WriteFile("Data\\base\\locale-base.RUZ", "");
    // FindInstalledLanguages looks at the disk on each call, unlike GetInstalledLanguages, which
    // keeps its first answer. That is why the files written below show up without a reset in
    // between.
    EXPECT_EQ(Codes(FindInstalledLanguages(kGameFolder).list), (std::vector<std::string>{"base", "enUS"}));

    for (const LocaleCode& code : LocaleTable())
        game_.WriteFile(FormatString("Data\\%s\\locale-%s.RUZ", code.c_str(), code.c_str()), "");
    const LanguagesFact all = FindInstalledLanguages(kGameFolder);
    EXPECT_EQ(all.result.level, ResultLevel::SUCCESS);
    std::vector<std::string> table;
    for (const LocaleCode& code : LocaleTable())
        table.emplace_back(code.View());
    // Comparing with the whole table proves that the list has room for every code and that base
    // still appears once.
    EXPECT_EQ(Codes(all.list), table);
}

// For a level-1 game the code is joined from language and country, here "en" and "GB" to "enGB",
// and base is not added. The patch languages are the same single code even though patchFiles_ is
// empty, so no records are needed to choose them.
TEST_F(GeneratorSourceSearch, ClassicGameHasItsRegionCodeOnly)
{
    GameSpec spec;
    spec.level = 1;
    spec.language = "en";
    spec.country = "GB";
    game_.WriteGame(spec);
    LocaleList languages;
    EXPECT_EQ(GetInstalledLanguages(kGameFolder, languages).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Codes(languages), std::vector<std::string>{"enGB"});
    EXPECT_EQ(GetPatchLanguages(kGameFolder, patchFiles_, languages).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Codes(languages), std::vector<std::string>{"enGB"});

    // An unreadable region fails every call.
    ResetGeneratorValues();
    // Replacing the archive with one that holds no files takes the region away. The reset comes
    // first because a list already worked out would otherwise be returned again.
    game_.WriteArchive("Data\\interface.RUZ", {});
    EXPECT_EQ(GetInstalledLanguages(kGameFolder, languages).level, ResultLevel::ERROR);
    // Asked twice so that a first failure cannot leave an empty list behind that the next call
    // reports as success.
    EXPECT_EQ(GetInstalledLanguages(kGameFolder, languages).level, ResultLevel::ERROR);
}

TEST_F(GeneratorSourceSearch, ChoosePatchLanguagesTable)
{
    std::vector<std::string> allCodes;
    for (const LocaleCode& code : LocaleTable())
        allCodes.emplace_back(code.View());
    // Leaves out the final code of the table. The last row below names esMX as the missing one, so
    // that row has to change if another code is ever added at the end of the table.
    std::vector<std::string> allButLast(allCodes.begin(), allCodes.end() - 1);

    struct Case {
        std::vector<std::string> installed; // locale folders besides base
        std::vector<std::string> records;   // locales of the patch's records
        bool toolsPatch;
        std::vector<std::string> chosen;    // empty: the call fails
        const char* missing;                // the code the failure names
    };
    // Base must have a record. If base is the only locale with records, every installed language
    // is chosen. Once another language has records, an ordinary patch needs them for each
    // installed language: base and enUS on an enUS and deDE game fails on deDE, while a tools
    // patch just takes base and enUS. Records for languages that are not installed, like frFR, are
    // ignored, and the result follows table order. Codes match by exact case, so "ENUS" does not
    // stand for enUS.
    const std::vector<Case> cases = {
        {{"enUS", "deDE"}, {"base"}, false, {"base", "enUS", "deDE"}, nullptr},
        {{"enUS", "deDE"}, {"base", "enUS"}, true, {"base", "enUS"}, nullptr},
        {{"enUS", "deDE"}, {"base", "enUS"}, false, {}, "deDE"},
        {{"enUS", "deDE"}, {"deDE", "base", "enUS", "frFR"}, false, {"base", "enUS", "deDE"}, nullptr},
        {{"enUS"}, {"enUS"}, false, {}, "base"},
        {{"enUS"}, {"ENUS", "base"}, true, {"base"}, nullptr},
        {allCodes, allButLast, true, allButLast, nullptr},
        {allCodes, allButLast, false, {}, "esMX"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ResetGeneratorValues();
        Generator().patchFlags.toolsPatch = c.toolsPatch;
        GameSpec spec;
        spec.locales = c.installed;
        // Each row gets its own folder, because locale folders left by an earlier row would count
        // as installed: deDE from the first row would break the rows that expect enUS alone.
        GameKit game("C:\\Choose" + std::to_string(i) + "\\");
        game.WriteGame(spec);
        patchFiles_.clear();
        for (const std::string& locale : c.records)
            AddRecord("Data\\x.txt", locale.c_str());

        const LanguagesFact fact = ChoosePatchLanguages(game.Folder(), patchFiles_);
        EXPECT_EQ(Codes(fact.list), c.chosen) << i;
        if (c.missing != nullptr) {
            EXPECT_EQ(fact.result.level, ResultLevel::ERROR) << i;
            // The code follows the message name directly, as in "PatchMissingDatadeDE".
            EXPECT_NE(fact.result.message.find(std::string("PatchMissingData") + c.missing), std::string::npos)
                << fact.result.message;
        } else {
            EXPECT_EQ(fact.result.level, ResultLevel::SUCCESS) << i << fact.result.message;
        }
    }
}

TEST_F(GeneratorSourceSearch, PatchLanguagesAreChosenOnce)
{
    GameSpec spec;
    spec.locales = {"enUS", "deDE"};
    game_.WriteGame(spec);
    AddRecord("Data\\x.txt", "base");
    AddRecord("Data\\x.txt", "enUS");
    LocaleList languages;
    EXPECT_EQ(GetPatchLanguages(kGameFolder, patchFiles_, languages).level, ResultLevel::ERROR);
    EXPECT_EQ(languages.Count(), 0);
    // With this record the choice would now succeed, since base, enUS and deDE are all covered.
    // The second call still fails because the first outcome is kept, failures included.
    AddRecord("Data\\x.txt", "deDE");
    EXPECT_EQ(GetPatchLanguages(kGameFolder, patchFiles_, languages).level, ResultLevel::ERROR);
}

TEST_F(GeneratorSourceSearch, BackupArchiveRecordsOnDiskFiles)
{
    game_.WriteGame(GameSpec{});
    const std::string backup = std::string(kGameFolder) + GameKit::BackupArchive("enUS");
    game_.WriteArchive(GameKit::BackupArchive("enUS"), {{"Ebh.exe", std::string(100, 'e')},
                                                       {"Tool.exe", std::string(50, 't')},
                                                       {"Test\\t.txt", "testing"}});
    HDFileMap hdFiles;
    TestFileMap testFiles;
    // Upper case here and "Ebh.exe" in the archive must meet in one record, which also shows that
    // the map compares names without regard to case.
    hdFiles.emplace("EBH.EXE", HDFileRecord{0, "base", 0});
    // Held under deDE while the archive is read as enUS, so the test can tell an updated record
    // from an added one.
    testFiles.emplace("Test\\t.txt", HDFileRecord{0, "deDE", 0});
    bool hasBackup = false;
    ASSERT_EQ(FindHDFilesInBackupRUZ(backup, "enUS", true, hasBackup, hdFiles, testFiles).level, ResultLevel::SUCCESS);
    EXPECT_TRUE(hasBackup);

    // The record of "base" is updated in place; files that hdfiles.lst does not name are added.
    ASSERT_EQ(hdFiles.size(), 3u);
    const HDFileRecord& exe = hdFiles.find("Ebh.exe")->second;
    EXPECT_EQ(exe.locale, LocaleCode("base"));
    EXPECT_EQ(exe.inBackup, 1);
    EXPECT_EQ(exe.size, 100u);
    const HDFileRecord& tool = hdFiles.find("Tool.exe")->second;
    EXPECT_EQ(tool.locale, LocaleCode("enUS"));
    EXPECT_EQ(tool.inBackup, 1);
    EXPECT_EQ(tool.size, 50u);
    // The test map gains only names it already held.
    ASSERT_EQ(testFiles.size(), 2u);
    // The deDE record stays untouched, and the archive's file gets a second record under enUS with
    // size 7, the length of "testing".
    EXPECT_EQ(FindHDFileRecord(testFiles, "Test\\t.txt", "deDE", true)->second.inBackup, 0);
    EXPECT_EQ(FindHDFileRecord(testFiles, "Test\\t.txt", "enUS", true)->second.size, 7u);

    // Collected in a set, so the check does not depend on the order in which the archive lists its
    // files.
    std::set<std::string> listed;
    for (const BackupFile& file : Generator().backupFileLists.at("enUS"))
        listed.insert(file.name + "=" + std::to_string(file.size));
    EXPECT_EQ(listed, (std::set<std::string>{"Ebh.exe=100", "Test\\t.txt=7", "Tool.exe=50"}));
    ASSERT_EQ(ListArchiveFiles(backup, "enUS").level, ResultLevel::SUCCESS);
    // Listing the same archive again appends to the list instead of replacing it: three files from
    // the search above plus the same three make six. Code that lists a backup twice gets every
    // file twice.
    EXPECT_EQ(Generator().backupFileLists.at("enUS").size(), 6u);
}

// An archive that opens but holds no files is a success with hasBackup false. The absent deDE
// archive is an error, and it leaves neither file records nor an entry in backupFileLists.
TEST_F(GeneratorSourceSearch, EmptyOrMissingBackupArchive)
{
    game_.WriteGame(GameSpec{});
    game_.WriteArchive(GameKit::BackupArchive(""), {});
    HDFileMap hdFiles;
    TestFileMap testFiles;
    bool hasBackup = false;
    EXPECT_EQ(FindHDFilesInBackupRUZ(std::string(kGameFolder) + "Data\\backup.RUZ", "", false, hasBackup, hdFiles,
                                     testFiles)
                  .level,
              ResultLevel::SUCCESS);
    EXPECT_FALSE(hasBackup);
    EXPECT_EQ(FindHDFilesInBackupRUZ(std::string(kGameFolder) + "Data\\deDE\\backup-deDE.RUZ", "deDE", true, hasBackup,
                                     hdFiles, testFiles)
                  .level,
              ResultLevel::ERROR);
    EXPECT_FALSE(hasBackup);
    EXPECT_TRUE(hdFiles.empty());
    EXPECT_EQ(Generator().backupFileLists.count("deDE"), 0u);
}

TEST_F(GeneratorSourceSearch, SearchRunsOncePerPatchLanguage)
{
    GameSpec spec;
    spec.locales = {"enUS", "deDE"};
    game_.WriteGame(spec);
    AddRecord("Kit\\common.RUZ.txt", "base");
    AddRecord("Kit\\locale-enUS.RUZ.txt", "enUS");
    AddRecord("Kit\\locale-deDE.RUZ.txt", "deDE");
    // Starts as the opposite of the expected value, so the check below passes only if the search
    // sets it.
    bool dataFolder = false;
    ASSERT_EQ(FindSourceFiles(patchFiles_, 2, false, kGameFolder, dataFolder).level, ResultLevel::SUCCESS);
    EXPECT_TRUE(dataFolder);
    // Each record must end up with the archive that holds its file, as a path relative to the game
    // folder, and each locale's file lies in that locale's own archive.
    const std::map<std::string, std::string> holders = {{"Kit\\common.RUZ.txt", "Data\\common.RUZ"},
                                                        {"Kit\\locale-enUS.RUZ.txt", "Data\\enUS\\locale-enUS.RUZ"},
                                                        {"Kit\\locale-deDE.RUZ.txt", "Data\\deDE\\locale-deDE.RUZ"}};
    for (const auto& [path, record] : patchFiles_)
        EXPECT_STREQ(record.archive, holders.at(path).c_str()) << path;

    // A missing required archive of a later locale stops the search.
    ASSERT_TRUE(Tarnvale::File::Delete("C:\\Games\\Emberholt\\Data\\deDE\\speech-deDE.RUZ"));
    // None of the three records was found in the deleted archive, yet its absence alone fails the
    // run.
    EXPECT_EQ(FindSourceFiles(patchFiles_, 2, false, kGameFolder, dataFolder).level, ResultLevel::ERROR);
}

TEST_F(GeneratorSourceSearch, TestInstallAlsoSearchesTheParentData)
{
    game_.WriteGame(GameSpec{});
    // The same file name that the kit's own Data\common.RUZ supplies in the test above. With
    // ebhTest set, the copy beside the game folder is the one recorded, and dataFolder turns
    // false.
    game_.WriteArchive("..\\Data\\patch-2.RUZ", {{"Kit\\common.RUZ.txt", "patched"}});
    Generator().patchFlags.ebhTest = true;
    AddRecord("Kit\\common.RUZ.txt", "base");
    bool dataFolder = true;
    ASSERT_EQ(FindSourceFiles(patchFiles_, 2, false, kGameFolder, dataFolder).level, ResultLevel::SUCCESS);
    EXPECT_FALSE(dataFolder);
    EXPECT_STREQ(patchFiles_.begin()->second.archive, "..\\Data\\patch-2.RUZ");
}

TEST_F(GeneratorSourceSearch, ClassicGameSearchesOnceUnlessStreaming)
{
    GameSpec spec;
    spec.level = 1;
    game_.WriteGame(spec);
    AddRecord("Kit\\interface.RUZ.txt", "");
    bool dataFolder = false;
    ASSERT_EQ(FindSourceFiles(patchFiles_, 2, false, kGameFolder, dataFolder).level, ResultLevel::SUCCESS);
    EXPECT_STREQ(patchFiles_.begin()->second.archive, "Data\\interface.RUZ");
    // The single search of a level-1 game never asks for the patch languages, so the value stays
    // unset until the streaming run below.
    EXPECT_FALSE(Generator().patchLanguages.has_value());

    shell_->GetSettings().streamingActive = true;
    ASSERT_EQ(FindSourceFiles(patchFiles_, 2, false, kGameFolder, dataFolder).level, ResultLevel::SUCCESS);
    ASSERT_TRUE(Generator().patchLanguages.has_value());
    // Streaming makes the same call choose the patch languages, which for a level-1 game is its
    // region code alone, without base.
    EXPECT_EQ(Codes(Generator().patchLanguages->list), std::vector<std::string>{"enUS"});
}

} // namespace
