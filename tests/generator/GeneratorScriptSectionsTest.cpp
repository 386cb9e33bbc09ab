// Tests of the script's sections, each written alone from a prepared run and compared line by line
// with its golden text: head and removal, patch archives and the test-install copy, files on disk,
// the rebuilt backup archives and the game's patch archives.
#include "ScriptFixture.h"

#include "engine/text/StringUtilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace GeneratorTest;
using TarnvaleTest::KitRequiredLists;

// The separators differ only in their indent of two or three blanks. They are part of the compared
// text, so a change in the writer's indent shows up in the tests that include them.
const std::string kSep2 = "  <!-- ======================================================================== -->\n";
const std::string kSep3 = "   <!-- ======================================================================== -->\n";

// Tests here prepare run_ and the files of game_, call one section writer and compare what Written
// returns. Written(n) leaves out the first n lines, which are the section's heading. Writers also
// leave data in run_ for later writers, so a test that calls two of them keeps run_ and clears
// only lines_.
class GeneratorScriptSections : public ScriptFixture {};

TEST_F(GeneratorScriptSections, HeadSetupAndRemoval)
{
    PatchSpec patch;
    patch.lists = KitRequiredLists();
    // The four names take different ways. Tools.app is a folder and becomes a recursive delete,
    // Interface a plain folder delete marked optional, and old.RUZ a file delete. missing.RUZ is
    // not on disk and gets no line. The lines come in path order, not in that of the list.
    patch.lists["delete.lst"] = "Tools.app\r\nInterface\r\nData\\old.RUZ\r\nData\\missing.RUZ\r\n";
    OpenPatch(patch);
    game_.WriteFile("Tools.app\\x.txt", "x");
    game_.WriteFile("Interface\\y.txt", "y");
    game_.WriteFile("Data\\old.RUZ", "old");
    // The lengths of these files, 9 and 2, reappear in the comment behind their delete lines.
    // Data\kept.txt has neither extension and must not appear.
    game_.WriteFile("a.temporary", "123456789");
    game_.WriteFile("Data\\b.Trash", "12");
    game_.WriteFile("Data\\kept.txt", "kept");
    std::string deep, deeper;
    for (int level = 1; level <= 15; ++level)
        deep += "d" + std::to_string(level) + "\\";
    game_.WriteFile(deep + "found.temporary", "1");
    game_.WriteFile(deep + "d16\\lost.temporary", "1");
    // A joined path over 260 characters is skipped, never cut to another path.
    const std::string longFolder = "Games/Emberholt/" + std::string(200, 'L') + "/" + std::string(40, 'M');
    std::filesystem::create_directories(Host(longFolder));
    TarnvaleTest::WriteHostFile(Host(longFolder + "/far.temporary"), "1");
    // A link out of the game is never entered.
    game_.WriteFile("..\\..\\Outside\\z.temporary", "outside");
    // The link leads to the folder holding z.temporary. Following it would put a delete line for a
    // file outside the game into the script.
    std::filesystem::create_directory_symlink(Host("Outside"), Host("Games/Emberholt/Linked"));

    // Ampersand and quotes have to be escaped, since the version ends up inside an attribute.
    run_.commands.patchVersion = "1.2 & \"beta\"";
    // base is not a locale folder, so the QDB lines further down are expected for enUS and deDE
    // alone.
    Languages({"base", "enUS", "deDE"});
    // Writes the opening of the install element and so has to come before any section.
    WriteScriptHead(run_);
    ASSERT_TRUE(WriteRemovalSection(run_)) << run_.status.message;
    EXPECT_EQ(run_.status.level, ResultLevel::SUCCESS) << run_.status.message;

    // Paths for the location "user" are relative to the game, while the left-over files under
    // "root" are given in full. The left-over files are sorted with regard to case, which places
    // `Data` before `a.temporary` and that before `d1`.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<install>\n"
        "\n" + kSep2 +
        "  <!-- Setup -->\n" + kSep2 +
        "  <pad_install_size megabytes=\"50\" />\n"
        "  <log message=\"1.2 &amp; &quot;beta&quot;\" />\n"
        "  <replace symbol=\"PublicKey\" with=\"" + TestKeyText() + "\" />\n"
        "\n" + kSep2 +
        "  <!-- Remove hard disk files -->\n" + kSep2 +
        "  <!-- handle delete list -->\n"
        "  <target location=\"user\">\n"
        "   <delete type=\"file\" path=\"Data\\old.RUZ\" />\n"
        "   <delete type=\"folder\" path=\"Interface\" optional=\"1\" />\n"
        "   <delete type=\"recursive_folder\" path=\"Tools.app\" />\n"
        "  </target>\n"
        "  <!-- deleting left-over temporary files -->\n"
        "  <target location=\"root\">\n"
        "   <delete path=\"C:\\Games\\Emberholt\\Data\\b.Trash\" /><!--  2 -->\n"
        "   <delete path=\"C:\\Games\\Emberholt\\a.temporary\" /><!--  9 -->\n"
        "   <delete path=\"C:\\Games\\Emberholt\\" + deep + "found.temporary\" /><!--  1 -->\n"
        "  </target>\n"
        "  <!-- cleaning up QDBs -->\n"
        "  <target location=\"user\">\n"
        "    <create_folder path=\"Cache\" conflict=\"overlay_folders\" uninstall=\"recursive\" />\n"
        "    <delete type=\"recursive_folder\" path=\"Cache\\QDB\" optional=\"1\" />\n"
        "    <create_folder path=\"Cache\\QDB\\enUS\" uninstall=\"recursive\" />\n"
        "    <delete type=\"recursive_folder\" path=\"Data\\enUS\\QDB\" optional=\"1\" />\n"
        "    <create_folder path=\"Cache\\QDB\\deDE\" uninstall=\"recursive\" />\n"
        "    <delete type=\"recursive_folder\" path=\"Data\\deDE\\QDB\" optional=\"1\" />\n"
        "  </target>\n"
        "\n";
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(run_.status.level, ResultLevel::SUCCESS);
}

TEST_F(GeneratorScriptSections, TestInstallDeletesUnderThePrefixAndAFirstOneHasNoLeftoverScan)
{
    PatchSpec patch;
    patch.lists = KitRequiredLists();
    patch.lists["delete.lst"] = "Data\\old.RUZ\r\n";
    OpenPatch(patch);
    // The file to delete exists under the prefix and not in the game's own Data folder. A delete
    // line can therefore come only from looking in the target folder.
    game_.WriteFile("EbhTest\\Data\\old.RUZ", "old");
    // Lies in the game folder, outside the target folder. The scan covers the target folder, so
    // the block of left-over files is written but stays empty.
    game_.WriteFile("a.temporary", "1");
    run_.commands.prefix = "EbhTest\\";
    // Must agree with the prefix: the prefix goes into the written paths, and the target folder is
    // where files are looked up.
    run_.targetFolder = std::string(kGameFolder) + "EbhTest\\";
    // Without locale folders there are no QDB lines, even though a language is set.
    run_.useLocale = false;
    Languages({"enUS"});
    ASSERT_TRUE(WriteRemovalSection(run_));
    EXPECT_EQ(Written(3), "  <!-- handle delete list -->\n"
                          "  <target location=\"user\">\n"
                          "   <delete type=\"file\" path=\"EbhTest\\Data\\old.RUZ\" />\n"
                          "  </target>\n"
                          "  <!-- deleting left-over temporary files -->\n"
                          "  <target location=\"root\">\n"
                          "  </target>\n"
                          "\n");

    // A target folder that does not exist yet: no left-over section, and a classic game no QDB lines.
    lines_.lines.clear();
    // run_ keeps the names read by the first call, so the list is emptied before the section reads
    // it again.
    run_.deleteList.clear();
    // Takes old.RUZ away together with the folder. The second text therefore has no delete line
    // either, besides having no left-over section.
    std::filesystem::remove_all(Host("Games/Emberholt/EbhTest"));
    ASSERT_TRUE(WriteRemovalSection(run_));
    EXPECT_EQ(Written(3), "  <!-- handle delete list -->\n"
                          "  <target location=\"user\">\n"
                          "  </target>\n"
                          "\n");
}

TEST_F(GeneratorScriptSections, RemovalStopsWhenTheDeleteListIsMissing)
{
    PatchSpec patch;
    // The archive opens and can be read, but has no delete.lst.
    patch.lists = {{"patch.lst", ""}};
    OpenPatch(patch);
    EXPECT_FALSE(WriteRemovalSection(run_));
    EXPECT_EQ(run_.status.level, ResultLevel::ERROR);
    // The three lines are the section's heading, written before the list is read. Nothing may
    // follow once the reading has failed.
    EXPECT_EQ(lines_.lines.size(), 3u);
}

TEST_F(GeneratorScriptSections, PatchArchivesAndTheTestInstallCopy)
{
    game_.WriteFile("..\\..\\Patch\\ebh-partial-1.RUZ", "part");
    game_.WriteFile("..\\..\\Patch\\ebh-partial-2.RUZ", "part");
    // With no part 3 on disk the search ends after part 2, so part 4 is not opened and partCount
    // becomes 2.
    game_.WriteFile("..\\..\\Patch\\ebh-partial-4.RUZ", "part");
    game_.WriteFile("Readme.txt", "readme");
    // Given a value so that its clearing can be seen: with a prefix set, the section empties the
    // uninstall folder.
    Generator().uninstallFolder = "C:\\Games\\Emberholt\\";
    run_.commands.prefix = "EbhTest\\";
    run_.targetFolder = std::string(kGameFolder) + "EbhTest\\";
    Languages({"base", "enUS", "deDE"});
    // Runs parallel to the languages above, one entry per language in the same order. base has no
    // backup archive of its own.
    run_.hasBackupFiles = {false, true, true};
    // A base file is copied out of the backup archive of both locales, while the enUS file comes
    // from the enUS archive alone.
    run_.testFiles.emplace("Interface\\base.txt", HDFileRecord{1, "base", 4});
    run_.testFiles.emplace("Interface\\patched.txt", HDFileRecord{1, "base", 4});
    run_.testFiles.emplace("Interface\\us.txt", HDFileRecord{1, "enUS", 5});
    // Not on disk and in no backup archive, so it gets no copy line. Readme.txt next to it is on
    // disk, and its size of 6 is taken from the file there, not from the 0 in its record.
    run_.testFiles.emplace("Missing.txt", HDFileRecord{0, "base", 0});
    run_.testFiles.emplace("Readme.txt", HDFileRecord{0, "base", 0});
    // A patch record for the same path is enough to keep patched.txt out of the copies, even
    // though it is for deDE and the test file is for base.
    Add("Interface\\patched.txt", "deDE", "p.ptc", 3);

    // The archive elements opened here are not closed here. WriteGamePatchArchivesSection closes
    // them at the end of the script, and partCount tells it how many there are.
    WritePatchArchivesSection(run_, kPatchPath);
    EXPECT_EQ(run_.partCount, 2);
    EXPECT_TRUE(Generator().uninstallFolder.empty());
    EXPECT_EQ(Written(), kSep2 + "  <!-- Patching -->\n" + kSep2 +
                             "  <!-- Open patch archives -->\n"
                             "  <archive origin=\"root\" channel=\"1\" path=\"C:\\Patch\\ebh-partial-1.RUZ\" signature=\"{PublicKey}\">\n"
                             "  <archive origin=\"root\" channel=\"1\" path=\"C:\\Patch\\ebh-partial-2.RUZ\" signature=\"{PublicKey}\">\n"
                             "  <archive origin=\"root\" channel=\"1\" path=\"{InternalArchive}\" signature=\"{PublicKey}\">\n"
                             "\n" + kSep3 +
                             "   <!-- EbhTest -->\n" + kSep3 +
                             "   <repack_into type=\"file\">\n"
                             "    <target location=\"root\">\n"
                             "     <create_folder path=\"C:\\Games\\Emberholt\\EbhTest\\\" conflict=\"replace\" />\n"
                             "     <archive origin=\"root\" channel=\"0\" path=\"C:\\Games\\Emberholt\\Data\\enUS\\backup-enUS.RUZ\">\n"
                             "      <repack input0=\"Interface\\base.txt\" to=\"C:\\Games\\Emberholt\\EbhTest\\Interface\\base.txt\" size=\"4\" />\n"
                             "      <repack input0=\"Interface\\us.txt\" to=\"C:\\Games\\Emberholt\\EbhTest\\Interface\\us.txt\" size=\"5\" />\n"
                             "     </archive>\n"
                             "     <archive origin=\"root\" channel=\"0\" path=\"C:\\Games\\Emberholt\\Data\\deDE\\backup-deDE.RUZ\">\n"
                             "      <repack input0=\"Interface\\base.txt\" to=\"C:\\Games\\Emberholt\\EbhTest\\Interface\\base.txt\" size=\"4\" />\n"
                             "     </archive>\n"
                             "     <repack input0=\"C:\\Games\\Emberholt\\Readme.txt\" to=\"C:\\Games\\Emberholt\\EbhTest\\Readme.txt\" size=\"6\" />\n"
                             "    </target>\n"
                             "   </repack_into>\n"
                             "\n");

    // Without a prefix only the archive lines and one empty line; the uninstall folder stays.
    lines_.lines.clear();
    // Reset so that the 0 expected below cannot be mistaken for a value left by the first call.
    run_.partCount = 0;
    run_.commands.prefix.clear();
    Generator().uninstallFolder = "C:\\Uninstall\\";
    // Parts 2 and 4 are still there, but numbering starts at 1 and the search ends at once, so no
    // part is opened.
    std::filesystem::remove(Host("Patch/ebh-partial-1.RUZ"));
    WritePatchArchivesSection(run_, kPatchPath);
    EXPECT_EQ(run_.partCount, 0);
    EXPECT_EQ(Generator().uninstallFolder, "C:\\Uninstall\\");
    // Leaves out the three heading lines and the one about opening archives.
    EXPECT_EQ(Written(4), "  <archive origin=\"root\" channel=\"1\" path=\"{InternalArchive}\" signature=\"{PublicKey}\">\n\n");
}

// A base file patched on disk with copies in the enUS and deDE backup archives: one step on disk,
// one patch line per rebuilt archive, a copy line per unchanged file, and the record removed only at
// the last language.
TEST_F(GeneratorScriptSections, OnDiskFilesWithBackupAndTheirRebuiltArchives)
{
    Languages({"base", "enUS", "deDE"});
    run_.hasBackupFiles = {false, true, true};
    // Against the disk records below, the sizes show that a patch line states the larger of the
    // two. For hd.txt that is 1000 from the patch over 900 on disk, and for us.txt 1200 on disk
    // over 10 from the patch.
    AddOnDisk("Interface\\hd.txt", "base", "hd.ptc", 1000);
    AddHD("Interface\\hd.txt", "base", 900, {"enUS", "deDE"});
    // Has no patch record. It gets no disk line and is copied unchanged into both rebuilt
    // archives, with its exact size and no question mark.
    AddHD("Interface\\same.txt", "base", 7, {"enUS", "deDE"});
    AddOnDisk("Interface\\us.txt", "enUS", "us.ptc", 10);
    AddHD("Interface\\us.txt", "enUS", 1200, {"enUS"});

    ASSERT_TRUE(WriteDiskFilesSection(run_)) << run_.status.message;
    // The base record has to serve enUS and deDE, and removing it at the first of them would lose
    // the deDE line checked below. After the last language nothing is left.
    EXPECT_TRUE(run_.patchFiles.empty());
    // hd.txt is written to disk once, from the backup archive of the first locale that holds it,
    // and there is no block for deDE. The three hard drive headings appear even with nothing below
    // them.
    EXPECT_EQ(Written(), kSep3 + "   <!-- Patching to files on disk -->\n" + kSep3 +
                             "   <target location=\"root\">\n"
                             "    <!-- patch notes -->\n"
                             "    <repack_into type=\"file\" conflict=\"replace\">\n"
                             "    </repack_into>\n"
                             "    <!-- patching HD files with backup-enUS.RUZ -->\n"
                             "    <archive origin=\"root\" channel=\"0\" path=\"C:\\Games\\Emberholt\\Data\\enUS\\backup-enUS.RUZ\">\n"
                             "     <repack_into type=\"file\" conflict=\"replace\"><repack type=\"patch\" input0=\"Interface\\hd.txt\" input1=\"hd.ptc\" to=\"C:\\Games\\Emberholt\\Interface\\hd.txt\" size=\"1000?\" /></repack_into>\n"
                             "     <repack_into type=\"file\" conflict=\"replace\"><repack type=\"patch\" input0=\"Interface\\us.txt\" input1=\"us.ptc\" to=\"C:\\Games\\Emberholt\\Interface\\us.txt\" size=\"1200?\" /></repack_into>\n"
                             "    </archive>\n"
                             "    <!-- patching HD files for base from the hard drive -->\n"
                             "    <!-- patching HD files for enUS from the hard drive -->\n"
                             "    <!-- patching HD files for deDE from the hard drive -->\n"
                             "   </target>\n");
    // While writing the disk steps the section also collects, per locale, the patch lines for the
    // rebuilt archives. Here `to` is a name inside the archive and not a path on disk. deDE gets
    // hd.txt but not us.txt, which is for enUS.
    EXPECT_EQ(Lines(run_.fromBackup),
              "enUS       <repack type=\"patch\" input0=\"Interface\\hd.txt\" input1=\"hd.ptc\" to=\"Interface\\hd.txt\" size=\"1000?\" />\n"
              "enUS       <repack type=\"patch\" input0=\"Interface\\us.txt\" input1=\"us.ptc\" to=\"Interface\\us.txt\" size=\"1200?\" />\n"
              "deDE       <repack type=\"patch\" input0=\"Interface\\hd.txt\" input1=\"hd.ptc\" to=\"Interface\\hd.txt\" size=\"1000?\" />\n");

    lines_.lines.clear();
    // Relies on what WriteDiskFilesSection left in run_, which is why only the written lines were
    // cleared. Called first, it would find no patch lines to use.
    ASSERT_TRUE(WriteBackupArchivesSection(run_));
    // The locale code is needed four times: as folder and in the file name, for the new archive
    // and for the old one it reads from.
    const auto rebuilt = [](const char* code) {
        return FormatString("    <!-- updating backup.RUZ -->\n"
                            "    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"Data\\%s\\backup-%s.RUZ\">\n"
                            "     <archive origin=\"root\" channel=\"0\" path=\"C:\\Games\\Emberholt\\Data\\%s\\backup-%s.RUZ\">\n"
                            "      <repack type=\"ruzcopy\" input0=\"Interface\\same.txt\" size=\"7\" />\n",
                            code, code, code, code);
    };
    // Skips the nine heading lines. Inside the old archive's block the unchanged files are copied
    // first and the patched ones follow.
    EXPECT_EQ(Written(9), rebuilt("enUS") +
                              "      <repack type=\"patch\" input0=\"Interface\\hd.txt\" input1=\"hd.ptc\" to=\"Interface\\hd.txt\" size=\"1000?\" />\n"
                              "      <repack type=\"patch\" input0=\"Interface\\us.txt\" input1=\"us.ptc\" to=\"Interface\\us.txt\" size=\"1200?\" />\n"
                              "     </archive>\n"
                              "    </repack_into>\n" +
                              rebuilt("deDE") +
                              "      <repack type=\"patch\" input0=\"Interface\\hd.txt\" input1=\"hd.ptc\" to=\"Interface\\hd.txt\" size=\"1000?\" />\n"
                              "     </archive>\n"
                              "    </repack_into>\n");
}

// A locale whose backup archive held nothing gets no block of the old archive, only its disk lines.
TEST_F(GeneratorScriptSections, AnEmptyBackupArchiveGivesOnlyTheDiskLines)
{
    Languages({"base", "enUS"});
    // enUS has no backup files, so the disk section takes hd.txt from the hard drive and collects
    // its line in that form.
    run_.hasBackupFiles = {false, false};
    AddOnDisk("Interface\\hd.txt", "base", "hd.ptc", 10);
    // Must run before the rebuild because it collects the lines used there. Its own output is of
    // no interest and is cleared next.
    ASSERT_TRUE(WriteDiskFilesSection(run_));
    lines_.lines.clear();
    ASSERT_TRUE(WriteBackupArchivesSection(run_));
    // `input0` is the full path on disk and `to` the name within the archive. No archive element
    // surrounds the line, as there is no old content to read.
    EXPECT_EQ(Written(9), "    <!-- updating backup.RUZ -->\n"
                          "    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"Data\\enUS\\backup-enUS.RUZ\">\n"
                          "     <repack type=\"patch\" input0=\"C:\\Games\\Emberholt\\Interface\\hd.txt\" input1=\"hd.ptc\" to=\"Interface\\hd.txt\" size=\"10?\" />\n"
                          "    </repack_into>\n");
}

TEST_F(GeneratorScriptSections, NothingPatchedOnDiskRebuildsNoBackupArchive)
{
    Languages({"base", "enUS"});
    // The backup archive does hold a file, but without a patched one there is no reason to write
    // it anew.
    run_.hasBackupFiles = {false, true};
    AddHD("Interface\\same.txt", "base", 7, {"enUS"});
    ASSERT_TRUE(WriteDiskFilesSection(run_));
    lines_.lines.clear();
    ASSERT_TRUE(WriteBackupArchivesSection(run_));
    // Nine lines are the heading alone, with no repack_into for enUS.
    EXPECT_EQ(lines_.lines.size(), 9u) << Written();
}

// A classic game: its records carry the empty locale, which stands for the one patch language.
TEST_F(GeneratorScriptSections, ClassicGameFilesFromTheHardDriveAndReverted)
{
    run_.useLocale = false;
    Languages({"enGB"});
    // Apart from the game folder, so the expected text shows that the file marked uninstallSkip is
    // patched here and not in the game folder.
    Generator().uninstallFolder = "C:\\Uninst\\";
    // Refers to the record inside the map, so the flags set next are seen by the section. With
    // both set, the disk step is wrapped in `nonfatal` and marked `uninstall="skip"`.
    PatchFileRecord& runOnce = AddOnDisk("Config\\RunOnce.cfg", "", "runonce.ptc", 7);
    runOnce.runOnce = true;
    runOnce.optional = true;
    AddOnDisk("Uninstall.exe", "", "uninst.ptc", 9).uninstallSkip = true;
    PatchFileRecord& reverted = AddOnDisk("Ebh.exe", "", "exe.ptc", 11);
    // Makes the file come from the base archive by its plain name and not from the copy on disk.
    reverted.revert = true;
    // The base archive is found one folder above the game folder. It has to exist here, or the
    // section fails as in AMissingBaseArchiveStopsTheRun.
    game_.WriteFile("..\\Data\\base.RUZ", "base");

    ASSERT_TRUE(WriteDiskFilesSection(run_)) << run_.status.message;
    // The seven lines left out are the heading, the target element and the empty block for patch
    // notes. Files from the hard drive come first and the reverted one follows inside its archive
    // block.
    EXPECT_EQ(Written(7), "    <!-- patching HD files for enGB from the hard drive -->\n"
                          "    <nonfatal><repack_into type=\"file\" conflict=\"replace\" uninstall=\"skip\"><repack type=\"patch\" input0=\"C:\\Games\\Emberholt\\Config\\RunOnce.cfg\" input1=\"runonce.ptc\" to=\"C:\\Games\\Emberholt\\Config\\RunOnce.cfg\" size=\"7?\" /></repack_into></nonfatal>\n"
                          "    <repack_into type=\"file\" conflict=\"replace\"><repack type=\"patch\" input0=\"C:\\Uninst\\Uninstall.exe\" input1=\"uninst.ptc\" to=\"C:\\Uninst\\Uninstall.exe\" size=\"9?\" /></repack_into>\n"
                          "    <!-- patching HD files from base.RUZ -->\n"
                          "    <archive origin=\"root\" channel=\"0\" path=\"C:\\Games\\Emberholt\\..\\Data\\base.RUZ\">\n"
                          "     <repack_into type=\"file\" conflict=\"replace\"><repack type=\"patch\" input0=\"Ebh.exe\" input1=\"exe.ptc\" to=\"C:\\Games\\Emberholt\\Ebh.exe\" size=\"11?\" /></repack_into>\n"
                          "    </archive>\n"
                          "   </target>\n");
    // Both lines are filed under enGB although the records have an empty locale. Ebh.exe is not
    // among them because the rebuild must read it from the base archive. `uninstall="skip"` is
    // gone here, while `nonfatal` stays.
    EXPECT_EQ(Lines(run_.fromDisk),
              "enGB      <nonfatal><repack type=\"patch\" input0=\"C:\\Games\\Emberholt\\Config\\RunOnce.cfg\" input1=\"runonce.ptc\" to=\"Config\\RunOnce.cfg\" size=\"7?\" /></nonfatal>\n"
              "enGB      <repack type=\"patch\" input0=\"C:\\Uninst\\Uninstall.exe\" input1=\"uninst.ptc\" to=\"Uninstall.exe\" size=\"9?\" />\n");

    // The rebuilt backup archive reads the reverted file from the base archive the disk part found.
    lines_.lines.clear();
    ASSERT_TRUE(WriteBackupArchivesSection(run_));
    // A classic game has a single Data\backup.RUZ without a locale folder. The reverted file's
    // block comes first, then the collected hard drive lines in their order.
    EXPECT_EQ(Written(9), "    <!-- updating backup.RUZ -->\n"
                          "    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"Data\\backup.RUZ\">\n"
                          "     <archive origin=\"root\" channel=\"0\" path=\"C:\\Games\\Emberholt\\..\\Data\\base.RUZ\">\n"
                          "     <repack type=\"patch\" input0=\"Ebh.exe\" input1=\"exe.ptc\" to=\"Ebh.exe\" size=\"11?\" />\n"
                          "     </archive>\n"
                              "     <nonfatal><repack type=\"patch\" input0=\"C:\\Games\\Emberholt\\Config\\RunOnce.cfg\" input1=\"runonce.ptc\" to=\"Config\\RunOnce.cfg\" size=\"7?\" /></nonfatal>\n"
                              "     <repack type=\"patch\" input0=\"C:\\Uninst\\Uninstall.exe\" input1=\"uninst.ptc\" to=\"Uninstall.exe\" size=\"9?\" />\n"
                              "    </repack_into>\n");
}

TEST_F(GeneratorScriptSections, AMissingBaseArchiveStopsTheRun)
{
    run_.useLocale = false;
    Languages({"enGB"});
    // A reverted file needs the base archive, and this test writes none to disk.
    AddOnDisk("Ebh.exe", "", "exe.ptc", 11).revert = true;
    EXPECT_FALSE(WriteDiskFilesSection(run_));
    EXPECT_EQ(run_.status.level, ResultLevel::ERROR);
    // The message has to name the archive that could not be found.
    EXPECT_NE(run_.status.message.find("..\\Data\\base.RUZ"), std::string::npos) << run_.status.message;
}

TEST_F(GeneratorScriptSections, IgnoreBackupRuzPatchesFromTheHardDriveOnly)
{
    // With this flag the backup archives are neither read nor rebuilt, even though the records
    // below say that enUS has one and that it holds hd.txt.
    Generator().patchFlags.ignoreBackupRuz = true;
    Languages({"base", "enUS"});
    run_.hasBackupFiles = {false, true};
    AddOnDisk("Interface\\hd.txt", "base", "hd.ptc", 10);
    AddHD("Interface\\hd.txt", "base", 9, {"enUS"});
    ASSERT_TRUE(WriteDiskFilesSection(run_));
    // A full path as `input0` shows the file is read from the hard drive, since a name inside a
    // backup archive would be relative.
    EXPECT_NE(Written().find("input0=\"C:\\Games\\Emberholt\\Interface\\hd.txt\""), std::string::npos);
    // Nothing is collected for a rebuild, which is why the next section ends after its nine
    // heading lines.
    EXPECT_TRUE(run_.fromDisk.empty() && run_.fromBackup.empty());
    lines_.lines.clear();
    ASSERT_TRUE(WriteBackupArchivesSection(run_));
    EXPECT_EQ(lines_.lines.size(), 9u) << Written();
}

class GeneratorPatchArchivesSection : public ScriptFixture {
protected:
    // Adds the texts for progress messages. They have to be in place before the section runs,
    // since it looks them up while writing.
    void SetUp() override
    {
        // Goes first, so that the base fixture's preparation cannot undo the texts set after it.
        ScriptFixture::SetUp();
        InstallerLocalization& texts = InstallerLocalization::Get();
        texts.SetDefaultSymbol("MeaningOfExtensionTEX", "textures");
        texts.SetDefaultSymbol("MeaningOfExtensionMDL", "models");
        // Serves extensions without a text of their own. The .wav file in the first test gets
        // "files" this way.
        texts.SetDefaultSymbol("UnknownExtension", "files");
        texts.SetDefaultSymbol("Installing%sInto%s", "Installing %s into %s");
    }
    // Adds a record whose present version is in the named archive, as if the search for it had
    // already been done. The patch is named after the path with `.ptc` added, which is what the
    // expected `input1` shows.
    PatchFileRecord& Held(const std::string& path, const char* locale, const char* archive, uint32_t size)
    {
        PatchFileRecord& record = Add(path, locale, path + ".ptc", size);
        // Equal archive names share one pooled pointer, so records of the same archive can be
        // recognised as one group.
        record.archive = InternArchiveName(archive);
        record.resolved = true;
        return record;
    }
};

TEST_F(GeneratorPatchArchivesSection, MarkersMigrationPatchGroupsCopiesAndClosing)
{
    Languages({"base", "enUS"});
    // t2 is in another archive than t1 and t3, though it lies between them by path. The output
    // groups by archive first, so t1 and t3 come together and patch-2 gets a block of its own.
    // Inside a block records go by extension, with mdl before tex and one progress line for each.
    Held("Tex\\t1.tex", "base", "Data\\common.RUZ", 10);
    Held("Tex\\t2.tex", "base", "Data\\patch-2.RUZ", 20);
    Held("Tex\\t3.tex", "base", "Data\\common.RUZ", 30);
    Held("Models\\m.mdl", "base", "Data\\common.RUZ", 40);
    // Belongs to no archive, so there is nothing to patch. It is taken from the patch itself with
    // a `copypatch` line after the archive blocks.
    Add("Sound\\new.wav", "base", "new.wav", 50);
    PatchFileRecord& gone = Add("Old\\gone.txt", "enUS");
    // A deleted record becomes a marker of size 0 in the archive of its own locale, written before
    // anything else there.
    gone.deleted = true;
    // Taken over unchanged with `ruzcopy` from the previous patch archive, so its patch name does
    // not appear in the script.
    Held("Mig\\k.dat", "enUS", "Data\\enUS\\patch-enUS-2.RUZ", 60).takenAsStored = true;
    // frFR is not among the languages, so no section takes this record.
    Add("Other\\fr.txt", "frFR", "fr.txt", 1);
    // Counted from 0, so 2 writes patch-3 and leaves patch-2 as a source.
    run_.commands.patchIndex = 2;
    // Goes in front of the archives written and of the launcher, but not of the archives read,
    // whose paths have the origin "target".
    run_.commands.prefix = "EbhTest\\";
    run_.commands.launcher = "Launcher.exe";
    // Stands for two parts opened by WritePatchArchivesSection. Together with the internal archive
    // that makes the three closing archive tags near the end.
    run_.partCount = 2;

    ASSERT_TRUE(WriteGamePatchArchivesSection(run_)) << run_.status.message;
    const std::string shortSep = "    <!-- ====================================== -->\n";
    // Headings for delete markers, migration and patches are written for both languages, even
    // where nothing follows. Records leave the map as their language is written, so enUS does not
    // see those of base again.
    EXPECT_EQ(Written(), "\n"
                         "    <!-- ======================================================================== -->\n"
                         "    <!-- Update patch.RUZ archives -->\n"
                         "    <!-- ======================================================================== -->\n"
                         "\n" + shortSep +
                         "    <!-- Write patches to Data\\patch-3.RUZ -->\n" + shortSep +
                         "    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"EbhTest\\Data\\patch-3.RUZ\">\n"
                         "     <!-- write delete markers -->\n"
                         "     <!-- migrate previous files -->\n"
                         "     <!-- ========== apply patches ========== -->\n"
                         "     <!-- apply patches to data from Data\\common.RUZ -->\n"
                         "     <archive origin=\"target\" channel=\"0\" path=\"Data\\common.RUZ\">\n"
                         "      <progress message=\"Installing models into patch-3.RUZ\" />\n"
                         "      <repack type=\"patch\" input0=\"Models\\m.mdl\" input1=\"Models\\m.mdl.ptc\" size=\"40?\" />\n"
                         "      <progress message=\"Installing textures into patch-3.RUZ\" />\n"
                         "      <repack type=\"patch\" input0=\"Tex\\t1.tex\" input1=\"Tex\\t1.tex.ptc\" size=\"10?\" />\n"
                         "      <repack type=\"patch\" input0=\"Tex\\t3.tex\" input1=\"Tex\\t3.tex.ptc\" size=\"30?\" />\n"
                         "     </archive>\n"
                         "     <!-- apply patches to data from Data\\patch-2.RUZ -->\n"
                         "     <archive origin=\"target\" channel=\"0\" path=\"Data\\patch-2.RUZ\">\n"
                         "      <progress message=\"Installing textures into patch-3.RUZ\" />\n"
                         "      <repack type=\"patch\" input0=\"Tex\\t2.tex\" input1=\"Tex\\t2.tex.ptc\" size=\"20?\" />\n"
                         "     </archive>\n"
                         "     <progress message=\"Installing files into patch-3.RUZ\" />\n"
                         "     <repack type=\"copypatch\" input0_channel1=\"new.wav\" to=\"Sound\\new.wav\" size=\"50?\" />\n"
                         "    </repack_into>\n"
                         "\n" + shortSep +
                         "    <!-- Write patches to Data\\enUS\\patch-enUS-3.RUZ -->\n" + shortSep +
                         "    <repack_into type=\"ruz\" options=\"type_and_creator/E!rzEbh!\" conflict=\"replace\" container=\"EbhTest\\Data\\enUS\\patch-enUS-3.RUZ\">\n"
                         "     <!-- write delete markers -->\n"
                         "     <repack type=\"deletemarker\" to=\"Old\\gone.txt\" size=\"0\" />\n"
                         "     <!-- migrate previous files -->\n"
                         "     <archive origin=\"target\" channel=\"0\" path=\"Data\\enUS\\patch-enUS-2.RUZ\">\n"
                         "      <repack type=\"ruzcopy\" input0=\"Mig\\k.dat\" size=\"60?\" />\n"
                         "     </archive>\n"
                         "     <!-- ========== apply patches ========== -->\n"
                         "    </repack_into>\n"
                         "\n" + kSep3 +
                         "   <!-- Post-patch actions -->\n" + kSep3 +
                         "    <launch_on_shutdown path=\"EbhTest\\Launcher.exe\" />\n"
                         "   </target>\n"
                         "  </archive>\n"
                         "  </archive>\n"
                         "  </archive>\n"
                         "\n"
                         "</install>\n");
    // A record of a language that is not patched stays.
    EXPECT_EQ(run_.patchFiles.size(), 1u);
}

TEST_F(GeneratorPatchArchivesSection, LanguagesAfterTheMapEmptiedGetNoSection)
{
    Languages({"base", "enUS"});
    Held("Tex\\t1.tex", "base", "Data\\common.RUZ", 10);
    // Writing the base archive uses up the one record. With the map empty the loop ends before
    // enUS, and no enUS container is opened.
    ASSERT_TRUE(WriteGamePatchArchivesSection(run_));
    const std::string text = Written();
    EXPECT_NE(text.find("Write patches to Data\\patch.RUZ"), std::string::npos);
    EXPECT_EQ(text.find("enUS"), std::string::npos);
    // No launcher was set, so the post-patch part has no launch line.
    EXPECT_EQ(text.find("launch_on_shutdown"), std::string::npos);
    // The script is closed properly even when languages are left out. With partCount still 0 a
    // single archive tag closes, that of the internal archive.
    EXPECT_NE(text.find("   </target>\n  </archive>\n\n</install>\n"), std::string::npos);
}

// A line over 1023 characters is never cut: it is not written and the run fails at its test point.
TEST_F(GeneratorPatchArchivesSection, AnOverLongLineIsRefused)
{
    Languages({"base"});
    // The path alone is over the limit, so its patch line cannot fit however short the rest is.
    Held("Tex\\" + std::string(1100, 'a') + ".tex", "base", "Data\\common.RUZ", 10);
    EXPECT_FALSE(WriteGamePatchArchivesSection(run_));
    EXPECT_EQ(run_.status.level, ResultLevel::ERROR);
    // Looks through what was written for any piece of the long name, which would show that the
    // line had been shortened instead of left out.
    for (const std::string& line : lines_.lines)
        EXPECT_EQ(line.find("aaaa"), std::string::npos) << line;
}

TEST(GeneratorPublicKey, TheKeyTextIsModulusExponentAndText)
{
    // The override is global and takes a pointer, so the keys must stay alive until it is
    // replaced.
    Tarnvale::Ruzak::OverrideSignatureKeys(&ScriptTestKeys());
    EXPECT_EQ(PublicKeyText(), TestKeyText());
    EXPECT_EQ(PublicKeyText().size(), 529u);
    // A copy with nothing changed but the text, so the empty result below can be due to that
    // alone.
    Tarnvale::Ruzak::SignatureKeys noText = ScriptTestKeys();
    noText.strongText = "Short";
    Tarnvale::Ruzak::OverrideSignatureKeys(&noText);
    // A text of the wrong length gives no key text at all, rather than a shorter one.
    EXPECT_EQ(PublicKeyText(), "");
    // Ends the override before noText goes out of scope, since the pointer would otherwise refer
    // to a destroyed object, and later tests get the usual keys back.
    Tarnvale::Ruzak::OverrideSignatureKeys(nullptr);
}

} // namespace

// A line too long for the script is refused naming its start as written, not its format.
TEST_F(GeneratorScriptSections, ATooLongLineIsNamedByItsText)
{
    // Longer by itself than the 1023 characters a line may have, so both calls below exceed the
    // limit.
    const std::string path(1100, 'p');
    // Line writes to the script and Format hands its text back. On refusal the first must write
    // nothing and the second return an empty string, and both leave the failure in run_.status.
    run_.Line("     <repack to=\"%s\" size=\"%u\" />", path.c_str(), 7u);
    EXPECT_EQ(run_.Format("<x path=\"%s\" />", path.c_str()), "");
    EXPECT_EQ(run_.status.level, ResultLevel::ERROR);
    // The message quotes the start of the finished text. The run of p's proves that the argument
    // had been put in, and the next check that no `%s` was left over.
    EXPECT_NE(run_.status.message.find("(\"<x path=\"ppppp"), std::string::npos) << run_.status.message;
    EXPECT_EQ(run_.status.message.find("%s"), std::string::npos) << run_.status.message;
    EXPECT_EQ(Written(), "");
}
