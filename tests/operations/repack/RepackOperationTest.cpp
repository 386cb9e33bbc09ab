// Tests of the repack element and its converters: where inputs are found, how raw copies are cut
// into writes, the size checks, the converters that need an archive target, the patch and Ogg
// converters, the retry rule, and what a failed repack leaves of the game's files.
#include "operations/FixtureFiles.h"
#include "operations/RepackFixture.h"

#include "support/PtcBuilder.h"

#include "operations/patch/InstallerOgg.h"
#include "operations/patch/Buffer.h"
#include "operations/repack/Converter.h"
#include "operations/repack/Repack.h"

#include "engine/base/MessageFormatting.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/ProgressTracker.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/file/FileStack_Fault.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <zlib.h>

using OperationsTest::Phase;
using OperationsTest::g_calls;
using OperationsTest::g_written;
using Lines = std::vector<std::string>;

namespace {

// The progress element, in Execute: arms the fault layer to fail reads of the path part it names in
// its text, failCount times after passCount (the attribute message: "part/pass/fail").
class ArmFaults : public FileOperation {
public:
    // "a.ruz/0/1" lets no read through and fails the next one; "bad.bin/0/0" fails reads without
    // end, as a fail count of 0 sets no limit.
    explicit ArmFaults(std::string rule) : rule_(std::move(rule)) {}
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override
    {
        const std::string part = GetField(rule_, '/', 0);
        // Clearing drops an earlier rule and sets the counts of calls back to zero, so that Calls
        // in a test counts from this element on.
        Tarnvale::FileFault::Clear();
        // std::stoul throws on an empty field, so a rule needs its three parts.
        Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpReadAt, part.c_str(),
                                           std::stoul(GetField(rule_, '/', 1)), std::stoul(GetField(rule_, '/', 2)), 5);
        return result = Result::Ok();
    }
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
    {
        // Attributes come as names and values in turn, ended by null; the first value is taken
        // whatever its name, and an element without attributes gives an empty rule.
        operation = std::make_unique<ArmFaults>(attributes[0] != nullptr ? attributes[1] : "");
        return result = Result::Ok();
    }

private:
    std::string rule_;
};

// The tick source of the retry tests: each reading on the test's thread advances it by the step and
// counts down to a cancel; other threads of the process (log timers, workers) read it unchanged.
std::atomic<uint32_t> g_ticks{0};
// With a step of 0 the clock stands still and a time limit can't be reached.
std::atomic<uint32_t> g_tickStep{0};
// -1 means no cancel. A value n cancels at reading n + 1: from 3 the readings find 3, 2, 1 and 0,
// and the fourth one cancels. After that the value is -1 again and no further cancel follows.
std::atomic<int> g_cancelAfter{-1};
// Not atomic, so it is set before SetTickSource lets other threads read it through DrivenTicks.
std::thread::id g_testThread;
uint32_t DrivenTicks()
{
    if (std::this_thread::get_id() != g_testThread)
        return g_ticks;
    if (g_cancelAfter >= 0 && g_cancelAfter-- == 0)
        InstallerEngine::Get().Cancel();
    // The step is added before the value is returned, so the first reading after a reset to 0
    // gives one step.
    return g_ticks += g_tickStep;
}

// Tests that call UseRecordingTarget read the target's calls from g_calls and the bytes of its
// outputs from g_written; the others install into C:\Game and read the files back. Inputs taken
// from disk lie in the folder In.
class RepackOperationTest : public OperationsTest::RepackFixture {
protected:
    void SetUp() override
    {
        RepackFixture::SetUp();
        std::filesystem::create_directories(Host("In"));
    }
    void TearDown() override
    {
        Tarnvale::FileFault::Remove();
        Tarnvale::FileFault::Clear();
        // The clock is put back before the base tear-down, and the countdown with it: one left
        // over would cancel a later test that drives the ticks.
        Tarnvale::Time::SetTickSource(nullptr);
        g_cancelAfter = -1;
        RepackFixture::TearDown();
    }
    // Keeps the order of the calls; an entry reads "Write" and the byte count, such as "Write
    // 524288".
    static std::vector<std::string> Writes()
    {
        std::vector<std::string> writes;
        std::copy_if(g_calls.begin(), g_calls.end(), std::back_inserter(writes),
                     [](const std::string& call) { return call.rfind("Write", 0) == 0; });
        return writes;
    }
    // The base element makes a relative input0 a file under C:\In\, and the repack_into names no
    // type. Three elements stand before the repack, so it is the fourth operation of the script.
    static std::string FromDisk(const std::string& repack, const char* chunked = "1")
    {
        return std::string("<multipass_install><base path=\"C:\\In\\\"><repack_into chunked=\"") + chunked + "\">" +
               repack + "</repack_into></base></multipass_install>";
    }
    // Looks at the whole log since its last reset. The line is logged once per repack that is
    // retried and not once per try: 49 tries still give 1.
    size_t RetryLines() const
    {
        const std::string& log = InstallLog::Get().GetEntry();
        size_t count = 0;
        for (size_t at = log.find("Error encountered. Retrying: "); at != std::string::npos;
             at = log.find("Error encountered. Retrying: ", at + 1))
            ++count;
        return count;
    }
};

} // namespace

TEST_F(RepackOperationTest, RawCopiesStreamInPiecesOnlyFromFourMebibytesIntoChunkedTargets)
{
    UseRecordingTarget();
    // 0x400000 is 4 MiB and goes out as 8 writes of 524288 bytes. One byte less, or a target that
    // does not take chunks, gives a single write, and an empty file gives none.
    const struct {
        uint32_t size;
        const char* chunked;
        size_t writes;
    } cases[] = {{0x400000, "1", 8}, {0x3FFFFF, "1", 1}, {0x400000, "0", 1}, {0, "1", 0}};
    for (const auto& each : cases) {
        std::string content(each.size, '\0');
        // The second term shifts the pattern by one every 4096 bytes, so neighbouring pieces of
        // 512 KiB differ and one written in the other's place would show.
        for (uint32_t i = 0; i < each.size; ++i)
            content[i] = static_cast<char>(i * 7 + i / 4096);
        TarnvaleTest::WriteHostFile(Host("In/big.bin"), content);
        collected_.clear();
        ASSERT_TRUE(Run(FromDisk("<repack input0=\"big.bin\" size=\"" + std::to_string(each.size) + "\"/>", each.chunked)));
        EXPECT_TRUE(collected_.empty()) << each.size;
        EXPECT_EQ(Writes().size(), each.writes) << each.size << " " << each.chunked;
        if (each.writes == 8) {
            EXPECT_EQ(Writes()[7], "Write 524288");
        }
        // Holds for the empty file too: it is opened and closed without a write. The full size is
        // announced before the first byte.
        EXPECT_EQ(g_calls.front(), "Open big.bin big.bin " + std::to_string(each.size) + " ");
        EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Close"), 1);
        EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Abort"), 0);
        EXPECT_TRUE(g_written == content) << each.size;
    }
}

TEST_F(RepackOperationTest, TheSizeAttributeIsCheckedAgainstTheRawInput)
{
    UseRecordingTarget();
    TarnvaleTest::WriteHostFile(Host("In/six.txt"), "sixsix");
    const std::string mismatch =
        "WARNING: File size of \"six.txt\" (6 bytes) doesn't match installer file list size (%s bytes). "
        "(PassthroughConverter::Repack)";
    // "5?" marks the size as approximate and silences the check against the 6 bytes. Without a
    // size the value is 0xFFFFFFFF, which prints as 4294967295 and brings two warnings; "-1?"
    // gives the same value as approximate and keeps just the one from Validate.
    const struct {
        const char* size;
        Lines expected;
    } cases[] = {
        {" size=\"6\"", {}},
        {" size=\"5?\"", {}},
        {" size=\"5\"", {FormatString(mismatch.c_str(), "5")}},
        {"", {"WARNING: No size was given for \"six.txt\". (Repack::Validate)", FormatString(mismatch.c_str(), "4294967295")}},
        {" size=\"-1?\"", {"WARNING: No size was given for \"six.txt\". (Repack::Validate)"}},
    };
    for (const auto& each : cases) {
        collected_.clear();
        // Run succeeds in all five cases: a size that does not match warns but does not fail.
        ASSERT_TRUE(Run(FromDisk(std::string("<repack input0=\"six.txt\"") + each.size + "/>")));
        EXPECT_EQ(Collected(), each.expected) << each.size;
    }
    // The operations of the last script are multipass_install, base, repack_into and repack, so
    // index 3 is the repack with size "-1?". It has no attribute to, and takes the name of its
    // input.
    const auto& repack = static_cast<const Repack&>(*InstallerEngine::Get().GetOps()[3]);
    EXPECT_TRUE(repack.IsApproximate());
    EXPECT_EQ(repack.GetSize(), 0xFFFFFFFFu);
    EXPECT_EQ(repack.GetTo(), "six.txt");
}

TEST_F(RepackOperationTest, TheRepackAttributesAndTheirRefusals)
{
    const struct {
        const char* repack;
        const char* message;
    } cases[] = {
        {"<repack type=\"raw\" type=\"emptyfile\"/>", nullptr},
        {"<repack type=\"zip\"/>", "Unrecognized attribute \"zip\". (AttributeParser::Parse)"},
        {"<repack type=\"Raw\"/>", "Unrecognized attribute \"Raw\". (AttributeParser::Parse)"},
    };
    for (const auto& each : cases) {
        const Result parsed = Parse(std::string("<repack_into type=\"file\">") + each.repack + "</repack_into>");
        if (each.message != nullptr)
            EXPECT_EQ(parsed.message, each.message);
        else
            EXPECT_EQ(parsed.level, ResultLevel::ERROR); // XML refuses an attribute given twice
    }
    // Names and values in turn, with a null at the end. The list goes straight to Create, since
    // the XML parser would refuse a doubled attribute before SetConverterTo saw it.
    const char* const twice[] = {"type", "raw", "type", "emptyfile", nullptr};
    Result result;
    std::unique_ptr<FileOperation> operation;
    Repack::Create(result, operation, twice);
    EXPECT_EQ(result.message, "Can't set multiple converters on a single repack operation! (Repack::SetConverterTo)");

    collected_.clear();
    // The number of inputs is checked against the converter in Validate, before a phase that
    // writes: a delete marker takes no input, and a patch takes two.
    EXPECT_FALSE(Run("<repack_into type=\"file\"><repack type=\"deletemarker\" input0=\"Data/a.txt\" size=\"0\"/>"
                     "</repack_into>",
                     Phase::Validate));
    EXPECT_EQ(Collected(), Lines{"ERROR: Converter for \"Data\\a.txt\" cannot take 1 input(s). (Repack::Validate)"});
    collected_.clear();
    EXPECT_FALSE(Run("<repack_into type=\"file\"><repack type=\"patch\" input0=\"a.txt\" size=\"1\"/></repack_into>",
                     Phase::Validate));
    EXPECT_EQ(Collected(), Lines{"ERROR: Converter for \"a.txt\" cannot take 1 input(s). (Repack::Validate)"});
    collected_.clear();
    // A repack outside a repack_into is refused as early as Estimate, although the message names
    // ConflictCheck.
    EXPECT_FALSE(Run("<repack input0=\"a\" size=\"1\"/>", Phase::Estimate));
    EXPECT_EQ(Collected(), Lines{"ERROR: Repack target was unspecified. (Repack::ConflictCheck)"});
}

TEST_F(RepackOperationTest, InputsComeFromTheNewestArchiveOfTheirChannelOrFromDisk)
{
    UseRecordingTarget();
    MakeArchive("Setup/old.ruz", {{"Data/x.txt", "old x"}, {"Data/only-old.txt", "only old"}});
    MakeArchive("Setup/new.ruz", {{"Data/x.txt", "new x"}});
    MakeArchive("Setup/other.ruz", {{"Data/y.txt", "y"}});
    // new.ruz is opened inside old.ruz on the same channel and so is searched first; other.ruz
    // sits on channel 1 and is reached through input0_channel1.
    const std::string archives = "<archive origin=\"installer\" path=\"old.ruz\"><archive origin=\"installer\" path=\"new.ruz\">"
                                 "<archive origin=\"installer\" path=\"other.ruz\" channel=\"1\">";
    const std::string ends = "</archive></archive></archive>";
    const auto copy = [&](const std::string& repack) {
        collected_.clear();
        return Run("<multipass_install><base path=\"Data\\\"><repack_into>" + archives + repack + ends +
                   "</repack_into></base></multipass_install>");
    };
    ASSERT_TRUE(copy("<repack input0=\"x.txt\" size=\"5\"/>"));
    EXPECT_EQ(g_written, "new x");
    // The newer archive lacks this name, so the search goes on to the older one.
    ASSERT_TRUE(copy("<repack input0=\"only-old.txt\" size=\"8\"/>"));
    EXPECT_EQ(g_written, "only old");
    ASSERT_TRUE(copy("<repack input0_channel1=\"y.txt\" size=\"1\"/>"));
    EXPECT_EQ(g_written, "y");

    // Not in any archive of the channel: the oldest archive's error.
    EXPECT_FALSE(copy("<repack input0=\"missing.txt\" size=\"1\"/>"));
    ASSERT_EQ(collected_.size(), 1u);
    // The search ends at the oldest archive and its failure is the one reported; that of the newer
    // archive is dropped.
    EXPECT_NE(collected_[0].message.find("old.ruz"), std::string::npos) << collected_[0].message;
    EXPECT_EQ(collected_[0].message.find("new.ruz"), std::string::npos) << collected_[0].message;
}

TEST_F(RepackOperationTest, WithoutArchivesAnInputIsReadAsTheCurrentPassSeesIt)
{
    TarnvaleTest::WriteHostFile(Host("In/one.txt"), "one");
    // Pass 2 reads what pass 1 wrote while neither is committed, so the path C:\Game\out.txt has
    // to lead to the file that pass 1 produced, whatever its name before the commit.
    ASSERT_TRUE(Install("<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\">"
                        "<source location=\"root\"><base path=\"C:\\In\\\"><repack input0=\"one.txt\" to=\"out.txt\" size=\"3\"/>"
                        "</base></source></repack_into></target><pass/>"
                        "<target location=\"user\"><repack_into type=\"file\"><source location=\"user\">"
                        "<repack input0=\"out.txt\" to=\"copy.txt\" size=\"3\"/></source></repack_into></target>"
                        "</multipass_install>"));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/out.txt")), "one");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/copy.txt")), "one");
}

TEST_F(RepackOperationTest, EmptyFilesAndTheConvertersThatNeedAnArchiveTarget)
{
    MakeArchive("Setup/a.ruz", {{"x.txt", "x"}});
    // The archive is open in the script so that ruzcopy has a source, which leaves the file target
    // as the cause of the refusal.
    const std::string head = "<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\">"
                             "<archive origin=\"installer\" path=\"a.ruz\">";
    const std::string tail = "</archive></repack_into></target></multipass_install>";
    ASSERT_TRUE(Install(head + "<repack type=\"emptyfile\" to=\"empty.txt\" size=\"0\"/>" + tail));
    EXPECT_TRUE(std::filesystem::exists(Host("Game/empty.txt")));
    EXPECT_EQ(std::filesystem::file_size(Host("Game/empty.txt")), 0u);

    const struct {
        const char* repack;
        const char* message;
    } cases[] = {
        {"<repack type=\"ruzcopy\" input0=\"x.txt\" to=\"x.txt\" size=\"1\"/>",
         "ERROR: Current target is not an RUZ archive. (RepackTarget::DoRUZCopy)"},
        {"<repack type=\"deletemarker\" to=\"x.txt\" size=\"0\"/>",
         "ERROR: Current target is not an RUZ archive. (RepackTarget::GetRUZArchive)"},
    };
    for (const auto& each : cases) {
        collected_.clear();
        // The former script planned files for the same folder and pass; its plan must not count
        // for this one.
        ConflictManager::Get().Reset();
        EXPECT_FALSE(Install(head + each.repack + tail)) << each.repack;
        EXPECT_EQ(Collected(), Lines{each.message});
        EXPECT_FALSE(std::filesystem::exists(Host("Game/x.txt")));
    }
}

TEST_F(RepackOperationTest, AFailingRepackInsideNonfatalLeavesTheGameFileAsItWas)
{
    TarnvaleTest::WriteHostFile(Host("Game/keep.txt"), "old bytes");
    TarnvaleTest::WriteHostFile(Host("Game/Game.dat"), "old data");
    TarnvaleTest::WriteHostFile(Host("In/new.dat"), "new data");
    // The failing repack names keep.txt as its output, and its input does not exist. nonfatal
    // turns the error into a warning, so Install still succeeds and the repack after it is carried
    // out.
    ASSERT_TRUE(Install("<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\" conflict=\"replace\">"
                        "<nonfatal><base path=\"C:\\In\\\"><repack input0=\"absent.txt\" to=\"keep.txt\" size=\"1\"/></base>"
                        "</nonfatal><base path=\"C:\\In\\\"><repack input0=\"new.dat\" to=\"Game.dat\" size=\"8\"/></base>"
                        "</repack_into></target></multipass_install>"));
    // The user learns which file kept its old content, and why.
    EXPECT_EQ(Collected(), Lines{"WARNING: The optional file C:\\Game\\keep.txt was left as it was: "
                                 "<CouldntOpenFileC:\\In\\absent.txt> Call us. (InstallerFile::Open)"});
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/keep.txt")), "old bytes");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/Game.dat")), "new data");
}

TEST_F(RepackOperationTest, ARepackIntoInsideAnotherIsRefusedAtLoadAndTheOuterIsReleasedOnce)
{
    const Result parsed = Parse("<multipass_install><repack_into type=\"file\"><repack_into type=\"fork\">"
                                "</repack_into></repack_into></multipass_install>");
    // The parser accepts the nesting; the refusal comes when the phases run, here in a run as far
    // as Estimate.
    ASSERT_LT(parsed.level, ResultLevel::ERROR);
    EXPECT_FALSE(RunPhases(Phase::Estimate));
    EXPECT_EQ(Collected(), Lines{"ERROR: A repack_into element cannot stand inside another. Call us. "
                                 "(OpenRepackTarget::InternalExecute)"});
    // The current target is null again, so the outer one is released even though the script
    // stopped inside it.
    EXPECT_EQ(InstallerState::Get().GetRepackTarget(), nullptr);

    // Every type makes its target, the archive one included.
    collected_.clear();
    EXPECT_TRUE(Run("<repack_into type=\"ruz\" container=\"x.ruz\"></repack_into>", Phase::Estimate));
    EXPECT_TRUE(collected_.empty());
    collected_.clear();
    EXPECT_FALSE(Run("<repack_into type=\"file\" uninstall=\"recursive\"></repack_into>", Phase::Validate));
    EXPECT_EQ(collected_.size(), 1u);
    EXPECT_EQ(Parse("<repack_into type=\"zip\"/>").message,
              "Unrecognized repack type \"zip\". Call us. (OpenRepackTarget::SetRepackType)");
}

TEST_F(RepackOperationTest, AReadThatFailsOnceIsTriedAgainOnReopenedArchives)
{
    UseRecordingTarget();
    // The progress element now arms the faults, so a script can place a fault between two repacks.
    SetOperationFactory(OperationClass::ProgressMessage, &ArmFaults::Create);
    MakeArchive("Setup/a.ruz", {{"x.txt", std::string(20000, 'x')}});
    // Installed before the script runs, as the rule armed inside it needs the layer in place.
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // first.txt is copied without a fault. Then the next read of a.ruz fails once, so the second
    // repack meets it and succeeds on its retry; the third runs with the rule used up.
    ASSERT_TRUE(Run("<multipass_install><repack_into><archive origin=\"installer\" path=\"a.ruz\">"
                    "<repack input0=\"x.txt\" to=\"first.txt\" size=\"20000\"/><progress message=\"a.ruz/0/1\"/>"
                    "<repack input0=\"x.txt\" size=\"20000\"/><repack input0=\"x.txt\" to=\"again.txt\" size=\"20000\"/>"
                    "</archive></repack_into></multipass_install>"));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_EQ(RetryLines(), 1u);
    // The archive was opened twice after the fault: unbuffered for the second try, normally after it.
    EXPECT_EQ(Tarnvale::FileFault::Calls(Tarnvale::kFileOpOpen), 2u);
    // The copy after the fault was aborted once and written on its second try; the one after it read
    // the archive as reopened after the retries.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Abort"), 1);
    // Three outputs were closed and one try was aborted, and 3 times 20000 bytes were kept: the
    // aborted try adds none.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Close"), 3);
    EXPECT_TRUE(g_written == std::string(60000, 'x')) << g_written.size();
}

TEST_F(RepackOperationTest, AReadThatKeepsFailingStopsAtTheLimits)
{
    UseRecordingTarget();
    SetOperationFactory(OperationClass::ProgressMessage, &ArmFaults::Create);
    TarnvaleTest::WriteHostFile(Host("In/bad.bin"), "bad");
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // FromDisk puts the rule inside the repack_into, just before the repack. With a fail count of
    // 0 each read of bad.bin fails, so a limit or a cancel has to end the tries.
    const std::string script = FromDisk("<progress message=\"bad.bin/0/0\"/><repack input0=\"bad.bin\" size=\"3\"/>");
    struct Case {
        uint32_t tickStep;
        int cancelAfter;
        uint32_t reads;
        ResultLevel level;
    };
    // 49 tries; ticks 5 s apart: the 15th try would begin 65 s after the second; a cancel during the
    // fifth try leaves no sixth.
    for (const Case& each : {Case{0, -1, 49, ResultLevel::ERROR}, Case{5000, -1, 14, ResultLevel::ERROR},
                             Case{0, 3, 5, ResultLevel::CANCEL}}) {
        // The counters and the thread are set before the tick source, since from that call on a
        // reading on this thread moves the clock and the countdown.
        g_ticks = 0;
        g_tickStep = each.tickStep;
        g_cancelAfter = each.cancelAfter;
        g_testThread = std::this_thread::get_id();
        Tarnvale::Time::SetTickSource(&DrivenTicks);
        InstallerEngine::Get().ClearCanceled();
        // RetryLines counts over the whole log, so the line of the former case has to go.
        InstallLog::Get().Reset();
        collected_.clear();
        EXPECT_FALSE(Run(script));
        // A try makes one read of bad.bin, so the count of reads is the count of tries. With steps
        // of 5 s the 14th try begins 60 s after the second and still runs; the 15th would begin at
        // 65 s.
        EXPECT_EQ(Tarnvale::FileFault::Calls(Tarnvale::kFileOpReadAt), each.reads) << each.tickStep;
        ASSERT_EQ(collected_.size(), 1u);
        EXPECT_EQ(collected_[0].level, each.level);
        EXPECT_EQ(RetryLines(), 1u);
        // A try that fails aborts its output, so the aborts and the tries agree.
        EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "Abort"), static_cast<long>(each.reads));
    }
}

TEST_F(RepackOperationTest, ARetriedCopyIntoAFileTargetWritesOnlyTheWorkingFile)
{
    SetOperationFactory(OperationClass::ProgressMessage, &ArmFaults::Create);
    TarnvaleTest::WriteHostFile(Host("Game/Game.dat"), "old data");
    TarnvaleTest::WriteHostFile(Host("In/new.dat"), "new data, longer");
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // Install would commit as well; running the phases one by one leaves the moment after Execute
    // open for a look at the installed file.
    ASSERT_TRUE(Load("<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\" conflict=\"replace\">"
                     "<base path=\"C:\\In\\\"><progress message=\"new.dat/0/1\"/>"
                     "<repack input0=\"new.dat\" to=\"Game.dat\" size=\"16\"/></base></repack_into></target>"
                     "</multipass_install>"));
    ASSERT_TRUE(InstallerEngine::Get().RunPhase(Phase::Preflight, collected_));
    ASSERT_TRUE(InstallerEngine::Get().RunPhase(Phase::Execute, collected_));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_EQ(RetryLines(), 1u);
    // Until the commit the installed file is untouched; the retry wrote the working file.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/Game.dat")), "old data");
    ASSERT_TRUE(ConflictManager::Get().ResolveConflicts(collected_));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/Game.dat")), "new data, longer");
}

TEST_F(RepackOperationTest, LoadReadsAnInputWholeWithItsStoredChecksum)
{
    InstallerLocalization::Get().SetSymbol("MediaError%dReading%sonDisk%s", "Error %d reading %s on %s.");
    const std::string content(5 << 20, 'z');
    MakeArchive("Setup/a.ruz", {{"Data/big.bin", content}});
    Tarnvale::KFileArchive archive = nullptr;
    ASSERT_TRUE(Tarnvale::KFileOpenArchive("C:\\Setup\\a.ruz", 6001, 0, &archive));
    // The stack entry repeats the priority that the archive was opened with.
    const ArchiveStack stack = {{archive, 6001}};
    Result result;
    uint32_t crc = 0;
    EXPECT_EQ(Converter::Load(result, "Data/big.bin", stack, RepackBuffer2(), &crc).level, ResultLevel::SUCCESS);
    EXPECT_EQ(RepackBuffer2().GetSize(), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), RepackBuffer2().GetData()));
    // The value handed back is the checksum the archive stores. zlib over the same content gives
    // the same number, so it can be compared with a CRC-32 computed elsewhere.
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    // The buffer is shared, so its content is dropped before the next load.
    RepackBuffer2().Empty();
    EXPECT_EQ(Converter::Load(result, "Data/none.bin", stack, RepackBuffer2()).level, ResultLevel::ERROR);
    Tarnvale::KFileCloseArchive(archive);

    // From disk, no checksum; a failed read names the file and its drive.
    TarnvaleTest::WriteHostFile(Host("In/small.bin"), "small");
    InstallerState::Get().roots[InstallerState::kRootBase] = "C:\\In\\";
    // 7 serves as a marker: an input from disk has no stored checksum, and Load then leaves the
    // variable as it was, so a caller has to give it a value beforehand.
    crc = 7;
    // An empty stack makes Load read from disk, under the base root set above.
    EXPECT_EQ(Converter::Load(result, "small.bin", {}, RepackBuffer2(), &crc).level, ResultLevel::SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(RepackBuffer2().GetData()), RepackBuffer2().GetSize()), "small");
    EXPECT_EQ(crc, 7u);
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpReadAt, "small.bin", 0, 0, 5);
    EXPECT_EQ(Converter::Load(result, "small.bin", {}, RepackBuffer2()).message,
              "Error 5 reading C:\\In\\small.bin on C:\\. Call us. (Converter::Load)");
    RepackBuffer2().Empty();
}

TEST_F(RepackOperationTest, PatchConvertersReadTheSourceOnlyWhenThePatchNeedsIt)
{
    UseRecordingTarget();
    InstallerLocalization::Get().SetSymbol("ErrorApplyingPatch%s", "Can't apply %s.");
    TarnvaleTest::WriteHostFile(Host("In/stored.ptc"), TarnvaleTest::PtcBuilder::Stored("stored target").Build());
    TarnvaleTest::WriteHostFile(Host("In/old.bin"), "old bytes");
    // The triple takes 9 bytes by difference from "old bytes" and adds 1 extra byte, the "!",
    // which makes the 10 bytes of the target; the last number moves the place in the source by 0.
    TarnvaleTest::WriteHostFile(Host("In/diff.ptc"),
                                TarnvaleTest::PtcBuilder::Difference("old bytes", "new bytes!", {{9, 1, 0}}).Build());
    const struct {
        const char* repack;
        const char* written;
        Lines collected;
    } cases[] = {
        // A stored patch never reads input0, here a file that does not exist.
        {"<repack type=\"patch\" input0=\"missing.bin\" input1=\"stored.ptc\" to=\"out.bin\" size=\"13\"/>",
         "stored target", {}},
        {"<repack type=\"patch\" input0=\"old.bin\" input1=\"diff.ptc\" to=\"out.bin\" size=\"10\"/>", "new bytes!",
         {}},
        {"<repack type=\"copypatch\" input0=\"stored.ptc\" to=\"out.bin\" size=\"13\"/>", "stored target", {}},
        // A copypatch whose patch needs a source fails at its first try.
        {"<repack type=\"copypatch\" input0=\"diff.ptc\" to=\"Data/out.bin\" size=\"10\"/>", "",
         {"ERROR: The source data for a patch file could not be located. (Patch: \"diff.ptc\". Output: "
          "\"Data\\out.bin\".) (CopyPatchConverter::Repack)"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.repack);
        collected_.clear();
        InstallLog::Get().Reset();
        // The script succeeds exactly when no message is expected.
        EXPECT_EQ(Run(FromDisk(each.repack)), each.collected.empty());
        EXPECT_EQ(Collected(), each.collected);
        EXPECT_EQ(g_written, each.written);
        // No try is repeated, even in the case that fails: a source that the script does not name
        // would be missing again.
        EXPECT_EQ(RetryLines(), 0u);
    }
}

// A patch's output goes into a target that takes chunks as the applier produces it, in pieces of
// 4 MiB, and the bar follows the bytes written through the operation's slice instead of jumping past it.
// A stored, difference or packed patch is read through its file in pieces, never loaded whole into a
// shared buffer, and no buffer keeps a heap block after the repack. A read of the patch that fails
// part way names the patch in its archive.
TEST_F(RepackOperationTest, PatchesAreReadThroughTheirFilesInPieces)
{
    UseRecordingTarget();
    InstallerLocalization::Get().SetSymbol("MediaError%dReading%sin%sonDisk%s", "Error %d reading %s in %s on %s.");
    // 0x600000 is 6 MiB, more than one piece of 4 MiB, so the target crosses a piece boundary.
    std::string source(0x600000, '\0');
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>(i * 7 + i / 4096);
    std::string target = source;
    // One byte in a thousand changes and 10 bytes are added at the end, so the patch has both
    // changed and extra bytes and the sizes differ.
    for (size_t i = 0; i < target.size(); i += 1000)
        target[i] = static_cast<char>(target[i] ^ 0x55);
    target += "and a tail";
    using TarnvaleTest::PtcBuilder;
    const auto triples = PtcBuilder::SimpleTriples(source.size(), target.size());
    MakeArchive("Setup/game.ruz", {{"Data/x.bin", source}});
    MakeArchive("Setup/patch.ruz", {{"Data/diff.ptc", PtcBuilder::Difference(source, target, triples).Build()},
                                    {"Data/packed.ptc", PtcBuilder::Packed(source, target, triples).Build()},
                                    {"Data/stored.ptc", PtcBuilder::Stored(target).Build()}});
    // The patch archive sits on channel 1. A patch finds its input1 there without saying so, while
    // a copypatch, whose patch is input0, has to write input0_channel1.
    const auto script = [](const std::string& repack, const char* into = "<repack_into>") {
        return "<multipass_install>" + std::string(into) + "<archive origin=\"installer\" path=\"game.ruz\"><archive "
               "origin=\"installer\" path=\"patch.ruz\" channel=\"1\"><base path=\"Data\\\">" +
               repack + "</base></archive></archive></repack_into></multipass_install>";
    };
    const std::string size = std::to_string(target.size());
    const std::string cases[] = {
        "<repack type=\"patch\" input0=\"x.bin\" input1=\"diff.ptc\" size=\"" + size + "\"/>",
        "<repack type=\"patch\" input0=\"x.bin\" input1=\"packed.ptc\" size=\"" + size + "\"/>",
        "<repack type=\"copypatch\" input0_channel1=\"stored.ptc\" to=\"x.bin\" size=\"" + size + "\"/>",
    };
    // The last: a target that takes each output in one write gets the target whole from a buffer,
    // whose block goes once the repack is done.
    for (const char* into : {"<repack_into>", "<repack_into chunked=\"0\">"}) {
        for (const std::string& repack : cases) {
            SCOPED_TRACE(repack + into);
            collected_.clear();
            EXPECT_TRUE(Run(script(repack, into)));
            EXPECT_TRUE(collected_.empty()) << Collected()[0];
            EXPECT_TRUE(g_written == target) << g_written.size();
            // A buffer that is inline holds no heap block. This is checked after each repack, as a
            // block that stayed would be carried into the next one.
            for (Buffer* buffer : {&RepackBuffer1(), &RepackBuffer2(), &RepackBuffer3()})
                EXPECT_TRUE(buffer->IsInline());
        }
    }

    // Every read of the patch archive after its first few fails: the tries give up on the patch.
    g_ticks = 0;
    // Steps of 5 s make the time limit end the tries, well before the 49 that a clock standing
    // still would allow.
    g_tickStep = 5000;
    g_testThread = std::this_thread::get_id();
    Tarnvale::Time::SetTickSource(&DrivenTicks);
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpReadAt, "patch.ruz", 3, 0, 5);
    collected_.clear();
    EXPECT_FALSE(Run(script(cases[0])));
    EXPECT_EQ(Collected(), Lines{"ERROR: Error 5 reading Data\\diff.ptc in C:\\Setup\\patch.ruz on C:\\. Call us. "
                                 "(Converter::Load)"});
}

TEST_F(RepackOperationTest, APatchsOutputIsWrittenInPiecesThatMoveTheBar)
{
    UseRecordingTarget();
    // 14 MiB, which makes three pieces of 4194304 bytes and a last one of 2097152.
    std::string content(0xE00000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + i / 4096);
    TarnvaleTest::WriteHostFile(Host("In/big.ptc"), TarnvaleTest::PtcBuilder::Stored(content).Build());
    ASSERT_TRUE(Run(FromDisk("<repack type=\"copypatch\" input0=\"big.ptc\" to=\"big.bin\" size=\"" +
                                 std::to_string(content.size()) + "\"/>"),
                    Phase::Preflight));
    // The tracker starts again after Preflight, and before marks how many values were reported
    // until then, so what is counted below comes from Execute alone.
    ProgressTracker::Get().Reset();
    const size_t before = Progress().size();
    ASSERT_TRUE(InstallerEngine::Get().RunPhase(Phase::Execute, collected_));
    EXPECT_EQ(Writes(), (std::vector<std::string>{"Write 4194304", "Write 4194304", "Write 4194304", "Write 2097152"}));
    EXPECT_TRUE(g_written == content);
    // The repack holds the whole bar of the phase: a value after each of the first three pieces, and 1.
    const std::vector<double> all = Progress();
    const std::vector<double> execute(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Leaves out the start near 0 and the final 1, so that what is counted are the steps between
    // the pieces.
    const auto between = [](double value) { return value > 0.01 && value < 1.0; };
    EXPECT_EQ(std::count_if(execute.begin(), execute.end(), between), 3) << ::testing::PrintToString(execute);
}

TEST_F(RepackOperationTest, AFailingPatchOrOggIsRetriedAndWritesNothing)
{
    UseRecordingTarget();
    InstallerLocalization::Get().SetSymbol("ErrorApplyingPatch%s", "Can't apply %s.");
    // 11 bytes, where the patch was made from 9: the applier refuses the source by its size before
    // it puts out a byte.
    TarnvaleTest::WriteHostFile(Host("In/old.bin"), "other bytes");
    TarnvaleTest::WriteHostFile(Host("In/diff.ptc"),
                                TarnvaleTest::PtcBuilder::Difference("old bytes", "new bytes!", {{9, 1, 0}}).Build());
    TarnvaleTest::WriteHostFile(Host("In/junk.ogg"), std::string(100, 'j'));
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // 1 and 14 times 2 make 29 opens for the patch, 1 and 14 make 15 for the Ogg file: the inputs
    // are opened anew in each try.
    const struct {
        const char* repack;
        uint32_t opens; // the script's, then 14 tries of two inputs or one
        const char* message;
    } cases[] = {
        {"<repack type=\"patch\" input0=\"old.bin\" input1=\"diff.ptc\" size=\"10\"/>", 29,
         "Can't apply diff.ptc. (Invalid source file size: expected 9, actual 11.) Call us. (VTUpdate::PTCApply)"},
        {"<repack type=\"ogg\" input0=\"junk.ogg\" to=\"junk.wav\" size=\"100\"/>", 15,
         "Couldn't decompress Ogg data: ov_open_callbacks=-132. Call us. (InstallerDecompressOgg)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.repack);
        // Ticks 5 s apart: the 15th try would begin 65 s after the second.
        g_ticks = 0;
        g_tickStep = 5000;
        g_testThread = std::this_thread::get_id();
        Tarnvale::Time::SetTickSource(&DrivenTicks);
        InstallLog::Get().Reset();
        // Sets the count of opens back to zero, on which the number compared below depends.
        Tarnvale::FileFault::Clear();
        collected_.clear();
        EXPECT_FALSE(Run(FromDisk(each.repack)));
        EXPECT_EQ(Collected(), Lines{std::string("ERROR: ") + each.message});
        EXPECT_EQ(RetryLines(), 1u);
        // The target saw no Open: the converters open the output once they have something to put
        // into it, so a failure before that leaves nothing to abort.
        EXPECT_EQ(g_calls, Lines{"Release"});
        EXPECT_EQ(Tarnvale::FileFault::Calls(Tarnvale::kFileOpOpen), each.opens);
    }
}

namespace {

// An installed member of 300000 bytes and a patch of it whose last control triple is never reached:
// the applier fails only once the whole target is out.
std::pair<std::string, std::string> MemberAndLateFailingPatch(size_t size = 300000)
{
    std::string source;
    // Whole lines are added, so the source has at least the size asked for.
    while (source.size() < size)
        source += "line " + std::to_string(source.size() % 97) + " of the installed member\n";
    std::string target = source;
    // Five bytes replace five, so source and target keep the same length and differ in one spot
    // near the start.
    target.replace(1000, 5, "fresh");
    TarnvaleTest::PtcBuilder builder = TarnvaleTest::PtcBuilder::Difference(
        source, target, TarnvaleTest::PtcBuilder::SimpleTriples(source.size(), target.size()));
    // The added 12 bytes are one more triple of zeros after those that make up the target. The
    // applier finds it left over at the end, when the output has already been written.
    builder.control += std::string(12, '\0');
    return {source, builder.Build()};
}

// The clock of the retries, 5 s a tick, which soon ends the retries of a failing patch.
void DriveTicksFiveSecondsApart()
{
    g_ticks = 0;
    g_tickStep = 5000;
    g_testThread = std::this_thread::get_id();
    // Set last, as readings use the step and the thread from here on.
    Tarnvale::Time::SetTickSource(&DrivenTicks);
}

// A member of the installed C:\Game\Data.ruz as a converter loads it; "<not loaded>" when it is not.
std::string InstalledMember(const char* name)
{
    Tarnvale::KFileArchive archive = nullptr;
    if (!Tarnvale::KFileOpenArchive("C:\\Game\\Data.ruz", 6001, 0, &archive))
        return "<not loaded>";
    const ArchiveStack stack = {{archive, 6001}};
    Result result;
    std::string bytes = "<not loaded>";
    if (Converter::Load(result, name, stack, RepackBuffer2()).level == ResultLevel::SUCCESS)
        bytes.assign(reinterpret_cast<const char*>(RepackBuffer2().GetData()), RepackBuffer2().GetSize());
    // The bytes were copied into the string above, so the shared buffer can be emptied before the
    // archive closes.
    RepackBuffer2().Empty();
    Tarnvale::KFileCloseArchive(archive);
    return bytes;
}

} // namespace

// A patch into an archive whose installed version holds the name: every try fails after its body
// began, each aborted output is removed from the working archive, and the install rolls back to the
// installed archive with its old member.
TEST_F(RepackOperationTest, ARetriedPatchThatFailsLeavesTheArchivesOldMember)
{
    const auto [source, patch] = MemberAndLateFailingPatch();
    MakeArchive("Game/Data.ruz", {{"x.txt", source}, {"y.txt", "kept"}});
    MakeArchive("Setup/patch.ruz", {{"x.ptc", patch}});
    const std::string before = TarnvaleTest::ReadHostFile(Host("Game/Data.ruz"));
    DriveTicksFiveSecondsApart();
    // The patch reads x.txt from the installed archive (origin target) while its output goes into
    // the working file of that same archive, so the source stays readable however often the output
    // is begun and aborted.
    EXPECT_FALSE(Install("<multipass_install><pass/><target location=\"user\"><repack_into type=\"ruz\" "
                         "container=\"Data.ruz\" conflict=\"replace\"><archive origin=\"target\" path=\"Data.ruz\">"
                         "<archive origin=\"installer\" path=\"patch.ruz\" channel=\"1\"><repack type=\"patch\" "
                         "input0=\"x.txt\" input1=\"x.ptc\" size=\"300000\"/></archive></archive></repack_into>"
                         "</target></multipass_install>"));
    EXPECT_EQ(RetryLines(), 1u);
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_NE(collected_[0].message.find("(PTCApply_BSDiff flunked.)"), std::string::npos) << collected_[0].message;
    // The whole file is compared and not just the member, so an archive rebuilt with the same
    // content but other bytes would not pass.
    EXPECT_TRUE(TarnvaleTest::ReadHostFile(Host("Game/Data.ruz")) == before);
    EXPECT_TRUE(InstalledMember("x.txt") == source);
}

// Inside nonfatal a patch that fails after its body began (and one that fails before) lets the install
// go on, and the archive keeps the member the patch would have replaced, byte for byte.
TEST_F(RepackOperationTest, AFailingPatchInsideNonfatalLeavesTheArchivesMemberAsItWas)
{
    const auto [source, late] = MemberAndLateFailingPatch();
    // This patch expects a source of 5 bytes and meets the far larger x.txt, so it is refused
    // before its output begins; late fails after its whole target is out.
    const std::string early = TarnvaleTest::PtcBuilder::Difference("other", "new", {{3, 0, 0}}).Build();
    for (const std::string& patch : {late, early}) {
        // Both rounds start from the same files: no plan, folder or archive of the first is left
        // for the second.
        ConflictManager::Get().Reset();
        std::filesystem::remove_all(Host("Game"));
        std::filesystem::remove_all(Host("Setup"));
        MakeArchive("Game/Data.ruz", {{"x.txt", source}, {"y.txt", "kept"}});
        MakeArchive("Setup/patch.ruz", {{"x.ptc", patch}});
        DriveTicksFiveSecondsApart();
        // Both members are first copied into the working archive as they are, and the patch then
        // writes over x.txt there. A patch that fails has to leave that copy in the archive, and
        // not merely drop its own output.
        EXPECT_TRUE(Install("<multipass_install><pass/><target location=\"user\"><repack_into type=\"ruz\" "
                            "container=\"Data.ruz\" conflict=\"replace\"><archive origin=\"target\" path=\"Data.ruz\">"
                            "<repack type=\"ruzcopy\" input0=\"x.txt\" size=\"300000\"/>"
                            "<repack type=\"ruzcopy\" input0=\"y.txt\" size=\"4\"/>"
                            "<archive origin=\"installer\" path=\"patch.ruz\" channel=\"1\"><nonfatal><repack "
                            "type=\"patch\" input0=\"x.txt\" input1=\"x.ptc\" size=\"300000\"/></nonfatal></archive>"
                            "</archive></repack_into></target></multipass_install>"));
        EXPECT_TRUE(InstalledMember("x.txt") == source);
        EXPECT_EQ(InstalledMember("y.txt"), "kept");
    }
}

// A member replaced in place that is larger than a shared buffer's inline storage is held in a working
// file of the temporary data folder until its patch has succeeded: a patch that fails late leaves the
// member, one that succeeds replaces it; no buffer keeps a heap block and the working file goes. A
// working file that cannot be made fails the patch and leaves the member too.
TEST_F(RepackOperationTest, ALargeMemberReplacedInPlaceIsHeldInAWorkingFile)
{
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // 0x500000 is the 5242880 of the script below, more than a shared buffer holds inline.
    const auto [source, late] = MemberAndLateFailingPatch(0x500000);
    std::string target = source;
    // 4.5 MiB into the member, past the first piece of 4 MiB, so the change lies in a later piece
    // of the output.
    target.replace(0x480000, 5, "fresh");
    const std::string good = TarnvaleTest::PtcBuilder::Difference(
                                 source, target, TarnvaleTest::PtcBuilder::SimpleTriples(source.size(), target.size()))
                                 .Build();
    const struct {
        const char* what;
        // Refers to late and good above, which live longer than the table.
        const std::string& patch;
        bool heldRefused;
        bool replaced;
    } cases[] = {{"late", late, false, false}, {"good", good, false, true}, {"no working file", good, true, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Tarnvale::FileFault::Clear();
        // 1000 failures outlast the tries, so the working file can't be made in any of them. The
        // patch used is the good one, which leaves the refused file as the cause of the failure.
        if (each.heldRefused)
            Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpOpen, "repack output.tmp", 0, 1000, 5);
        ConflictManager::Get().Reset();
        std::filesystem::remove_all(Host("Game"));
        std::filesystem::remove_all(Host("Setup"));
        MakeArchive("Game/Data.ruz", {{"x.txt", source}});
        MakeArchive("Setup/patch.ruz", {{"x.ptc", each.patch}});
        DriveTicksFiveSecondsApart();
        EXPECT_TRUE(Install("<multipass_install><pass/><target location=\"user\"><repack_into type=\"ruz\" "
                            "container=\"Data.ruz\" conflict=\"replace\"><archive origin=\"target\" path=\"Data.ruz\">"
                            "<repack type=\"ruzcopy\" input0=\"x.txt\" size=\"5242880\"/>"
                            "<archive origin=\"installer\" path=\"patch.ruz\" channel=\"1\"><nonfatal><repack "
                            "type=\"patch\" input0=\"x.txt\" input1=\"x.ptc\" size=\"5242880\"/></nonfatal></archive>"
                            "</archive></repack_into></target></multipass_install>"));
        for (Buffer* buffer : {&RepackBuffer1(), &RepackBuffer2(), &RepackBuffer3()})
            EXPECT_TRUE(buffer->IsInline());
        EXPECT_FALSE(Tarnvale::File::Exists((TemporaryDataFolder() + "repack output.tmp").c_str()));
        // The good patch with its working file gives the target; the two cases that fail leave the
        // source.
        EXPECT_TRUE(InstalledMember("x.txt") == (each.replaced ? target : source));
    }
}

TEST_F(RepackOperationTest, AnOggSoundBecomesAWaveFile)
{
    UseRecordingTarget();
    const std::string ogg = OperationsTest::FixtureFile("ogg/mono22050.ogg");
    TarnvaleTest::WriteHostFile(Host("In/tone.ogg"), ogg);
    ASSERT_TRUE(Run(FromDisk("<repack type=\"ogg\" input0=\"tone.ogg\" to=\"tone.wav\" size=\"5602\"/>")));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    // A Buffer keeps its inline storage inside itself, so it goes on the heap and not on the
    // stack.
    const auto wave = std::make_unique<Buffer>();
    Result decoded;
    ASSERT_EQ(InstallerDecompressOgg(decoded, reinterpret_cast<const uint8_t*>(ogg.data()),
                                     static_cast<uint32_t>(ogg.size()), *wave)
                  .level,
              ResultLevel::SUCCESS);
    // The size announced to Open is that of the decoded wave and not that of the Ogg input. The
    // same data was decoded directly above to have the expected bytes.
    EXPECT_EQ(g_calls.front(), "Open tone.wav tone.ogg " + std::to_string(wave->GetSize()) + " ");
    EXPECT_TRUE(g_written == std::string(reinterpret_cast<const char*>(wave->GetData()), wave->GetSize()));
}

TEST_F(RepackOperationTest, APatchFromTwoChannelsReplacesAGameFile)
{
    const std::string source = "the installed game file, version one";
    const std::string target = "the installed game file, version two, with more";
    // Not the source that the patch was made from: that one comes from game.ruz on channel 0, and
    // the installed file is just what the output replaces.
    TarnvaleTest::WriteHostFile(Host("Game/Game.dat"), "left alone until the commit");
    MakeArchive("Setup/game.ruz", {{"Data/Game.dat", source}});
    MakeArchive("Setup/patch.ruz",
                {{"Data/Game.ptc", TarnvaleTest::PtcBuilder::Packed(
                                       source, target, TarnvaleTest::PtcBuilder::SimpleTriples(source.size(), target.size()))
                                       .Build()}});
    ASSERT_TRUE(Install("<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\" "
                        "conflict=\"replace\"><archive origin=\"installer\" path=\"game.ruz\"><archive origin=\"installer\" "
                        "path=\"patch.ruz\" channel=\"1\"><base path=\"Data\\\"><repack type=\"patch\" input0=\"Game.dat\" "
                        "input1=\"Game.ptc\" size=\"48\"/></base></archive></archive></repack_into></target>"
                        "</multipass_install>"));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/Game.dat")), target);
}
