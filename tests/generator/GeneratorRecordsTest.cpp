// Tests of the generator's records, orderings, lookups, name pool, names and messages.
#include "generator/GeneratorState.h"

#include "engine/InstallLog.h"
#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"

#include "generator/GeneratorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GeneratorTest::ResetGeneratorGlobals;

// Generator state is global, so it is reset on both sides of a test: before, against what another
// suite left behind, and after, so that this one leaves nothing.
class GeneratorRecords : public ::testing::Test {
protected:
    void SetUp() override { ResetGeneratorGlobals(); }
    void TearDown() override { ResetGeneratorGlobals(); }
};

// Joins key and source in the map's order, so one comparison checks both the order and which of
// several records with equal keys stands where.
std::vector<std::string> Keys(const PatchFileMap& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, record] : map)
        keys.push_back(key + "/" + record.source);
    return keys;
}

TEST_F(GeneratorRecords, PathsGroupByExtensionAndEqualKeysKeepTheirOrder)
{
    PatchFileMap map;
    // The source is the position at which a path was added. Paths 1, 4 and 7 are the same name in
    // two spellings and must come out in just that order.
    const std::vector<std::pair<std::string, std::string>> added = {
        {"Data\\a.txt", "1"}, {"Data\\B.dat", "2"}, {"x.TXT", "3"}, {"DATA\\A.TXT", "4"},
        {"y.txt", "5"},       {"Dir.d\\noext", "6"}, {"Data\\a.txt", "7"}};
    for (const auto& [path, source] : added) {
        PatchFileRecord record;
        record.source = source;
        map.emplace(path, record);
    }
    // No extension first (a dot in a folder name is not one), then dat, then every txt by path.
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"Dir.d\\noext/6", "Data\\B.dat/2", "Data\\a.txt/1",
                                                   "DATA\\A.TXT/4", "Data\\a.txt/7", "x.TXT/3", "y.txt/5"}));
    EXPECT_EQ(map.count("data\\A.txt"), 3u);
}

TEST_F(GeneratorRecords, LookupsByPathAndLocale)
{
    PatchFileMap map;
    // enUS goes in first, and a lookup that disregards the locale must return that one.
    for (const char* locale : {"enUS", "deDE"}) {
        PatchFileRecord record;
        record.locale = locale;
        map.emplace("Data\\x.txt", record);
    }
    // The last argument says whether the locale has to match. When false, DEDE is disregarded and
    // the first record is returned; when true, it is matched without regard to case and finds
    // deDE.
    EXPECT_EQ(FindPatchFileRecord(map, "DATA\\X.TXT", "DEDE", false)->second.locale, LocaleCode("enUS"));
    EXPECT_EQ(FindPatchFileRecord(map, "DATA\\X.TXT", "DEDE", true)->second.locale, LocaleCode("deDE"));
    EXPECT_EQ(FindPatchFileRecord(map, "Data\\x.txt", "frFR", true), map.end());
    EXPECT_EQ(FindPatchFileRecord(map, "Data\\y.txt", "", false), map.end());

    HDFileMap disk;
    // The sizes 1 and 2 serve to tell the two records apart in the checks that follow.
    disk.emplace("Ebh.exe", HDFileRecord{0, "base", 1});
    disk.emplace("EBH.EXE", HDFileRecord{0, "enUS", 2});
    EXPECT_EQ(FindHDFileRecord(disk, "ebh.exe", "ENUS", true)->second.size, 2u);
    EXPECT_EQ(FindHDFileRecord(disk, "ebh.exe", "ENUS", false)->second.size, 1u);
    EXPECT_EQ(FindHDFileRecord(disk, "Other.exe", "", false), disk.end());
}

TEST_F(GeneratorRecords, LocaleCodesAndLists)
{
    // A code holds four characters and a longer text is cut, not refused.
    EXPECT_EQ(LocaleCode("enUSX").View(), "enUS");
    EXPECT_TRUE(LocaleCode("").empty());
    // Plain equality respects case, so a comparison that should accept ENUS has to ask for it by
    // name.
    EXPECT_FALSE(LocaleCode("enUS") == LocaleCode("ENUS"));
    EXPECT_TRUE(LocaleCode("enUS").EqualsIgnoringCase("ENUS"));

    LocaleList list;
    // Fills all 13 slots with the texts "0" to "12". The next Append must report failure and leave
    // the count at 13.
    for (int i = 0; i < LocaleList::kSlots; ++i)
        EXPECT_TRUE(list.Append(std::to_string(i)));
    EXPECT_FALSE(list.Append("more"));
    EXPECT_EQ(list.Count(), 13);
    // Removing closes the gap: "1" moves to slot 0, "12" to slot 11, and slot 12 becomes empty.
    list.RemoveAt(0);
    EXPECT_EQ(list.Count(), 12);
    EXPECT_EQ(list[0].View(), "1");
    EXPECT_TRUE(list[12].empty());
    EXPECT_TRUE(list.Contains("12"));
    EXPECT_FALSE(list.Contains("0"));
}

TEST_F(GeneratorRecords, InternedNamesAreStableAndNeverCut)
{
    // Equal text gives the same pointer even when passed as a different string object, so pooled
    // names can be compared by address. Case counts as a difference.
    const char* first = InternArchiveName("Data\\enUS\\locale-enUS.RUZ");
    EXPECT_EQ(InternArchiveName(std::string("Data\\enUS\\locale-enUS.RUZ")), first);
    EXPECT_NE(InternArchiveName("DATA\\enUS\\locale-enUS.RUZ"), first);

    // Far more than the original 8192 bytes of pool: every name stays whole and every pointer valid.
    std::vector<std::pair<std::string, const char*>> names;
    // Each name is 110 to 112 characters long, about 22,000 in all. The letter repeats after 26
    // names, and the number behind it keeps them distinct.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "Data\\" + std::string(100, char('a' + i % 26)) + std::to_string(i) + ".RUZ";
        names.emplace_back(name, InternArchiveName(name));
    }
    // Runs after all names were added, so a pool that moved its text while growing would be
    // noticed.
    for (const auto& [name, pooled] : names) {
        EXPECT_EQ(std::string(pooled), name);
        EXPECT_EQ(InternArchiveName(name), pooled);
    }
    EXPECT_STREQ(first, "Data\\enUS\\locale-enUS.RUZ");
}

TEST_F(GeneratorRecords, NamesOfPatchArchivesAndLocalePatterns)
{
    struct Case {
        bool classic;
        int32_t index;
        const char* code;
        const char* name;
    };
    // The number in the name is the index plus one and is left out for index 0, so index 8 gives
    // patch-9. A classic name disregards the locale code, as the enUS row shows.
    for (const Case& c : {Case{true, 0, "", "Data\\patch.RUZ"}, Case{true, 1, "", "Data\\patch-2.RUZ"},
                          Case{true, 8, "enUS", "Data\\patch-9.RUZ"},
                          Case{false, 0, "frFR", "Data\\frFR\\patch-frFR.RUZ"},
                          Case{false, 3, "frFR", "Data\\frFR\\patch-frFR-4.RUZ"}}) {
        const char* name = PatchArchiveName(c.classic, c.index, c.code);
        EXPECT_STREQ(name, c.name);
        // The name returned is the pooled one, with the same address as interning the text
        // directly.
        EXPECT_EQ(name, InternArchiveName(c.name));
    }
    EXPECT_EQ(SubstituteLocale("Data\\****\\speech-****.RUZ", "deDE"), "Data\\deDE\\speech-deDE.RUZ");
    // The result is limited to 511 characters and a longer one is cut without an error.
    EXPECT_EQ(SubstituteLocale(std::string(600, 'x'), "deDE").size(), 511u);
    // The extension is compared as a whole and without regard to case. A dot in a folder name does
    // not start one, and `.Trashed` is not `.trash`.
    EXPECT_TRUE(IsLeftoverTempFile("Data\\patch.RUZ.TEMPORARY"));
    EXPECT_TRUE(IsLeftoverTempFile("a.trash"));
    EXPECT_FALSE(IsLeftoverTempFile("trash.d\\file"));
    EXPECT_FALSE(IsLeftoverTempFile("a.Trashed"));
}

TEST_F(GeneratorRecords, ProgressMessagesOnePerExtensionGroup)
{
    InstallerLocalization& table = InstallerLocalization::Get();
    table.SetDefaultSymbol("Installing%sInto%s", "Installing %s into %s");
    // TXT has a text of its own, with markup characters to be escaped. dat has none and falls back
    // to UnknownExtension.
    table.SetDefaultSymbol("MeaningOfExtensionTXT", "text <files>");
    table.SetDefaultSymbol("UnknownExtension", "other files");

    struct Step {
        const char* extension;
        bool made;
        const char* message;
    };
    // Carries the extension of the last message from call to call. TXT after txt belongs to the
    // same group and brings no new message, while dat opens the next group.
    std::string last;
    std::string message;
    for (const Step& step : {Step{"txt", true, "Installing text &lt;files&gt; into patch-enUS.RUZ"},
                             Step{"TXT", false, ""}, Step{"dat", true, "Installing other files into patch-enUS.RUZ"}}) {
        // Keeps the text of an earlier step from standing in for the empty message expected when
        // none is made.
        message.clear();
        EXPECT_EQ(ProgressMessageForFile(last, step.extension, "Data\\enUS\\patch-enUS.RUZ", message), step.made)
            << step.extension;
        EXPECT_EQ(message, step.message);
    }
    EXPECT_EQ(last, "dat");
}

TEST_F(GeneratorRecords, EntryTitleAndUninstallFolderReachTheEngine)
{
    // The `%s%n` must come out literally, so the name may be used as an argument of a format but
    // not as the format itself.
    InstallerProductData::Get().SetDefaultSymbol("ProductName", "Emberholt %s%n <script>");
    Generator().patchFromVersion = "2.0.0.6080";
    Generator().patchTargetVersion = "2.4.3.8606\"";
    Generator().uninstallFolder = "C:\\Games\\Emberholt\\";
    // The product's name and the versions are text, not a format and not markup.
    EXPECT_EQ(FormatEntryTitle(), "Emberholt %s%n &lt;script&gt; (<span class=\"ver\">2.0.0.6080</span> - "
                                  "<span class=\"ver\">2.4.3.8606&quot;</span>)");

    // The engine knows no folder until RegisterGeneratorSources connects it to the generator's
    // state.
    EXPECT_EQ(GetUninstallFolder(), "");
    RegisterGeneratorSources();
    EXPECT_EQ(GetUninstallFolder(), "C:\\Games\\Emberholt\\");
    // Both sources are engine-wide. Left in place, they would go on answering from generator state
    // in tests that follow.
    SetUninstallFolderSource(nullptr);
    InstallLog::Get().SetTitleSource(nullptr);
}

} // namespace
