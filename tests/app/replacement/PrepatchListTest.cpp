// Tests of the prepatch list over archives written by the ruz tool and signed with the tests' keys:
// its statuses with their failing items, the lines it runs, and paths that would leave the folder.
#include "ReplacementKit.h"

#include "app/replacement/PrepatchList.h"

#include "system/file/FileStack_Fault.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each test writes an archive into the work folder, runs it and then looks at the folder. The keys
// file lies one level above, outside the folder that a list may touch.
class PrepatchListTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        keys_ = std::make_unique<AppTest::TestSigningKeys>(Host("keys.txt"));
        fs::create_directories(Host("work"));
    }
    void TearDown() override
    {
        keys_.reset();
        AppFixture::TearDown();
    }
    // "C:\work\r.RUZ" with the files, signed as asked ("" both, "--strong", "--weak", "none").
    void Write(const AppTest::ArchiveFiles& files, const std::string& signing = "")
    {
        // Tests write this archive several times, so each call starts without the previous one.
        fs::remove(Host("work/r.RUZ"));
        AppTest::WritePatchArchive(Host("work/r.RUZ"), files);
        if (signing != "none")
            keys_->Sign(Host("work/r.RUZ"), signing);
    }
    void WriteList(const std::string& list, const std::string& signing = "")
    {
        // Besides the list the archive holds Installer.exe and data\readme.txt, which the lists
        // below name.
        Write(AppTest::ReplacementFiles(list, AppTest::InstallerExecutable(2, 0, 0, 0)), signing);
    }
    // Constructing the object runs the list, so every call repeats its effects on the disk. The
    // object then keeps the status and the failing item.
    PrepatchList Run(int32_t skip = 0) { return PrepatchList("C:\\work\\r.RUZ", skip); }

    std::unique_ptr<AppTest::TestSigningKeys> keys_;
};

TEST_F(PrepatchListTest, ExtractLinesWriteTheirFilesBesideTheArchive)
{
    // The third line begins with no known command. It is passed over and does not change the
    // status. The data folder does not exist beforehand, so extracting has to create it.
    WriteList("extract Installer.exe\r\nextract data\\readme.txt\r\nignored line\r\n");
    const PrepatchList list = Run();
    EXPECT_EQ(list.GetStatus(), PrepatchList::kSucceeded);
    EXPECT_EQ(list.GetFailingItem(), "");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("work/Installer.exe")), AppTest::InstallerExecutable(2, 0, 0, 0));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("work/data/readme.txt")), "the new build");
}

TEST_F(PrepatchListTest, TheListEndsAtItsLastLineBreakAndAtItsFirstNul)
{
    WriteList("extract Installer.exe\r\nextract data\\readme.txt");
    EXPECT_EQ(Run().GetStatus(), PrepatchList::kSucceeded);
    EXPECT_TRUE(fs::exists(Host("work/Installer.exe")));
    EXPECT_FALSE(fs::exists(Host("work/data/readme.txt"))) << "a last line without CR LF is not run";

    // The first run extracted this file, and it would spoil the check for its absence after the
    // second run.
    fs::remove(Host("work/Installer.exe"));
    WriteList(std::string("extract data\\readme.txt\r\n\0extract Installer.exe\r\n", 48));
    EXPECT_EQ(Run().GetStatus(), PrepatchList::kSucceeded);
    EXPECT_TRUE(fs::exists(Host("work/data/readme.txt")));
    EXPECT_FALSE(fs::exists(Host("work/Installer.exe"))) << "text after a NUL is not run";
}

TEST_F(PrepatchListTest, OnlyTheStrongSignatureOfTheMakersKeyLetsTheListRun)
{
    struct Case {
        const char* signing;
        bool changedAfterSigning;
        int32_t status;
    };
    // The third case carries both signatures and fails because of the change made after signing.
    // The last shows that the strong signature is enough without the weak one.
    const Case cases[] = {
        {"none", false, PrepatchList::kNotSigned},
        {"--weak", false, PrepatchList::kNotSigned},
        {"", true, PrepatchList::kNotSigned},
        {"--strong", false, PrepatchList::kSucceeded},
    };
    for (const Case& each : cases) {
        // Each case starts without the extracted file, so the result does not depend on the order
        // of the cases.
        fs::remove(Host("work/Installer.exe"));
        WriteList("extract Installer.exe\r\n", each.signing);
        if (each.changedAfterSigning) {
            std::string bytes = TarnvaleTest::ReadHostFile(Host("work/r.RUZ"));
            // Flipping one bit in the middle keeps the file's length and is certain to change its
            // content, whatever byte stands there.
            bytes[bytes.size() / 2] ^= 0x20;
            TarnvaleTest::WriteHostFile(Host("work/r.RUZ"), bytes);
        }
        const PrepatchList list = Run();
        EXPECT_EQ(list.GetStatus(), each.status) << each.signing << " " << each.changedAfterSigning;
        if (each.status == PrepatchList::kNotSigned) {
            EXPECT_EQ(list.GetFailingItem(), "C:\\work\\r.RUZ");
            EXPECT_FALSE(fs::exists(Host("work/Installer.exe"))) << "nothing is extracted";
        }
    }
}

TEST_F(PrepatchListTest, EachFailureHasItsStatusAndFailingItem)
{
    // A folder with the name of a file to extract makes writing that file fail further down. It
    // has to exist before that run.
    fs::create_directories(Host("work/blocked.dll"));
    TarnvaleTest::WriteHostFile(Host("work/old.dll"), "old");
    struct Case {
        const char* list;
        int32_t status;
        const char* item;
    };
    // The failing item takes several forms. It is the archive when the archive lacks the file, the
    // full path when running the file fails, the text of the line when its path leaves the folder
    // or is absolute, and empty when the line names nothing. Deleting a file that is already gone
    // counts as success. In data/../../keys.txt the first step up returns to the work folder and
    // the second leaves it, so a path that starts inside the folder is refused too.
    const Case cases[] = {
        {"extract missing.dll\r\n", PrepatchList::kExtractFailed, "C:\\work\\r.RUZ"},
        {"extract \r\n", PrepatchList::kExtractFailed, ""},
        {"extract data\\readme.txt\r\nextract Installer.exe\r\n", PrepatchList::kSucceeded, ""},
        {"execute missing.exe\r\n", PrepatchList::kExecuteFailed, "C:\\work\\missing.exe"},
        {"execute \r\n", PrepatchList::kExecuteFailed, ""},
        {"delete \r\n", PrepatchList::kDeleteFailed, ""},
        {"delete gone.dll\r\n", PrepatchList::kSucceeded, ""},
        {"extract ..\\x.txt\r\n", PrepatchList::kExtractFailed, "..\\x.txt"},
        {"extract C:\\x.txt\r\n", PrepatchList::kExtractFailed, "C:\\x.txt"},
        {"extract \\x.txt\r\n", PrepatchList::kExtractFailed, "\\x.txt"},
        {"delete data/../../keys.txt\r\n", PrepatchList::kDeleteFailed, "data/../../keys.txt"},
        {"execute ..\\run.sh\r\n", PrepatchList::kExecuteFailed, "..\\run.sh"},
        // Windows drops trailing dots and blanks from a component: these name the parent folder too.
        {"extract .. \\x.txt\r\n", PrepatchList::kExtractFailed, ".. \\x.txt"},
        {"extract .. .\\x.txt\r\n", PrepatchList::kExtractFailed, ".. .\\x.txt"},
    };
    for (const Case& each : cases) {
        WriteList(each.list);
        const PrepatchList list = Run();
        EXPECT_EQ(list.GetStatus(), each.status) << each.list;
        EXPECT_EQ(list.GetFailingItem(), each.item) << each.list;
    }
    // The refused extract lines would have written x.txt here, one level above the work folder,
    // and the refused delete line would have removed the keys file.
    EXPECT_FALSE(fs::exists(Host("x.txt")));
    EXPECT_TRUE(fs::exists(Host("keys.txt")));

    // A target that cannot be written (a folder of its name) fails its line and stops the list.
    AppTest::ArchiveFiles files = AppTest::ReplacementFiles("extract blocked.dll\r\nextract Installer.exe\r\n", "x");
    // The archive does hold this file, so the failure comes from writing it. The failing item is
    // therefore the target's path and not the archive, as it is for missing.dll above.
    files["blocked.dll"] = "dll";
    Write(files);
    // An earlier case extracted this file. With it gone, its absence after the run shows that the
    // second line was not reached.
    fs::remove(Host("work/Installer.exe"));
    PrepatchList blocked = Run();
    EXPECT_EQ(blocked.GetStatus(), PrepatchList::kExtractFailed);
    EXPECT_EQ(blocked.GetFailingItem(), "C:\\work\\blocked.dll");
    EXPECT_FALSE(fs::exists(Host("work/Installer.exe")));

    // A file that cannot be deleted.
    WriteList("delete old.dll\r\n");
    // The fault layer has to be in place before a fault is set. It makes deleting old.dll fail
    // although the file could be deleted.
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpDelete, "old.dll", 0, 0, 5);
    const PrepatchList undeletable = Run();
    // The faults are taken away before the checks, which read the result kept in the object, so a
    // failed check cannot leave them active for later tests.
    Tarnvale::FileFault::Clear();
    Tarnvale::FileFault::Remove();
    EXPECT_EQ(undeletable.GetStatus(), PrepatchList::kDeleteFailed);
    EXPECT_EQ(undeletable.GetFailingItem(), "C:\\work\\old.dll");
    EXPECT_TRUE(fs::exists(Host("work/old.dll")));
}

TEST_F(PrepatchListTest, ArchivesThatCannotBeRunAreNamed)
{
    // This file is not signed either, yet the status is kCannotOpen and not kNotSigned: failing to
    // open is reported first.
    TarnvaleTest::WriteHostFile(Host("work/r.RUZ"), "not an archive");
    EXPECT_EQ(Run().GetStatus(), PrepatchList::kCannotOpen);
    EXPECT_EQ(Run().GetFailingItem(), "C:\\work\\r.RUZ");

    // The archive is signed, so it passes the signature check and the missing list is what stops
    // it.
    Write({{"Installer.exe", "x"}});
    EXPECT_EQ(Run().GetStatus(), PrepatchList::kNoList);
    EXPECT_EQ(Run().GetFailingItem(), "C:\\work\\r.RUZ");
}

TEST_F(PrepatchListTest, SkipFlagsSkipTheirLines)
{
    // Without a flag the first line would end the run with kExecuteFailed. The delete line names a
    // file that does not exist, which counts as success, so it does not affect the status in
    // either run.
    WriteList("execute missing.exe\r\nextract Installer.exe\r\ndelete data\\x\r\n");
    EXPECT_EQ(Run(PrepatchList::kSkipExecute).GetStatus(), PrepatchList::kSucceeded);
    EXPECT_TRUE(fs::exists(Host("work/Installer.exe")));
    fs::remove(Host("work/Installer.exe"));
    // The flags combine as bits. The file was removed just before, so finding it now would mean
    // that the extract line still ran.
    EXPECT_EQ(Run(PrepatchList::kSkipExecute | PrepatchList::kSkipExtract).GetStatus(), PrepatchList::kSucceeded);
    EXPECT_FALSE(fs::exists(Host("work/Installer.exe")));
}

} // namespace
