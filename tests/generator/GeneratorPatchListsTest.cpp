// Tests of the patch lists read from a kit patch archive.
#include "generator/PatchLists.h"

#include "generator/GeneratorFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::KitRequiredLists;

// The four containers below are what the list readers fill, and they live in the fixture so that
// helpers and checks share them. gtest builds a new fixture for each test, but nothing empties the
// containers between two reads inside one test. A test that reads more than once therefore clears
// them itself, or old records would be counted with the new.
class GeneratorPatchLists : public GeneratorFixture {
protected:
    // Opens a patch archive with the required lists, replaced or added to by the given ones.
    void OpenLists(const std::map<std::string, std::string>& lists, std::vector<KitFile> files = {})
    {
        // Starting from the required lists lets a test give just the lists it is about. The
        // assignment in the loop replaces a list of the same name, where an insert would keep the
        // required one and drop the test's text.
        std::map<std::string, std::string> all = KitRequiredLists();
        for (const auto& [name, text] : lists)
            all[name] = text;
        OpenPatch({"", all, std::move(files)});
    }

    // The default level of 2 keeps the files of both expansion lists, so tests that are not about
    // expansions lose no records to them.
    Result ReadAll(bool useLocale, int32_t expansionLevel = 2)
    {
        return ReadPatchListFiles(patchFiles_, useLocale, expansionLevel, hdFiles_, testFiles_, skipNames_);
    }

    // Copies out the records whose key equals the path under the map's own ordering, which ignores
    // case, in the order they were added. An unknown path gives an empty vector, so the `.at(0)`
    // used by the tests throws and fails the test instead of reading past the end.
    std::vector<PatchFileRecord> Records(const std::string& path)
    {
        std::vector<PatchFileRecord> records;
        auto [first, last] = patchFiles_.equal_range(path);
        for (; first != last; ++first)
            records.push_back(first->second);
        return records;
    }

    // One path may have several records here, for instance one per locale, which is why tests go
    // through Records or count and not through a single lookup.
    PatchFileMap patchFiles_;
    HDFileMap hdFiles_;
    TestFileMap testFiles_;
    // Filled by ReadPatchListFiles with the names as listed. A name can be in it while its patch
    // record has no uninstallSkip flag, as UninstallLocalization.xml shows below.
    UninstallSkipNames skipNames_;
};

// Six lines that give four records: the `X:` line and the line of a single character give none.
// The `D:` line is a delete and its second field is a locale, not a source. The ends are mixed,
// with `\r\n`, a bare `\n` and a bare `\r` at the very end, and all of them must close a line.
const char kPatchList[] = "Data\\a.txt;patch\\a.ptc;enUS\r\n"
                          "D:Data\\old.txt;deDE\r\n"
                          "X:Data\\ignored.txt;x;enUS\r\n"
                          "x\r\n"
                          "Config\\runonce.CFG;patch\\r.ptc;deDE\n"
                          "Data\\missing.txt;patch\\none.ptc\r";

TEST_F(GeneratorPatchLists, PatchListRecordForms)
{
    // patch\none.ptc is named by the list but not put into the archive, so its record must come
    // out with size 0 while the read still succeeds. The other sizes are the lengths of the two
    // texts, 10 and 3.
    OpenLists({{"patch.lst", kPatchList}}, {{"patch\\a.ptc", "0123456789"}, {"patch\\r.ptc", "abc"}});
    struct Case {
        bool useLocale;
        bool streaming;
        const char* patchLocale;  // of the patch records with a third field
        const char* deleteLocale; // of the delete record
    };
    // Without locales the third field is dropped from both kinds of record. With streaming active
    // the patch record keeps enUS even though useLocale is false, while the delete record still
    // loses its deDE.
    for (const Case& c : {Case{true, false, "enUS", "deDE"}, Case{false, false, "", ""}, Case{false, true, "enUS", ""}}) {
        // ReadPatchList adds to the map it is given. Without this the second pass would hold eight
        // records, not four.
        patchFiles_.clear();
        // Has to be set before the read, since the reader decides from it whether the locale field
        // is kept.
        shell_->GetSettings().streamingActive = c.streaming;
        ASSERT_EQ(ReadPatchList(patchFiles_, c.useLocale).level, ResultLevel::SUCCESS);
        ASSERT_EQ(patchFiles_.size(), 4u);

        const PatchFileRecord a = Records("Data\\a.txt").at(0);
        EXPECT_EQ(a.source, "patch\\a.ptc");
        EXPECT_EQ(a.size, 10u);
        EXPECT_EQ(a.locale, LocaleCode(c.patchLocale));
        // A freshly read patch record is not resolved yet, unlike the delete record below, which
        // needs no source and is resolved from the start.
        EXPECT_FALSE(a.resolved || a.deleted || a.runOnce);

        const PatchFileRecord old = Records("Data\\old.txt").at(0);
        EXPECT_TRUE(old.deleted && old.resolved);
        EXPECT_EQ(old.source, "");
        EXPECT_EQ(old.locale, LocaleCode(c.deleteLocale));

        // The list spells this name `runonce.CFG`, so both the lookup and the runOnce flag have to
        // ignore case.
        const PatchFileRecord runOnce = Records("Config\\RunOnce.cfg").at(0);
        EXPECT_TRUE(runOnce.runOnce);
        EXPECT_EQ(runOnce.size, 3u);
        EXPECT_EQ(Records("Data\\missing.txt").at(0).size, 0u);
        EXPECT_EQ(Records("Data\\missing.txt").at(0).locale, LocaleCode(""));
        EXPECT_TRUE(Records("Data\\ignored.txt").empty());
    }
}

TEST_F(GeneratorPatchLists, ExpansionOnlyListsByInstalledExpansion)
{
    // e1.txt stands in patch.lst twice, in two spellings and for two locales, and so makes two
    // records. The expansion lists name paths without a locale, and one line there must reach
    // both. keep.txt is in neither expansion list and has to survive at each level.
    OpenLists({{"patch.lst", "Data\\e1.txt;s;enUS\r\nData\\E1.TXT;s;deDE\r\nData\\e2.txt;s;enUS\r\nData\\keep.txt;s\r\n"},
               {"expansiononly.lst", "Data\\e1.txt\r\n"},
               {"duskmooronly.lst", "Data\\e2.txt\r\n"}});
    struct Case {
        int32_t level;
        size_t e1;
        size_t e2;
    };
    // At level 0 both lists remove their files. Level 1 keeps the two e1 records and still drops
    // e2, and level 2 keeps all three.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 2, 0}, Case{2, 2, 1}}) {
        patchFiles_.clear();
        ASSERT_EQ(ReadAll(true, c.level).level, ResultLevel::SUCCESS);
        EXPECT_EQ(patchFiles_.count("Data\\e1.txt"), c.e1) << c.level;
        EXPECT_EQ(patchFiles_.count("Data\\e2.txt"), c.e2) << c.level;
        EXPECT_EQ(patchFiles_.count("Data\\keep.txt"), 1u) << c.level;
    }
}

TEST_F(GeneratorPatchLists, WithoutLocaleFoldersTheListsReachTheFirstOfTwoRecords)
{
    // Two records with the same path and no locale can be told apart only by their sources, s1 and
    // s2. The later lists name that path once each, with another spelling in hdfiles.lst and with
    // a locale in revert.lst.
    OpenLists({{"patch.lst", "Data\\dup.txt;s1\r\nData\\dup.txt;s2\r\n"},
               {"revert.lst", "Data\\dup.txt;enUS\r\n"},
               {"hdfiles.lst", "data\\DUP.txt\r\n"},
               {"optional.lst", "Data\\dup.txt\r\n"}});
    // With useLocale false the enUS of the revert.lst line does not keep it from matching a record
    // that has no locale.
    ASSERT_EQ(ReadAll(false).level, ResultLevel::SUCCESS);
    // Equal keys keep the order of insertion, so index 0 is the record of the first patch.lst
    // line. All three marks must land there and none on the second.
    const std::vector<PatchFileRecord> records = Records("Data\\dup.txt");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].source, "s1");
    EXPECT_TRUE(records[0].revert && records[0].onDisk && records[0].optional);
    EXPECT_FALSE(records[1].revert || records[1].onDisk || records[1].optional);
    // The disk map keeps the spelling of hdfiles.lst, not that of patch.lst, and its record has no
    // locale.
    ASSERT_EQ(hdFiles_.size(), 1u);
    EXPECT_EQ(hdFiles_.begin()->first, "data\\DUP.txt");
    EXPECT_EQ(hdFiles_.begin()->second.locale, LocaleCode(""));
}

TEST_F(GeneratorPatchLists, OnDiskFilesWithLocaleFoldersAndUninstallSkipNames)
{
    // Ebh.exe is listed for enUS but named as ENUS by revert.lst and hdfiles.lst, which sets the
    // two ways of matching side by side. Other.dll has one record per locale and only deDE is
    // named for the disk.
    OpenLists({{"patch.lst", "Ebh.exe;p;enUS\r\nUninstall.exe;u;base\r\nUninstallLocalization.xml;l;base\r\n"
                             "Other.dll;o;enUS\r\nOther.dll;o;deDE\r\n"},
               {"revert.lst", "Ebh.exe;ENUS\r\n"},
               {"hdfiles.lst", "Ebh.exe;ENUS\r\nUninstall.exe;base\r\nOther.dll;deDE\r\nNotPatched.dll;enUS\r\n"},
               {"ebhtest.lst", "Test\\a.txt;enUS\r\nTest\\b.txt\r\n"},
               {"optional.lst", "Other.dll\r\n"}});
    // hdfiles.lst matches locales exactly, and warns of a line whose path patch.lst lists only for other
    // locales, or not at all; revert.lst ignores their case.
    const Result read = ReadAll(true);
    // A warning does not end the reading: ebhtest.lst and optional.lst still take effect, as the
    // checks further down show.
    ASSERT_EQ(read.level, ResultLevel::WARNING);
    EXPECT_EQ(read.message, "Line 1 of hdfiles.lst names `Ebh.exe` for the locale \"ENUS\", which patch.lst lists "
                            "only for \"enUS\": the file is written into an archive, not to the disk. Line 4 of "
                            "hdfiles.lst names `NotPatched.dll`, which no line of patch.lst lists: the patch writes "
                            "nothing for it.");
    EXPECT_FALSE(Records("Ebh.exe").at(0).onDisk);
    EXPECT_TRUE(Records("Ebh.exe").at(0).revert);
    // Both files are in the skip names, but the flag is set on the one that hdfiles.lst also puts
    // on disk. UninstallLocalization.xml is not named there and gets neither mark.
    EXPECT_TRUE(Records("Uninstall.exe").at(0).onDisk && Records("Uninstall.exe").at(0).uninstallSkip);
    EXPECT_FALSE(Records("UninstallLocalization.xml").at(0).onDisk ||
                 Records("UninstallLocalization.xml").at(0).uninstallSkip);
    EXPECT_EQ(skipNames_, (UninstallSkipNames{"Uninstall.exe", "UninstallLocalization.xml"}));
    // Index 0 is the enUS record and index 1 the deDE one, in list order. The optional.lst line
    // has no locale, yet its mark goes to the deDE record, the one that is written to disk.
    const std::vector<PatchFileRecord> other = Records("Other.dll");
    EXPECT_FALSE(other[0].onDisk || other[0].optional);
    EXPECT_TRUE(other[1].onDisk && other[1].optional);

    // All four lines of hdfiles.lst are kept, including the two that brought the warning, so the
    // map's size tells nothing about how many patch records are on disk.
    EXPECT_EQ(hdFiles_.size(), 4u);
    // This lookup ignores the case of the locale, so enUS finds the record stored as ENUS,
    // although the matching of hdfiles.lst against patch.lst did not.
    EXPECT_EQ(FindHDFileRecord(hdFiles_, "Ebh.exe", "enUS", true)->second.locale, LocaleCode("ENUS"));
    EXPECT_NE(FindHDFileRecord(hdFiles_, "NotPatched.dll", "enUS", true), hdFiles_.end());
    EXPECT_EQ(testFiles_.size(), 2u);
    EXPECT_EQ(FindHDFileRecord(testFiles_, "Test\\b.txt", "", false)->second.locale, LocaleCode(""));
}

TEST_F(GeneratorPatchLists, RequiredAndOptionalLists)
{
    // Takes away one list at a time. As patch.lst is read first, its single record is already in
    // the map when revert.lst or hdfiles.lst turns out to be absent, which gives the expected
    // counts of 0, 1 and 1.
    for (const char* missing : {"patch.lst", "revert.lst", "hdfiles.lst"}) {
        std::map<std::string, std::string> lists = KitRequiredLists();
        lists["patch.lst"] = "Data\\a.txt;s\r\n";
        // Comes after the assignment above, so that in the first round the text just put in for
        // patch.lst is removed with it.
        lists.erase(missing);
        OpenPatch({"", lists, {}});
        patchFiles_.clear();
        const Result result = ReadAll(false);
        EXPECT_EQ(result.level, ResultLevel::ERROR) << missing;
        EXPECT_EQ(result.message, "The patch holds no " + std::string(missing) +
                                      ": every patch must hold this list, though it may be empty.");
        // What was read before the failure stays.
        EXPECT_EQ(patchFiles_.size(), std::string(missing) == "patch.lst" ? 0u : 1u) << missing;
    }

    // The required lists alone are enough for both readers to succeed without a warning.
    OpenLists({});
    DeleteList deleteList;
    EXPECT_EQ(ReadAll(false).level, ResultLevel::SUCCESS);
    EXPECT_EQ(ReadDeleteList(deleteList).level, ResultLevel::SUCCESS);
    std::map<std::string, std::string> lists = KitRequiredLists();
    // delete.lst has a reader of its own, so its absence is checked through ReadDeleteList.
    lists.erase("delete.lst");
    OpenPatch({"", lists, {}});
    EXPECT_EQ(ReadDeleteList(deleteList).level, ResultLevel::ERROR);
}

TEST_F(GeneratorPatchLists, DeleteListIgnoresCase)
{
    // The second line differs from the first in case alone. Here that is no error, as it would be
    // in patch.lst for one locale: the first spelling stays and three lines give two entries.
    OpenLists({{"delete.lst", "Data\\Old.txt\r\ndata\\old.TXT\r\nLogs\\a.log\r\n"}});
    DeleteList deleteList;
    ASSERT_EQ(ReadDeleteList(deleteList).level, ResultLevel::SUCCESS);
    EXPECT_EQ(deleteList, (DeleteList{"Data\\Old.txt", "Logs\\a.log"}));
}

// Names that leave the game folder, that Windows would take for another name, that spell a listed
// name another way, or that hold a NUL are refused saying which, naming the line's text as written,
// the line and the list; what the lists read before stays.
TEST_F(GeneratorPatchLists, HostileNamesAreRefusedNamingTheListAndLine)
{
    using namespace std::string_literals;
    struct Case {
        const char* list;
        // A std::string, because some rows hold a NUL and a plain pointer would end the text
        // there. Those rows use the `s` suffix, which keeps the literal's full length.
        std::string text;
        const char* named; // the line's text and the line the message names; null: accepted
        const char* why;   // what the message says is wrong
    };
    const std::vector<Case> cases = {
        // Leaving the folder.
        {"patch.lst", "..\\Ebh.exe;p\r\n", "`..\\Ebh.exe` on line 1 of patch.lst", "leaves the game folder"},
        {"patch.lst", "Data\\a.txt;p\r\nD:..\\..\\x.dll\r\n", "`..\\..\\x.dll` on line 2 of patch.lst", "leaves the game folder"},
        {"patch.lst", "Data/../../x.dll;p\r\n", "on line 1 of patch.lst", "leaves the game folder"},
        {"hdfiles.lst", "Ebh.exe\r\n\\Windows\\x.dll;enUS\r\n", "`\\Windows\\x.dll` on line 2 of hdfiles.lst", "leaves the game folder"},
        {"patch.lst", "X:C:\\boot.ini;p\r\nD:C:\\boot.ini\r\n", "`C:\\boot.ini` on line 2 of patch.lst", "leaves the game folder"},
        {"revert.lst", "Tools\\helper.dll\r\n..\\..\\x.dll;enUS\r\n", "`..\\..\\x.dll` on line 2 of revert.lst", "leaves the game folder"},
        {"optional.lst", "..\\x.dll\r\n", "`..\\x.dll` on line 1 of optional.lst", "leaves the game folder"},
        {"expansiononly.lst", "Data\\a.txt\r\nC:\\x.dll\r\n", "`C:\\x.dll` on line 2 of expansiononly.lst", "leaves the game folder"},
        {"delete.lst", "C:\\boot.ini\r\n", "`C:\\boot.ini` on line 1 of delete.lst", "leaves the game folder"},
        {"delete.lst", "Data\\x.txt:stream\r\n", "on line 1 of delete.lst", "leaves the game folder"},
        {"delete.lst", "../x\r\n", "on line 1 of delete.lst", "leaves the game folder"},
        // Absolute names, of the target and of the member inside the patch archive.
        {"patch.lst", "C:\\boot.ini;p\r\n", "`C:\\boot.ini` on line 1 of patch.lst", "leaves the game folder"},
        {"patch.lst", "Data\\a.txt;\\patch\\a.ptc\r\n", "`\\patch\\a.ptc` on line 1 of patch.lst", "leaves the game folder"},
        {"patch.lst", "Data\\a.txt;..\\a.ptc\r\n", "`..\\a.ptc` on line 1 of patch.lst", "leaves the game folder"},
        // An embedded NUL, wherever it stands.
        {"patch.lst", "Data\\a.txt;p\r\nEbh.exe\0.bak;p\r\n"s, "`Ebh.exe<NUL>.bak;p` on line 2 of patch.lst", "holds a NUL character"},
        {"hdfiles.lst", "Ebh.exe;en\0S\r\n"s, "`Ebh.exe;en<NUL>S` on line 1 of hdfiles.lst", "holds a NUL character"},
        {"delete.lst", "Logs\\a.log\0\r\n"s, "`Logs\\a.log<NUL>` on line 1 of delete.lst", "holds a NUL character"},
        {"patch.lst", "\0\0\r\n"s, "`<NUL><NUL>` on line 1 of patch.lst", "holds a NUL character"},
        // Trailing dots and blanks, which Windows drops.
        {"patch.lst", "Ebh.exe.;p\r\n", "`Ebh.exe.` on line 1 of patch.lst", "which Windows drops"},
        {"patch.lst", "Tools \\a.txt;p\r\n", "`Tools \\a.txt` on line 1 of patch.lst", "which Windows drops"},
        {"hdfiles.lst", "Ebh.exe \r\n", "`Ebh.exe ` on line 1 of hdfiles.lst", "which Windows drops"},
        {"ebhtest.lst", "\r\n\r\nData\\ .. \\x\r\n", "`Data\\ .. \\x` on line 3 of ebhtest.lst", "which Windows drops"},
        {"delete.lst", "Logs\\old.\r\n", "`Logs\\old.` on line 1 of delete.lst", "which Windows drops"},
        // Two spellings of one name for the same locale.
        {"patch.lst", "Tools\\New.txt;a;enUS\r\ntools\\NEW.TXT;b;enUS\r\n", "`tools\\NEW.TXT` on line 2 of patch.lst", "is a second spelling of `Tools\\New.txt`"},
        {"patch.lst", "D:Old\\x.txt\r\nD:old\\X.txt\r\n", "`old\\X.txt` on line 2 of patch.lst", "is a second spelling of `Old\\x.txt`"},
        {"hdfiles.lst", "Ebh.exe;enUS\r\nebh.EXE;enUS\r\n", "`ebh.EXE` on line 2 of hdfiles.lst", "is a second spelling of `Ebh.exe`"},
        {"ebhtest.lst", "Test\\a.txt\r\nTEST\\a.txt\r\n", "`TEST\\a.txt` on line 2 of ebhtest.lst", "is a second spelling of `Test\\a.txt`"},
        // Accepted: dots inside names, a "." component, one spelling per locale, a name listed twice.
        {"patch.lst", "Data\\.\\a..b.txt;p\r\n...x;p\r\n", nullptr, nullptr},
        {"delete.lst", "Logs\\.old\r\n", nullptr, nullptr},
        {"patch.lst", "Tools\\New.txt;a;enUS\r\ntools\\NEW.TXT;b;deDE\r\nTools\\New.txt;c;enUS\r\n", nullptr, nullptr},
        {"hdfiles.lst", "Ebh.exe;enUS\r\nEBH.exe;deDE\r\n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> lists = {{c.list, c.text}};
        // A row about another list still needs a patch.lst, and this one gives the first line of
        // the revert.lst row a record to match. For a patch.lst row the text under test must not
        // be overwritten.
        if (std::string(c.list) != "patch.lst")
            lists["patch.lst"] = "Tools\\helper.dll;p;enUS\r\n";
        OpenLists(lists);
        // Records left from the row before could make a name look like a second spelling, or hide
        // a missing one.
        patchFiles_.clear();
        hdFiles_.clear();
        testFiles_.clear();
        DeleteList deleteList;
        // Level 0 is where expansiononly.lst takes effect, so its row is really read.
        Result result = ReadAll(true, 0);
        // The delete list's result replaces that of ReadAll unless ReadAll failed. A mere warning
        // is lost here: the accepted hdfiles.lst row names files that patch.lst does not list, and
        // still ends as SUCCESS.
        if (!result.IsError())
            result = ReadDeleteList(deleteList);
        if (c.named == nullptr) {
            EXPECT_EQ(result.level, ResultLevel::SUCCESS) << c.text << ": " << result.message;
            continue;
        }
        EXPECT_EQ(result.level, ResultLevel::ERROR) << c.text;
        EXPECT_NE(result.message.find(c.named), std::string::npos) << result.message;
        EXPECT_NE(result.message.find(c.why), std::string::npos) << result.message;
        EXPECT_TRUE(deleteList.empty()) << c.text;
    }
}

TEST_F(GeneratorPatchLists, LineEndsAndNumbers)
{
    // Seven lines by number: ab, cd, an empty one, x, the one with the NUL, another empty one and
    // last. `\r\n` counts as one end, while a lone `\r` or `\n` is an end by itself. Empty lines
    // and the single character x are counted but not handed on, so the numbers jump from 2 to 5
    // and from 5 to 7.
    static const char kText[] = "ab\rcd\n\nx\r\nef\0gh\r\n\r\nlast";
    // Built from the array's size less the closing terminator. Building it from the pointer would
    // stop at the NUL after `ef`.
    const std::string text(kText, sizeof kText - 1);
    std::vector<std::pair<std::string, uint32_t>> lines;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(ForEachListLine(bytes,
                              [&](std::string_view line, uint32_t number) {
                                  lines.emplace_back(std::string(line), number);
                                  return Result::Ok();
                              })
                  .level,
              ResultLevel::SUCCESS);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, uint32_t>>{
                         {"ab", 1}, {"cd", 2}, {"ef" + std::string(1, '\0') + "gh", 5}, {"last", 7}}));
}

} // namespace
