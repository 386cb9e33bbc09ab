// Tests of the archive target against the real archive library on drive C:: sizes and overruns,
// outputs without bytes, aborts, delete markers, compression and checksums by extension and mode,
// two targets on one archive, stored copies and their failures, the periodic flush and the bytes
// counted. Every archive written is read back through the library and checked with "ruz verify".
#include "operations/RepackFixture.h"

#include "operations/repack/RUZTarget.h"

#include "engine/base/RUZArchive.h"

#include "packages/ruzak/KFile.h"
#include "packages/ruzak/RuzakUnit.h"
#include "system/file/FileStack_Fault.h"
#include "system/string/String.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <zlib.h>

using Lines = std::vector<std::string>;

namespace {

// Passed to Open as the size of an output whose length is not known beforehand.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// What the library tells of one archived file.
struct Archived {
    // An empty file and a missing one both leave data empty; this flag tells them apart.
    bool found = false;
    std::string data;
    uint32_t stored = 0;
    uint32_t crc = 0;
    std::string md5; // 16 bytes, all zero when none was stored
};

std::string Compressible(size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "line " + std::to_string(text.size() % 97) + " of a text that repeats itself\n";
    text.resize(size);
    return text;
}

// Computes the checksum with zlib, apart from the archive library, to compare with what the
// library stored.
uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The usual order is Plan, New, the outputs, Release, then Inspect and Verify on the working file.
// Release has to come before the reading, as it finishes and closes what the target wrote. Each
// target is handed to Release once and not used afterwards.
class RUZTargetTest : public OperationsTest::RepackFixture {
protected:
    void SetUp() override
    {
        RepackFixture::SetUp();
        std::filesystem::create_directories(Host("In"));
        InstallerLocalization& texts = InstallerLocalization::Get();
        // The texts let the tests compare whole messages; a key without a text would show as the
        // bare key in angle brackets.
        texts.SetSymbol("ErrorWriting%s", "Error writing %s.");
        texts.SetSymbol("Error%dWriting%s", "Error %d writing %s.");
        texts.SetSymbol("Error%dClosing%s", "Error %d closing %s.");
        texts.SetSymbol("CouldntOpenFile%s", "Can't open %s.");
        texts.SetSymbol("MediaError%dReading%sin%sonDisk%s", "Error %d reading %s in %s on %s.");
    }
    void TearDown() override
    {
        // The faults go first, so that a rule left behind by a failed assertion can't disturb the
        // base tear-down or the next test.
        Tarnvale::FileFault::Remove();
        Tarnvale::FileFault::Clear();
        RepackFixture::TearDown();
    }

    // Plans the archive C:\Game\<name> for pass 1 as repack_into does (the container registered by a
    // target of the ConflictCheck phase) and makes the working files.
    void Plan(const std::string& name)
    {
        InstallerState& state = InstallerState::Get();
        state.roots[InstallerState::kRootTarget] = "C:\\Game\\";
        // Working asks for the paths of pass 1, so the plan has to be made for the same pass.
        state.pass = 1;
        Result result;
        RepackTarget* planner = RUZTarget::Create("C:\\Game\\" + name, ReplaceResolution, nullptr, "");
        EXPECT_EQ(planner->ConflictCheckContainer(result).level, ResultLevel::SUCCESS) << result.message;
        // The planner just registers the container and is released before the working files are
        // made; the targets that write are made later by New.
        planner->ReleaseTarget(result);
        // A fatal assertion here leaves Plan but not the test that called it.
        ASSERT_TRUE(ConflictManager::Get().CreateAllObjects(collected_));
    }
    static RUZTarget* New(const std::string& name, const std::string& options = "")
    {
        return static_cast<RUZTarget*>(RUZTarget::Create("C:\\Game\\" + name, ReplaceResolution, nullptr, options));
    }
    static Result Release(RepackTarget* target)
    {
        Result result;
        return target->ReleaseTarget(result);
    }
    // One output as a converter writes a finished buffer: Open, one Write unless empty, Close.
    static Result Output(RepackTarget* target, const std::string& name, const std::string& data,
                         uint32_t size, const std::string& options = "")
    {
        // result gathers the worst of both steps while step takes each new one, so a Close that
        // succeeds does not hide a failed Write. After a failed Open there is no output to write
        // or close, hence the early return.
        Result result;
        if (target->Open(result, name, "", size, options).IsError())
            return result;
        Result step;
        // Empty data makes no Write call, which is how an output without bytes reaches Close.
        if (!data.empty())
            result.KeepWorst(target->Write(step, data.data(), static_cast<uint32_t>(data.size())));
        result.KeepWorst(target->Close(step));
        return result;
    }
    static Result Output(RepackTarget* target, const std::string& name, const std::string& data)
    {
        return Output(target, name, data, static_cast<uint32_t>(data.size()));
    }
    // The working file of C:\Game\<name> in pass 1, on drive C: and on the host.
    static std::string Working(const std::string& name)
    {
        return ConflictManager::Get().GetWorkingPath(1, "C:\\Game\\" + name);
    }
    std::string WorkingHost(const std::string& name) const
    {
        // The working file lies in the folder of the archive it will replace, under another name,
        // so the file name is all that is taken from the C: path.
        return Host("Game/" + std::string(Tarnvale::String::FindFilename(Working(name).c_str())));
    }
    // Runs the tool on a host path, so callers pass WorkingHost or Host and not a path on drive
    // C:.
    void Verify(const std::string& host)
    {
        Ruz({"verify", host});
    }
    // The file as the archive at the path holds it.
    static Archived Inspect(const std::string& archivePath, const std::string& name)
    {
        Archived file;
        Tarnvale::KFileArchive archive = nullptr;
        // An archive that does not open gives the same answer as a missing file: found stays
        // false.
        if (!Tarnvale::KFileOpenArchive(archivePath.c_str(), 1, 0, &archive))
            return file;
        Tarnvale::IOUnit* unit = nullptr;
        if (Tarnvale::KFileOpenFileEx(archive, name.c_str(), 0, &unit) == Tarnvale::kOpenFileInArchive) {
            file.found = true;
            file.data.resize(Tarnvale::KFileGetFileSize(unit));
            EXPECT_TRUE(file.data.empty() || Tarnvale::KFileReadFile(file.data.data(), unit,
                                                                     static_cast<uint32_t>(file.data.size())));
            file.stored = Tarnvale::KFileGetCompressedSize(unit);
            Tarnvale::IORuzakUnit* info = Tarnvale::IORuzakUnit::From(unit);
            file.crc = info->GetFileCRC();
            file.md5.assign(reinterpret_cast<const char*>(info->GetFileMD5()), 16);
            // The unit belongs to the open archive, so it is released before the archive is
            // closed.
            Tarnvale::IOUnit::Release(unit);
        }
        Tarnvale::KFileCloseArchive(archive);
        return file;
    }
    // The content of name as the archives see it with upper over lower, or "<hidden>".
    static std::string Lookup(const std::string& lower, const std::string& upper, const std::string& name)
    {
        Tarnvale::KFileArchive below = nullptr;
        Tarnvale::KFileArchive above = nullptr;
        // The number after the path is the priority: the upper archive is opened with 2 over 1, so
        // names are looked for in it first. A delete marker there ends the search, which shows as
        // not found.
        EXPECT_TRUE(Tarnvale::KFileOpenArchive(lower.c_str(), 1, 0, &below));
        EXPECT_TRUE(Tarnvale::KFileOpenArchive(upper.c_str(), 2, 0, &above));
        std::vector<uint8_t> bytes;
        Result result;
        const bool found = ReadRUZFile(result, name, bytes).level == ResultLevel::SUCCESS;
        Tarnvale::KFileCloseArchive(above);
        Tarnvale::KFileCloseArchive(below);
        return found ? std::string(bytes.begin(), bytes.end()) : "<hidden>";
    }
};

} // namespace

TEST_F(RUZTargetTest, OutputsAreSizedByOpenOrTheirFirstWriteAndNeverOverrun)
{
    Plan("Data.ruz");
    RUZTarget* target = New("Data.ruz");
    Result result;
    // No size known: the first write sets it, a second one overruns.
    ASSERT_EQ(target->Open(result, "a.txt", "In/a.txt", kUnknownSize, "").level, ResultLevel::SUCCESS) << result.message;
    EXPECT_EQ(target->Write(result, "0123456789", 10).level, ResultLevel::SUCCESS);
    EXPECT_EQ(target->Write(result, "x", 1).message,
              "Error writing C:\\Game\\Data.ruz : a.txt. Call us. (RUZTarget::Write/overrun)");
    EXPECT_EQ(target->Close(result).level, ResultLevel::SUCCESS);
    // Ten announced: the write that crosses them fails and writes nothing.
    target->Open(result, "Sub/b.txt", "", 10, "");
    // Forward slashes become backslashes in Open: the messages and the archive know Sub/b.txt as
    // Sub\b.txt.
    EXPECT_EQ(target->Write(result, "abcdef", 6).level, ResultLevel::SUCCESS);
    // 6 and 6 would make 12 of the 10 announced. The failed write takes no room: the 4 bytes that
    // follow bring the count to exactly 10, and Close succeeds.
    EXPECT_EQ(target->Write(result, "ghijkl", 6).message,
              "Error writing C:\\Game\\Data.ruz : Sub\\b.txt. Call us. (RUZTarget::Write/overrun)");
    EXPECT_EQ(target->Write(result, "ghij", 4).level, ResultLevel::SUCCESS);
    EXPECT_EQ(target->Close(result).level, ResultLevel::SUCCESS);
    // An output given no bytes is an empty file; an aborted one is gone.
    EXPECT_EQ(Output(target, "empty.txt", "").level, ResultLevel::SUCCESS);
    target->Open(result, "part.txt", "", 100, "");
    EXPECT_EQ(target->Write(result, Compressible(50).data(), 50).level, ResultLevel::SUCCESS);
    EXPECT_EQ(target->Abort(result).level, ResultLevel::SUCCESS);
    // After Abort no output is open, so Write has no name to report and refuses the bytes.
    EXPECT_EQ(target->Write(result, "x", 1).message, "Can't open <unknown>. Call us. (RUZTarget::Write/path)");
    // An output closed short of its size is dropped by the library and its Close fails; the unit is
    // gone with it, and the next output is written as usual.
    target->Open(result, "short.txt", "", 10, "");
    target->Write(result, "abcd", 4);
    EXPECT_EQ(target->Close(result).level, ResultLevel::ERROR);
    // The number in the middle comes from the library, so the two ends of the message are compared
    // without it.
    EXPECT_TRUE(result.message.starts_with("Error ")) << result.message;
    EXPECT_TRUE(result.message.ends_with(" closing C:\\Game\\Data.ruz : short.txt. Call us. (RUZTarget::Close)"))
        << result.message;
    // Abort succeeds although the failed Close left nothing to abort, so a caller can clean up
    // without knowing how far Close got.
    EXPECT_EQ(target->Abort(result).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Output(target, "after.txt", "after").level, ResultLevel::SUCCESS);
    EXPECT_EQ(shell_->GetCalls("ShowStatusText").back().arguments, Lines{"<InstallingData.ruz>"});
    EXPECT_EQ(Release(target).level, ResultLevel::SUCCESS);

    const struct {
        const char* name;
        bool found;
        const char* data;
    } cases[] = {
        {"a.txt", true, "0123456789"},
        {"Sub\\b.txt", true, "abcdefghij"},
        {"empty.txt", true, ""},
        {"part.txt", false, ""},
        {"short.txt", false, ""},
        {"after.txt", true, "after"},
    };
    for (const auto& each : cases) {
        const Archived file = Inspect(Working("Data.ruz"), each.name);
        EXPECT_EQ(file.found, each.found) << each.name;
        EXPECT_EQ(file.data, each.data) << each.name;
    }
    // A new archive of 4096-byte sectors (the header's shift over 512 is 3).
    const std::string bytes = TarnvaleTest::ReadHostFile(WorkingHost("Data.ruz"));
    ASSERT_GT(bytes.size(), 16u);
    // The two header bytes are read low byte first; 512 shifted left by 3 is 4096.
    EXPECT_EQ(uint8_t(bytes[14]) | uint8_t(bytes[15]) << 8, 3);
    Verify(WorkingHost("Data.ruz"));
}

TEST_F(RUZTargetTest, CompressionAndChecksumsFollowTheExtensionAndTheMode)
{
    RUZTarget* plain = New("x.ruz");
    // No archive is planned or opened here: the factor is known from the options alone, and 0.5 is
    // what a target without compression_ratio uses.
    EXPECT_EQ(plain->SizeFactor(), 0.5f);
    Release(plain);
    // The options of the third mode leave compression on, yet a non-destructive run turns it off:
    // the setting of the run wins.
    const struct {
        const char* options;
        bool nondestructive;
        bool compressed; // fast zlib for files not stored as they are, and MD5 beside CRC-32
        float sizeFactor;
    } modes[] = {
        {"compression_ratio/0.25", false, true, 0.25f},
        {"disable_compression/1", false, false, 0.5f},
        {"disable_compression/0", true, false, 0.5f},
    };
    const std::string text = Compressible(64 * 1024);
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.options);
        // The same archive is planned once per mode, so the former plan has to go first.
        ConflictManager::Get().Reset();
        SetOption("nondestructive", mode.nondestructive ? "1" : "");
        Plan("Mode.ruz");
        RUZTarget* target = New("Mode.ruz", mode.options);
        EXPECT_EQ(target->SizeFactor(), mode.sizeFactor);
        EXPECT_EQ(target->CostFactor(), 6.0f);
        // The mixed case of BIK and Ruz shows that extensions are compared without regard to case.
        // Both files are stored as they are, although their text would compress well.
        for (const char* name : {"Movie.BIK", "Inner.Ruz", "notes.txt"})
            EXPECT_EQ(Output(target, name, text).level, ResultLevel::SUCCESS) << name;
        EXPECT_EQ(Release(target).level, ResultLevel::SUCCESS);
        for (const char* name : {"Movie.BIK", "Inner.Ruz", "notes.txt"}) {
            const Archived file = Inspect(Working("Mode.ruz"), name);
            const bool squeezed = mode.compressed && std::string(name) == "notes.txt";
            EXPECT_TRUE(file.data == text) << name;
            EXPECT_EQ(file.stored < text.size() / 2, squeezed) << name << " stored in " << file.stored;
            EXPECT_EQ(file.crc, Crc(text)) << name;
            // MD5 follows the mode and not the file: in the compressing mode the two files stored
            // as they are carry one too, while the CRC-32 is there in all three modes.
            EXPECT_EQ(file.md5 != std::string(16, '\0'), mode.compressed) << name;
        }
        Verify(WorkingHost("Mode.ruz"));
    }
}

TEST_F(RUZTargetTest, DeleteMarkersHideNamesBelowAndAFailedOneIsAnError)
{
    MakeArchive("Game/Base.ruz", {{"gone.txt", "base gone"}, {"kept.txt", "base kept"}, {"new.txt", "base new"}});
    Plan("Patch.ruz");
    RUZTarget* target = New("Patch.ruz");
    // A marker with no bytes after it stays a marker.
    EXPECT_EQ(Output(target, "gone.txt", "", 0, "delete_marker/1").level, ResultLevel::SUCCESS);
    EXPECT_EQ(Output(target, "new.txt", "patched").level, ResultLevel::SUCCESS);
    // The archive holds new.txt now: no marker can be made for it.
    Result result;
    EXPECT_EQ(target->Open(result, "new.txt", "", 0, "delete_marker/1").message,
              "Error writing C:\\Game\\Patch.ruz : new.txt. Call us. (RUZTarget::Open/delete_marker)");
    EXPECT_EQ(Release(target).level, ResultLevel::SUCCESS);

    const std::string lower = "C:\\Game\\Base.ruz";
    // gone.txt still exists in Base.ruz, and the marker above hides it; kept.txt has no entry in
    // the patch archive and falls through to the base.
    EXPECT_EQ(Lookup(lower, Working("Patch.ruz"), "gone.txt"), "<hidden>");
    EXPECT_EQ(Lookup(lower, Working("Patch.ruz"), "kept.txt"), "base kept");
    EXPECT_EQ(Lookup(lower, Working("Patch.ruz"), "new.txt"), "patched");
    Verify(WorkingHost("Patch.ruz"));
}

TEST_F(RUZTargetTest, TwoRepackIntosOnOneArchiveWriteOneWorkingFileAndCountItsGrowth)
{
    TarnvaleTest::WriteHostFile(Host("In/one.txt"), Compressible(20000));
    // Two targets open the same working file one after the other, so the second must add to what
    // the first wrote and leave one.txt in place.
    ASSERT_TRUE(Install("<multipass_install><pass/><target location=\"user\">"
                        "<repack_into type=\"ruz\" container=\"Data.ruz\" options=\"type_and_creator/RUZ1Tarn\">"
                        "<base path=\"C:\\In\\\"><repack input0=\"one.txt\" size=\"20000\"/></base></repack_into>"
                        "<repack_into type=\"ruz\" container=\"Data.ruz\">"
                        "<repack type=\"emptyfile\" to=\"Empty\\none.txt\" size=\"0\"/>"
                        "<base path=\"C:\\In\\\"><repack input0=\"one.txt\" to=\"two.txt\" size=\"20000\"/></base>"
                        "</repack_into></target></multipass_install>"));
    // The streamed part is evaluated on failure alone, so the index is not used on an empty list.
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    const std::string archive = "C:\\Game\\Data.ruz";
    EXPECT_TRUE(Inspect(archive, "one.txt").data == Compressible(20000));
    EXPECT_TRUE(Inspect(archive, "two.txt").data == Compressible(20000));
    const Archived empty = Inspect(archive, "Empty\\none.txt");
    EXPECT_TRUE(empty.found);
    EXPECT_EQ(empty.data, "");
    // Each target counts what the file grew by while it wrote. Counting the whole size at both
    // releases would give more than the final size.
    EXPECT_EQ(InstallerState::Get().bytesWritten, std::filesystem::file_size(Host("Game/Data.ruz")));
    Verify(Host("Game/Data.ruz"));
}

TEST_F(RUZTargetTest, AnArchiveGivenNothingIsStillAnArchiveAndOneWithoutAWorkingFileIsRefused)
{
    // A repack_into without outputs (a language with nothing to patch) rebuilds its archive empty:
    // the commit never puts an empty file in the archive's place.
    MakeArchive("Game/Data.ruz", {{"old.txt", "old"}});
    // With conflict="replace" the old archive's content is not carried over, so old.txt is gone
    // although nothing took its place.
    ASSERT_TRUE(Install("<multipass_install><pass/><target location=\"user\">"
                        "<repack_into type=\"ruz\" container=\"Data.ruz\" conflict=\"replace\"></repack_into>"
                        "</target></multipass_install>"));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_GT(std::filesystem::file_size(Host("Game/Data.ruz")), 0u);
    EXPECT_FALSE(Inspect("C:\\Game\\Data.ruz", "old.txt").found);
    Verify(Host("Game/Data.ruz"));

    // An archive the plan does not write in this pass: its working path would be the installed file.
    const std::string installed = TarnvaleTest::ReadHostFile(Host("Game/Data.ruz"));
    // The plan is dropped, and root and pass are then set as Plan would set them, so the missing
    // plan is the one difference from a normal target.
    ConflictManager::Get().Reset();
    InstallerState::Get().roots[InstallerState::kRootTarget] = "C:\\Game\\";
    InstallerState::Get().pass = 1;
    RUZTarget* target = New("Data.ruz");
    target->RequireArchive();
    Result result;
    EXPECT_EQ(target->Open(result, "x.txt", "", 1, "").message,
              "\"C:\\Game\\Data.ruz\" has no working file in this pass. (RUZTarget::Open)");
    // Release fails too, so a caller that looks at the end result alone still learns of the
    // refusal.
    EXPECT_EQ(Release(target).level, ResultLevel::ERROR);
    EXPECT_TRUE(TarnvaleTest::ReadHostFile(Host("Game/Data.ruz")) == installed);
}

TEST_F(RUZTargetTest, ThePeriodicFlushBringsTheBytesWrittenUpToDate)
{
    Plan("Big.ruz");
    RUZTarget* target = New("Big.ruz", "disable_compression/1");
    // Stored without compression, so the file grows by at least the bytes written: 16 pieces make
    // 1 MiB.
    const std::string piece(64 * 1024, 'p');
    constexpr int kFiles = 65 * 16; // 65 MiB
    std::vector<int> updates;
    uint64_t counted = 0;
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(Output(target, "Small\\" + std::to_string(i) + ".bin", piece).level, ResultLevel::SUCCESS) << i;
        // The counter moves when the target counts growth, so a change seen after output i shows
        // that i brought the flush.
        if (InstallerState::Get().bytesWritten != counted) {
            counted = InstallerState::Get().bytesWritten;
            updates.push_back(i);
        }
    }
    // The output that brought the target to 64 MiB flushed, and counted what the file had grown by.
    EXPECT_EQ(updates, std::vector<int>{1023});
    // Output 1023 is the 1024th, and 1024 times 64 KiB is 64 MiB. The file can hold more than the
    // data, so the count is compared as at least that. The last 16 outputs are counted by Release.
    EXPECT_GE(counted, uint64_t(64) << 20);
    EXPECT_EQ(Release(target).level, ResultLevel::SUCCESS);
    EXPECT_EQ(InstallerState::Get().bytesWritten, std::filesystem::file_size(WorkingHost("Big.ruz")));
    Verify(WorkingHost("Big.ruz"));
}

TEST_F(RUZTargetTest, StoredCopiesAndMarkersReachTheGameOnlyAtTheCommit)
{
    const std::string content = Compressible(300000);
    MakeArchive("Setup/a.ruz", {{"Data/y.txt", "y"}});
    // Stored with a codec that the target never writes: a copy written anew would differ.
    TarnvaleTest::WriteHostFile(Host("x.bin"), content);
    Ruz({"add", "-c", "bzip2", "-C", "Data", Host("Setup/a.ruz"), Host("x.bin")});
    MakeArchive("Game/Base.ruz", {{"gone.txt", "old gone"}});
    MakeArchive("Game/Data.ruz", {{"old.txt", "old"}});
    const std::string before = TarnvaleTest::ReadHostFile(Host("Game/Data.ruz"));
    // Load with the phases run one by one, in place of Install, leaves a point between Execute and
    // the commit where the installed archive can be looked at.
    ASSERT_TRUE(Load("<multipass_install><pass/><target location=\"user\">"
                     "<repack_into type=\"ruz\" container=\"Data.ruz\" conflict=\"replace\">"
                     "<archive origin=\"installer\" path=\"a.ruz\">"
                     "<repack type=\"ruzcopy\" input0=\"Data/x.bin\" size=\"300000\"/>"
                     "<repack type=\"ruzcopy\" input0=\"Data/y.txt\" to=\"y.txt\" size=\"1\"/>"
                     "<repack type=\"deletemarker\" to=\"gone.txt\" size=\"0\"/>"
                     "</archive></repack_into></target></multipass_install>"));
    ASSERT_TRUE(InstallerEngine::Get().RunPhase(OperationsTest::Phase::Preflight, collected_));
    ASSERT_TRUE(InstallerEngine::Get().RunPhase(OperationsTest::Phase::Execute, collected_));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_TRUE(TarnvaleTest::ReadHostFile(Host("Game/Data.ruz")) == before);
    ASSERT_TRUE(ConflictManager::Get().ResolveConflicts(collected_));

    const Archived source = Inspect("C:\\Setup\\a.ruz", "Data\\x.bin");
    const Archived copy = Inspect("C:\\Game\\Data.ruz", "Data\\x.bin");
    ASSERT_TRUE(source.found && copy.found);
    // A stored size below that of the content shows that the source is compressed; the same stored
    // size in the copy then shows that the packed bytes were taken over and not packed again.
    EXPECT_LT(source.stored, content.size());
    EXPECT_EQ(copy.stored, source.stored);
    EXPECT_EQ(copy.crc, source.crc);
    EXPECT_EQ(copy.md5, source.md5);
    EXPECT_TRUE(copy.data == content);
    EXPECT_EQ(Inspect("C:\\Game\\Data.ruz", "y.txt").data, "y");
    EXPECT_FALSE(Inspect("C:\\Game\\Data.ruz", "old.txt").found);
    EXPECT_EQ(Lookup("C:\\Game\\Base.ruz", "C:\\Game\\Data.ruz", "gone.txt"), "<hidden>");
    Verify(Host("Game/Data.ruz"));
}

TEST_F(RUZTargetTest, AFlushThatFailsIsTheReleasesErrorAndNothingIsCounted)
{
    InstallerLocalization::Get().SetSymbol("ErrorVerifying%sonDisk%s", "Error verifying %s on %s.");
    Plan("Data.ruz");
    RUZTarget* target = New("Data.ruz");
    EXPECT_EQ(Output(target, "a.txt", Compressible(10000)).level, ResultLevel::SUCCESS);
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // The rule gives the operation, a part of the path, the calls let through, the calls failed
    // and the error. A fail count of 0 sets no limit, so each flush of a path with Game in it
    // fails with error 5.
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpFlush, "Game", 0, 0, 5);
    // The close fails as well; the first failure stands.
    const Result released = Release(target);
    EXPECT_EQ(released.level, ResultLevel::ERROR);
    // The message names the archive by its final path and not by the working file that was being
    // written.
    EXPECT_EQ(released.message, "Error verifying C:\\Game\\Data.ruz on C:\\. Call us.");
    EXPECT_GT(Tarnvale::FileFault::Calls(Tarnvale::kFileOpFlush), 1u);
    EXPECT_EQ(InstallerState::Get().bytesWritten, 0u);
}

TEST_F(RUZTargetTest, FailedCopiesNameTheirCause)
{
    MakeArchive("Setup/a.ruz", {{"x.bin", Compressible(100000)}});
    // Writes reach the file at once in a non-destructive run, where no cache holds them back.
    SetOption("nondestructive", "1");
    const struct {
        int32_t operation;
        const char* pathPart;
        const char* message;
    } cases[] = {
        {Tarnvale::kFileOpReadAt, "Setup",
         "Error 2002 reading x.bin in C:\\Setup\\a.ruz on C:\\. Call us. (RUZTarget::DoRUZCopy)"},
        {Tarnvale::kFileOpWriteAt, "Game",
         "Error writing C:\\Game\\Data.ruz : Copy\\x.bin. Call us. (RUZTarget::DoRUZCopy)"},
    };
    // Both cases write to the one planned archive, so the second also shows that the failed first
    // copy left it usable.
    Plan("Data.ruz");
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    for (const auto& each : cases) {
        Tarnvale::KFileArchive archive = nullptr;
        ASSERT_TRUE(Tarnvale::KFileOpenArchive("C:\\Setup\\a.ruz", 6001, 0, &archive));
        RUZFile source;
        Result result;
        // The source file, and after it the target's archive, are opened before the fault is
        // armed: otherwise the opening would meet the fault and the copy would not be reached.
        ASSERT_EQ(source.OpenFromArchive(result, "x.bin", archive).level, ResultLevel::SUCCESS);
        RUZTarget* target = New("Data.ruz");
        ArchiveHandle written = nullptr;
        ASSERT_EQ(target->GetRUZArchive(result, written).level, ResultLevel::SUCCESS);
        Tarnvale::FileFault::FailOperation(each.operation, each.pathPart, 0, 0, 5);
        EXPECT_EQ(target->DoRUZCopy(result, source, "Copy\\x.bin").message, each.message);
        // Cleared before Release, whose own writes have to succeed to close the archive.
        Tarnvale::FileFault::Clear();
        EXPECT_EQ(Release(target).level, ResultLevel::SUCCESS);
        source.Close(result);
        Tarnvale::KFileCloseArchive(archive);
        // A copy that fails part way leaves no entry behind, and the archive still verifies as a
        // whole.
        EXPECT_FALSE(Inspect(Working("Data.ruz"), "Copy\\x.bin").found);
        Verify(WorkingHost("Data.ruz"));
    }
}
