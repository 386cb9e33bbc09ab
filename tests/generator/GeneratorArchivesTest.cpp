// Tests of the game and patch archive search on kit games: which archive resolves which record on
// level-1 and level-2 games, the older patch archives carried over by patch index, reverted files,
// the "..\Data" variant and FixFonts.
#include "generator/GameArchives.h"

#include "generator/GeneratorFixture.h"

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/RuzakUnit.h"
#include "system/hash/Md5.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::KitMarker;

// Runs OpenGameArchives on small generated games and checks which archive each patch file record
// ends up with. A test writes the game and its patch archives, adds records to patchFiles_ and
// makes one call for each locale; the call fills in the records and may add others for files
// carried over from patch archives. patchFiles_ and dataFolder_ persist between calls, so a later
// locale pass sees the outcome of an earlier one. The font tests at the end use the same call but
// compare the bytes of an archive before and after it.
class GeneratorArchives : public GeneratorFixture {
protected:
    // A path can hold several records, so adding it twice keeps both instead of replacing the
    // first. The size starts at 5, which lets a test tell when the search has put in the archived
    // file's size.
    PatchFileRecord& Add(const std::string& path, const char* locale, bool revert = false)
    {
        PatchFileRecord record;
        record.locale = locale;
        record.revert = revert;
        record.size = 5;
        return patchFiles_.emplace(path, record)->second;
    }
    // The path must be in the map, because the result of find is used without a check.
    const PatchFileRecord& Record(const std::string& path) { return patchFiles_.find(path)->second; }
    // The pooled archive name of the record, "" while it is unresolved.
    std::string HolderOf(const std::string& path)
    {
        // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used where a value is
        // returned, so the end iterator is tested again before it is used.
        const auto found = patchFiles_.find(path);
        EXPECT_NE(found, patchFiles_.end()) << path;
        return found != patchFiles_.end() && found->second.archive != nullptr ? found->second.archive : "";
    }
    Result Open(const char* locale, int32_t patchIndex, bool universal = false)
    {
        return OpenGameArchives(locale, kGameFolder, patchFiles_, patchIndex, universal, dataFolder_);
    }

    PatchFileMap patchFiles_;
    // Handed to OpenGameArchives, which clears it when the game's data lies under ..\Data; the
    // next Open then starts from the cleared value.
    bool dataFolder_ = true;
};

TEST_F(GeneratorArchives, LevelTwoPatchArchivesRankAboveGameArchivesAndRevertedFilesDoNot)
{
    GameSpec spec;
    spec.files["Data\\common.RUZ"] = {{"Interface\\a.xml", "common a"}, {"Interface\\b.xml", "common b"},
                                      {"Interface\\gone.xml", "gone"}};
    spec.files["Data\\enUS\\locale-enUS.RUZ"] = {{"Sound\\v.wav", "voice of enUS, longer than five"}};
    game_.WriteGame(spec);
    // The marker for gone.xml in patch-2.RUZ hides the copy in common.RUZ, which is why that
    // record ends up without an archive.
    game_.WriteArchive("Data\\patch-2.RUZ", {{"Interface\\a.xml", "patched a, longer"},
                                             {"Interface\\b.xml", "patched b"},
                                             KitMarker("Interface\\gone.xml")});
    OpenPatch({"", {}, {{"Only\\new.txt", "new"}, {"Interface\\a.xml", "new a"}}});

    Add("Interface\\a.xml", "base");
    Add("Interface\\b.xml", "base", true);
    Add("Interface\\gone.xml", "base");
    Add("Only\\new.txt", "base");
    Add("Sound\\v.wav", "enUS");
    // The kit's common.RUZ holds this file, yet a record marked as on disk gets no archive.
    Add("Kit\\common.RUZ.txt", "base").onDisk = true;

    ASSERT_EQ(Open("base", 2).level, ResultLevel::SUCCESS);
    EXPECT_EQ(HolderOf("Interface\\a.xml"), "Data\\patch-2.RUZ");
    // The length of "patched a, longer", which has replaced the 5 set by Add.
    EXPECT_EQ(Record("Interface\\a.xml").size, 17u);
    EXPECT_TRUE(Record("Interface\\a.xml").resolved);
    EXPECT_FALSE(Record("Interface\\a.xml").takenAsStored);
    EXPECT_EQ(HolderOf("Interface\\b.xml"), "Data\\common.RUZ");
    EXPECT_EQ(HolderOf("Interface\\gone.xml"), "");
    EXPECT_EQ(HolderOf("Only\\new.txt"), "");
    EXPECT_EQ(HolderOf("Sound\\v.wav"), "");
    EXPECT_EQ(HolderOf("Kit\\common.RUZ.txt"), "");
    EXPECT_TRUE(dataFolder_);
    EXPECT_EQ(HolderOf("Interface\\a.xml"), InternArchiveName("Data\\patch-2.RUZ")) << "a pooled name";

    ASSERT_EQ(Open("enUS", 2).level, ResultLevel::SUCCESS);
    EXPECT_EQ(HolderOf("Sound\\v.wav"), "Data\\enUS\\locale-enUS.RUZ");
    EXPECT_EQ(Record("Sound\\v.wav").size, 31u);
    // Six records were added and six remain: index 2 with patch-2.RUZ as the newest archive
    // carries nothing over.
    EXPECT_EQ(patchFiles_.size(), 6u);
}

// On a level-1 game a plain record goes to the newest patch archive that holds the file: a.xml to
// patch.RUZ, b.xml to patch-2.RUZ. A reverted record that no game archive holds, such as c.xml,
// stays unresolved without making the call fail.
TEST_F(GeneratorArchives, ClassicGameSearchesItsPatchArchivesToo)
{
    GameSpec spec;
    spec.level = 1;
    spec.expansions = 1;
    spec.files["Data\\interface.RUZ"] = {{"Interface\\a.xml", "classic a"}, {"Interface\\b.xml", "classic b"}};
    game_.WriteGame(spec);
    game_.WriteArchive("Data\\patch.RUZ", {{"Interface\\a.xml", "first patch a"}, {"Interface\\b.xml", "b"}});
    game_.WriteArchive("Data\\patch-2.RUZ", {{"Interface\\b.xml", "second patch b"}});

    // substr(5) cuts off the leading Data folder and its backslash, so Data\interface.RUZ gives
    // Kit\interface.RUZ.txt, a file that the search must attribute to that very archive.
    for (const std::string& archive : GameKit::StandardArchives(spec))
        Add("Kit\\" + archive.substr(5) + ".txt", "");
    Add("Interface\\a.xml", "");
    Add("Interface\\b.xml", "");
    Add("Interface\\c.xml", "", true);
    Add("Interface\\b.xml", "", true);

    ASSERT_EQ(Open("", 2).level, ResultLevel::SUCCESS);
    for (const std::string& archive : GameKit::StandardArchives(spec))
        EXPECT_EQ(HolderOf("Kit\\" + archive.substr(5) + ".txt"), archive);
    EXPECT_EQ(HolderOf("Interface\\a.xml"), "Data\\patch.RUZ");
    // Both b.xml records share a path and keep the order in which they were added, so the plain
    // one comes first and the reverted one second.
    auto [first, last] = patchFiles_.equal_range("Interface\\b.xml");
    EXPECT_STREQ(first->second.archive, "Data\\patch-2.RUZ");
    EXPECT_STREQ(std::next(first)->second.archive, "Data\\interface.RUZ") << "a reverted file";
    EXPECT_EQ(HolderOf("Interface\\c.xml"), "");
}

// Starts each case from an empty record map, so whatever it holds afterwards was carried over from
// a patch archive. With index 3 and patches 2 to 6 present, files come from 4, 5 and 6 only, and
// shared.txt, which all of these hold, comes from the newest, patch-6.RUZ.
TEST_F(GeneratorArchives, PatchIndexSelectsTheOlderPatchArchivesCarriedOver)
{
    struct Case {
        int32_t index;
        std::vector<int> present;                    // 1 for patch.RUZ, n for patch-n.RUZ
        std::map<std::string, std::string> carried; // file: the archive it is carried over from
    };
    // The outcome depends on the set of archives as well as on the index: index 0 carries over
    // patch.RUZ and patch-2.RUZ when only these exist, but nothing when patch-3.RUZ is there too.
    const std::vector<Case> cases = {
        {3, {2, 3, 4, 5, 6},
         {{"P\\6.txt", "Data\\patch-6.RUZ"}, {"P\\5.txt", "Data\\patch-5.RUZ"}, {"P\\4.txt", "Data\\patch-4.RUZ"},
          {"P\\shared.txt", "Data\\patch-6.RUZ"}, {"Old\\gone.xml", ""}}},
        {0, {1, 2, 3}, {}},
        {0, {1, 2}, {{"P\\2.txt", "Data\\patch-2.RUZ"}, {"P\\1.txt", "Data\\patch.RUZ"}, {"P\\shared.txt", "Data\\patch-2.RUZ"}}},
        {1, {1, 2}, {{"P\\2.txt", "Data\\patch-2.RUZ"}, {"P\\shared.txt", "Data\\patch-2.RUZ"}}},
        {2, {1, 2}, {}},
        {8, {2, 8, 9}, {{"P\\9.txt", "Data\\patch-9.RUZ"}, {"P\\shared.txt", "Data\\patch-9.RUZ"}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ResetGeneratorValues();
        // Each case gets a folder of its own, so that patch archives written for an earlier case
        // cannot be found by a later one.
        GameKit game("C:\\Index" + std::to_string(i) + "\\");
        game.WriteGame(GameSpec{});
        for (int n : c.present) {
            const std::string name = GameKit::OlderPatchArchive("", n);
            // The numbered file is as many bytes long as its number, so P\6.txt must come out with
            // size 6.
            std::vector<KitFile> files = {{"P\\" + std::to_string(n) + ".txt", std::string(size_t(n), 'x')},
                                          {"P\\shared.txt", "from " + std::to_string(n)}};
            // The marker sits in patch-5.RUZ only, and patch-6.RUZ does not bring the file back,
            // so it is carried over as a deletion.
            if (n == 5)
                files.push_back(KitMarker("Old\\gone.xml"));
            game.WriteArchive(name, files);
        }
        patchFiles_.clear();
        ASSERT_EQ(OpenGameArchives("base", game.Folder(), patchFiles_, c.index, false, dataFolder_).level,
                  ResultLevel::SUCCESS);
        std::map<std::string, std::string> carried;
        for (const auto& [path, record] : patchFiles_) {
            EXPECT_EQ(record.locale, LocaleCode("base"));
            EXPECT_TRUE(record.resolved);
            // A deletion has no archive to copy from, so just the records that are not deleted are
            // taken as stored.
            EXPECT_EQ(record.takenAsStored, !record.deleted) << path;
            carried[path] = record.archive != nullptr ? record.archive : "";
        }
        EXPECT_EQ(carried, c.carried) << "case " << i;
        if (c.index == 3) {
            EXPECT_TRUE(patchFiles_.find("Old\\gone.xml")->second.deleted);
            EXPECT_EQ(patchFiles_.find("P\\6.txt")->second.size, 6u);
        }
    }
}

// Records are matched by path and locale together. The deDE record exists before the passes and is
// resolved in place, while the enUS pass finds no record of its own for the same path and adds
// one, which makes two.
TEST_F(GeneratorArchives, LocalePassesCarryOverTheLocalesPatchArchives)
{
    GameSpec spec;
    spec.locales = {"enUS", "deDE"};
    game_.WriteGame(spec);
    game_.WriteArchive(GameKit::OlderPatchArchive("enUS", 2), {{"Sound\\a.wav", "enUS a"}});
    game_.WriteArchive(GameKit::OlderPatchArchive("deDE", 2), {{"Sound\\a.wav", "deDE a"}});
    Add("Sound\\a.wav", "deDE");
    for (const char* locale : {"base", "enUS", "deDE"})
        ASSERT_EQ(Open(locale, 1).level, ResultLevel::SUCCESS) << locale;
    ASSERT_EQ(patchFiles_.count("Sound\\a.wav"), 2u);
    EXPECT_EQ(FindPatchFileRecord(patchFiles_, "Sound\\a.wav", "deDE", true)->second.archive,
              std::string("Data\\deDE\\patch-deDE-2.RUZ"));
    const PatchFileRecord& carried = FindPatchFileRecord(patchFiles_, "Sound\\a.wav", "enUS", true)->second;
    EXPECT_STREQ(carried.archive, "Data\\enUS\\patch-enUS-2.RUZ");
    EXPECT_TRUE(carried.takenAsStored);
}

TEST_F(GeneratorArchives, ParentDataVariant)
{
    // Data under ..\Data: the flag is cleared and the ..\Data patch rows are searched.
    GameSpec spec;
    spec.parentData = true;
    game_.WriteGame(spec);
    game_.WriteArchive("..\\Data\\patch-2.RUZ", {{"Kit\\common.RUZ.txt", "patched"}});
    Add("Kit\\common.RUZ.txt", "base");
    Add("Kit\\locale-enUS.RUZ.txt", "enUS");
    ASSERT_EQ(Open("base", 2).level, ResultLevel::SUCCESS);
    EXPECT_FALSE(dataFolder_);
    EXPECT_EQ(HolderOf("Kit\\common.RUZ.txt"), "..\\Data\\patch-2.RUZ");
    ASSERT_EQ(Open("enUS", 2).level, ResultLevel::SUCCESS);
    EXPECT_EQ(HolderOf("Kit\\locale-enUS.RUZ.txt"), "..\\Data\\enUS\\locale-enUS.RUZ");

    // Data under Data: a patch archive under ..\Data is not looked at while the flag stays set.
    ResetGeneratorValues();
    // Two folders deep, so that ..\Data is C:\Other\Data and stays apart from the first game's
    // C:\Games\Data.
    GameKit game("C:\\Other\\Game\\");
    game.WriteGame(GameSpec{});
    game.WriteArchive("..\\Data\\patch-2.RUZ", {{"Kit\\common.RUZ.txt", "patched"}});
    patchFiles_.clear();
    Add("Kit\\common.RUZ.txt", "base");
    dataFolder_ = true;
    ASSERT_EQ(OpenGameArchives("base", game.Folder(), patchFiles_, 2, false, dataFolder_).level, ResultLevel::SUCCESS);
    EXPECT_TRUE(dataFolder_);
    EXPECT_EQ(HolderOf("Kit\\common.RUZ.txt"), "Data\\common.RUZ");
    patchFiles_.clear();
    Add("Kit\\common.RUZ.txt", "base");
    // With the flag cleared by hand, the same game gives the other answer: ..\Data\patch-2.RUZ is
    // now searched and outranks Data\common.RUZ.
    dataFolder_ = false;
    ASSERT_EQ(OpenGameArchives("base", game.Folder(), patchFiles_, 2, false, dataFolder_).level, ResultLevel::SUCCESS);
    EXPECT_EQ(HolderOf("Kit\\common.RUZ.txt"), "..\\Data\\patch-2.RUZ");
}

TEST_F(GeneratorArchives, UniversalPatchAndMissingRequiredArchive)
{
    game_.WriteGame(GameSpec{});
    game_.WriteArchive("Data\\patch.RUZ", {{"Kit\\common.RUZ.txt", "patched"}, {"P\\new.txt", "new"}});
    // Only the reverted records are resolved, against the game archives; nothing is carried over.
    Add("Kit\\common.RUZ.txt", "base", true);
    Add("Kit\\expansion.RUZ.txt", "base");
    ASSERT_EQ(Open("base", 0, true).level, ResultLevel::SUCCESS);
    EXPECT_EQ(HolderOf("Kit\\common.RUZ.txt"), "Data\\common.RUZ");
    EXPECT_EQ(HolderOf("Kit\\expansion.RUZ.txt"), "");
    EXPECT_EQ(patchFiles_.size(), 2u);

    // Without this archive of its locale the enUS pass fails. The message must give the bare file
    // name and leave out the folder, as the last check makes sure.
    ASSERT_TRUE(Tarnvale::File::Delete("C:\\Games\\Emberholt\\Data\\enUS\\speech-enUS.RUZ"));
    const Result result = Open("enUS", 2);
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_NE(result.message.find("speech-enUS.RUZ"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("Data\\enUS"), std::string::npos) << result.message;
}

// Tests the archives the kit writes rather than the search: one file is read back, and its stored
// CRC and MD5 are compared with values computed here from the same data.
TEST_F(GeneratorArchives, KitArchivesCarryCrcAndMd5)
{
    const std::string data = "attributes of a kit file";
    game_.WriteArchive("Data\\check.RUZ", {{"Dir\\file.txt", data}});
    Result result;
    RUZArchive archive;
    ASSERT_FALSE(archive.Open(result, std::string(kGameFolder) + "Data\\check.RUZ", 10).IsError()) << result.message;
    RUZFile file;
    ASSERT_FALSE(file.OpenFromArchive(result, "Dir\\file.txt", archive.GetHandle()).IsError()) << result.message;
    EXPECT_EQ(file.GetCRC(), crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    uint8_t md5[Tarnvale::Md5DigestSize];
    Tarnvale::Md5Compute(data.size(), md5, data.data());
    const uint8_t* stored = Tarnvale::IORuzakUnit::From(file.GetUnit())->GetFileMD5();
    // Ends the test here if no MD5 is stored, before the comparison below reads through the
    // pointer.
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(std::equal(md5, md5 + sizeof md5, stored));
}

// Adds a level-1 game whose fonts.RUZ lacks one font, with the fixFonts flag set. With that flag
// Open also writes zeros over archived fonts, so a test has to read the spans or bytes it compares
// beforehand.
class GeneratorArchivesFonts : public GeneratorArchives {
protected:
    void SetUp() override
    {
        GeneratorArchives::SetUp();
        GameSpec spec;
        spec.level = 1;
        // Every font but the third, which stops the zeroing after the second.
        spec.files["Data\\fonts.RUZ"] = {{"Fonts\\FZBWJW.TTF", std::string(40000, 'a')},
                                         {"Fonts\\FZJZJW.TTF", std::string(3000, 'b') + "tail"},
                                         {"Fonts\\FZXHJW.TTF", std::string(2000, 'd')},
                                         {"Fonts\\FZXHLJW.ttf", std::string(1000, 'e')},
                                         {"Fonts\\Other.TTF", std::string(500, 'f')}};
        game_.WriteGame(spec);
        Generator().patchFlags.fixFonts = true;
    }

    // The stored span of an archived file in the archive file: offset and stored size.
    static std::pair<uint64_t, uint32_t> StoredSpan(const std::string& name)
    {
        Tarnvale::KFileArchive archive = nullptr;
        EXPECT_TRUE(Tarnvale::KFileOpenArchive(kFonts, 0, 0, &archive));
        Tarnvale::IOUnit* unit = nullptr;
        EXPECT_EQ(Tarnvale::KFileOpenFileEx(archive, name.c_str(), 0, &unit), Tarnvale::kOpenFileInArchive);
        const std::pair<uint64_t, uint32_t> span = {Tarnvale::KFileGetFileOffset(unit),
                                                    Tarnvale::KFileGetCompressedSize(unit)};
        // Offset and size are copied out first, then the unit is released before the archive it
        // was opened from is closed.
        Tarnvale::IOUnit::Release(unit);
        Tarnvale::KFileCloseArchive(archive);
        return span;
    }
    // Reads the same archive as kFonts, but as a file of the host system, which shows the raw
    // bytes.
    std::string FontsBytes() const { return TarnvaleTest::ReadHostFile(Host("Games/Emberholt/Data/fonts.RUZ")); }

    static constexpr const char* kFonts = "C:\\Games\\Emberholt\\Data\\fonts.RUZ";
};

TEST_F(GeneratorArchivesFonts, FixFontsZeroesExactlyTheStoredSpansUpToAMissingFont)
{
    const std::pair<uint64_t, uint32_t> zeroed[] = {StoredSpan("Fonts\\FZBWJW.TTF"), StoredSpan("Fonts\\FZJZJW.TTF")};
    const std::string before = FontsBytes();
    ASSERT_EQ(Open("", 2).level, ResultLevel::SUCCESS);
    const std::string after = FontsBytes();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        bool inSpan = false;
        // A span runs from its offset up to, but not including, offset + size: offset 100 with 20
        // bytes covers 100 to 119.
        for (const auto& [offset, size] : zeroed)
            inSpan = inSpan || (i >= offset && i < offset + size);
        ASSERT_EQ(after[i], inSpan ? '\0' : before[i]) << i;
    }
    // The missing font makes this call report failure, although Open above succeeded with the same
    // archive.
    EXPECT_FALSE(ApplyFixFonts(kFonts));
    // Zeroing a single file fails when the archive lacks it or does not exist itself; a file that
    // is there can be zeroed on its own.
    EXPECT_FALSE(ZeroArchivedFile(kFonts, "Fonts\\Missing.TTF"));
    EXPECT_FALSE(ZeroArchivedFile("C:\\Games\\Emberholt\\Data\\none.RUZ", "Fonts\\FZBWJW.TTF"));
    EXPECT_TRUE(ZeroArchivedFile(kFonts, "Fonts\\Other.TTF"));
}

// SetUp has set fixFonts here too, so it is the option alone that keeps the bytes unchanged, and
// the archives still open with success.
TEST_F(GeneratorArchivesFonts, NondestructiveRunLeavesTheArchiveAlone)
{
    SetOption("nondestructive", "1");
    const std::string before = FontsBytes();
    ASSERT_EQ(Open("", 2).level, ResultLevel::SUCCESS);
    EXPECT_EQ(FontsBytes(), before);
}

} // namespace
