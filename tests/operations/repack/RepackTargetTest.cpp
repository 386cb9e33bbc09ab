// Tests of the file and fork targets, the options text and the shared buffers: what an output leaves
// in the working file and at the commit, the bytes counted, and inputs too large for 32-bit offsets
// (the wait for a running program: RepackTargetRunningTest).
#include "operations/RepackFixture.h"

#include "operations/patch/Buffer.h"
#include "operations/repack/FileTarget.h"
#include "operations/repack/ForkTarget.h"

#include "system/string/String.h"

#include <gtest/gtest.h>

using Lines = std::vector<std::string>;
using Options = std::vector<std::pair<std::string, std::string>>;

namespace {

// Drives file and fork targets directly, without an install script, for most of the tests.
// PlanOutput registers a path for pass 1 and creates its working file, WriteOne or the test itself
// puts bytes through a target, and Commit resolves the plan and reads the installed file back.
// That order matters: a target refuses to open a path that has no working file in the current
// pass. The plan, the pass number and the byte counter live in singletons, so a test that produces
// several outputs must reset them itself.
class RepackTargetTest : public OperationsTest::RepackFixture {
protected:
    // Plans C:\Game\<name> for pass 1 and makes its working file; the target root is C:\Game\.
    void PlanOutput(const std::string& name)
    {
        InstallerState& state = InstallerState::Get();
        state.roots[InstallerState::kRootTarget] = "C:\\Game\\";
        // The pass must equal the number given to AddFile below, because an output is looked up by
        // pass and path together.
        state.pass = 1;
        EXPECT_EQ(ConflictManager::Get().AddFile(1, "C:\\Game\\" + name, nullptr, &ReplaceResolution, false).level,
                  ResultLevel::SUCCESS);
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on and
        // fails again at its own checks.
        ASSERT_TRUE(ConflictManager::Get().CreateAllObjects(collected_));
    }
    std::string Commit(const std::string& name)
    {
        // Until this call the output exists only as a working file; resolving puts it under its
        // real name, which is what the next line reads.
        EXPECT_TRUE(ConflictManager::Get().ResolveConflicts(collected_));
        return TarnvaleTest::ReadHostFile(Host("Game/" + name));
    }
    // One output through a target made by the factory: Open, one Write, Close.
    template <class Target>
    Result WriteOne(const std::string& name, const std::string& source, const std::string& data, uint32_t size)
    {
        RepackTarget* target = Target::Create(ReplaceResolution, nullptr, "");
        Result result;
        Result step;
        // A refused Open skips Write and Close, so the result returned is then the error from
        // Open.
        if (!target->Open(result, name, source, size, "").IsError()) {
            result.KeepWorst(target->Write(step, data.data(), static_cast<uint32_t>(data.size())));
            result.KeepWorst(target->Close(step));
        }
        // Release happens on every path, and it reports into step so that it can't alter the
        // result being returned.
        target->ReleaseTarget(step);
        return result;
    }
};

} // namespace

// The text is cut at each slash and read as key, value, key, value; an empty key or an empty value
// ends the reading.
TEST_F(RepackTargetTest, OptionsAreKeyValuePairsUpToTheFirstEmptyField)
{
    // In the second case the trailing x is a key without a value and is dropped. In "a//b/c" the
    // value of a is empty, so that pair is lost and b/c is never reached.
    const struct {
        const char* text;
        Options pairs;
    } cases[] = {
        {"type_and_creator/TEXTttxt", {{"type_and_creator", "TEXTttxt"}}},
        {"odd/1/type_and_creator/ABCDEFGH/x", {{"odd", "1"}, {"type_and_creator", "ABCDEFGH"}}},
        {"/type_and_creator/ABCDEFGH", {}},
        {"a//b/c", {}},
        {"", {}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(RepackTarget::ReadOptions(each.text), each.pairs) << each.text;
    uint32_t type = 0;
    uint32_t creator = 0;
    EXPECT_TRUE(RepackTarget::ReadTypeAndCreator("TEXTttxt", type, creator));
    // The first character lands in the highest byte: T, E, X, T are 0x54, 0x45, 0x58, 0x54.
    EXPECT_EQ(type, 0x54455854u);
    EXPECT_EQ(creator, 0x74747874u);
    // Seven characters can't fill two four-character codes, so the text is refused.
    EXPECT_FALSE(RepackTarget::ReadTypeAndCreator("TEXTttx", type, creator));
}

TEST_F(RepackTargetTest, AFileTargetCountsWholeBlocksAndCommitsWhatWasWritten)
{
    PlanOutput("out.bin");
    const std::string data(5000, 'd');
    ASSERT_EQ(WriteOne<FileTarget>("out.bin", "in.bin", data, 5000).level, ResultLevel::SUCCESS);
    // The 5000 bytes count as 8192, the next multiple of 4096, so the counter runs ahead of the
    // file's real length.
    EXPECT_EQ(InstallerState::Get().bytesWritten, 8192u);
    EXPECT_EQ(shell_->GetCalls("ShowStatusText").back().arguments, Lines{"<Installingout.bin>"});
    // Comparing inside EXPECT_TRUE keeps a failure from printing 5000 characters.
    EXPECT_TRUE(Commit("out.bin") == data);
}

TEST_F(RepackTargetTest, AnAbortedOutputIsEmptiedAndThenWithdrawnSoTheOldFileStays)
{
    // The installed file must exist before the output is planned; the last check shows that it
    // outlives the aborted replacement.
    TarnvaleTest::WriteHostFile(Host("Game/old.bin"), "old bytes");
    PlanOutput("old.bin");
    // The cast is not checked at run time, so this test depends on the file target's factory
    // returning a kind of WorkingFileTarget.
    auto* target = static_cast<WorkingFileTarget*>(FileTarget::Create(ReplaceResolution, nullptr, ""));
    Result result;
    target->Open(result, "old.bin", "", 10, "type_and_creator/TEXTttxt");
    EXPECT_EQ(result.level, ResultLevel::SUCCESS);
    target->Write(result, "new", 3);
    // Taken while the plan still has the working file; the path is needed again after the
    // withdrawal to see that the file is gone.
    const std::string working = ConflictManager::Get().GetWorkingPath(1, "C:\\Game\\old.bin");
    EXPECT_EQ(target->Abort(result).level, ResultLevel::SUCCESS);
    // Abort leaves the working file in place with no content. It lies in the same folder as its
    // output, so its bare file name is enough to build the host path.
    EXPECT_EQ(std::filesystem::file_size(Host("Game/" + std::string(Tarnvale::String::FindFilename(working.c_str())))), 0u);
    EXPECT_EQ(InstallerState::Get().bytesWritten, 0u);

    // Withdrawal is the second step: it deletes the emptied file, which would otherwise replace
    // the old one with nothing at the commit.
    EXPECT_EQ(target->WithdrawUnwritten("old.bin").level, ResultLevel::SUCCESS);
    EXPECT_FALSE(Tarnvale::File::Exists(working.c_str()));
    // The path now has no working file of its own: a later output of the same name is refused rather
    // than written into the installed file.
    EXPECT_EQ(target->Open(result, "old.bin", "", 10, "").level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "\"C:\\Game\\old.bin\" has no working file in this pass. (WorkingFileTarget::Open)");
    target->ReleaseTarget(result);
    EXPECT_EQ(Commit("old.bin"), "old bytes");
}

TEST_F(RepackTargetTest, AForkTargetTakesTheForkFromTheSourceNameAndAppliesTheTrailer)
{
    InstallerLocalization::Get().Clear();
    // The trailer is 32 bytes long, with its mark at offset 0 and the flags byte at offset 8.
    std::string trailer(32, '\0');
    trailer.replace(0, 4, ":VER");
    // Builds 40 bytes of fork data: eight bytes of content followed by the trailer with the given
    // flags.
    const auto withFlags = [&](uint8_t flags) {
        std::string t = trailer;
        t[8] = static_cast<char>(flags);
        return std::string(8, 'f') + t;
    };
    // With flags set, the trailer is cut off and the eight content bytes remain. With flags 0 all
    // 40 bytes are kept. The third case drops the first 10 bytes, leaving 30, too few for a whole
    // trailer, so they are kept as they are. The prefix is matched without regard to case and only
    // on the file name, after any folder.
    const struct {
        const char* source;
        std::string data;
        std::string kept;
        const char* error;
    } cases[] = {
        {"Data/DF.a", withFlags(0x1 | 0x2 | 0x8), std::string(8, 'f'), nullptr},
        {"df.a", withFlags(0), withFlags(0), nullptr},
        {"DF.a", withFlags(0x1).substr(10), withFlags(0x1).substr(10), nullptr},
        {"rf.a", withFlags(0x1), "", "Resource forks are not supported on this platform."},
        {"Data/DFa", "x", "",
         "Couldn't identify destination fork of \"Data\\DFa\"; the destination filename wasn't prefixed with either "
         "\"DF.\" or \"RF.\" <ContactTechSupport> (ForkTarget::Open)"},
    };
    for (const auto& each : cases) {
        // All cases write the same output, so the plan, the committed file and the counter start
        // afresh; a counter left alone would show 16384 after the second case.
        ConflictManager::Get().Reset();
        std::filesystem::remove(Host("Game/fork.bin"));
        InstallerState::Get().bytesWritten = 0;
        PlanOutput("fork.bin");
        const Result result = WriteOne<ForkTarget>("fork.bin", each.source, each.data, 5000);
        if (each.error != nullptr) {
            EXPECT_EQ(result.level, ResultLevel::ERROR) << each.source;
            EXPECT_NE(result.message.find(each.error), std::string::npos) << result.message;
            continue;
        }
        EXPECT_EQ(result.level, ResultLevel::SUCCESS) << each.source << ": " << result.message;
        // At most 40 bytes were written, yet 8192 are counted: the count follows the size of 5000
        // given to Open, not the data.
        EXPECT_EQ(InstallerState::Get().bytesWritten, 8192u);
        EXPECT_TRUE(Commit("fork.bin") == each.kept) << each.source;
    }
}

TEST_F(RepackTargetTest, BuffersKeepTheirPrefixAcrossTheInlineLimit)
{
    // The object goes on the heap because its inline storage holds at least 1 MiB, as the shrink
    // further down shows.
    auto buffer = std::make_unique<Buffer>();
    EXPECT_TRUE(buffer->IsInline());
    buffer->Resize(5 << 20);
    EXPECT_FALSE(buffer->IsInline());
    // The term i * 13 alone repeats every 256 bytes, so a block copied from the wrong offset could
    // still match. Adding i >> 12 makes each 4 KiB stretch differ from the next: index 0 gives 0,
    // index 4096 gives 1.
    for (uint32_t i = 0; i < buffer->GetSize(); ++i)
        buffer->GetData()[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    const std::vector<uint8_t> before(buffer->GetData(), buffer->GetData() + buffer->GetSize());
    const uint8_t* block = buffer->GetData();
    // Resizing to the current size must not reallocate, so pointers into the buffer stay valid.
    buffer->Resize(5 << 20);
    EXPECT_EQ(buffer->GetData(), block);
    // Growing may move the data; only the first 5 MiB are compared, since nothing is promised
    // about the added bytes.
    buffer->Resize(6 << 20);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer->GetData()));
    // Shrinking below the limit goes back to the inline storage, and the first 1 MiB has to be
    // carried over from the larger block.
    buffer->Resize(1 << 20);
    EXPECT_TRUE(buffer->IsInline());
    EXPECT_EQ(buffer->GetSize(), 1u << 20);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + (1 << 20), buffer->GetData()));
    buffer->Empty();
    EXPECT_EQ(buffer->GetSize(), 0u);
    // The shared buffers must be distinct objects, or filling one would overwrite another that is
    // still in use.
    EXPECT_NE(&RepackBuffer1(), &RepackBuffer2());
    EXPECT_NE(&RepackBuffer2(), &RepackBuffer3());
}

TEST_F(RepackTargetTest, AnInputOfFourGibibytesIsRefusedBeforeAnyReadOrWrite)
{
    // The raw converter checks the size itself; the others load their inputs whole through Converter::Load.
    const struct {
        const char* repack;
        const char* method;
    } cases[] = {
        {"<repack input0=\"huge.bin\" size=\"0\"/>", "PassthroughConverter::Repack"},
        {"<repack type=\"patch\" input0=\"small.bin\" input1=\"huge.bin\" size=\"0\"/>", "Converter::Load"},
        {"<repack type=\"copypatch\" input0=\"huge.bin\" size=\"0\"/>", "Converter::Load"},
        {"<repack type=\"ogg\" input0=\"huge.bin\" to=\"huge.wav\" size=\"0\"/>", "Converter::Load"},
    };
    // With the recording target, calls land in g_calls, which is how the test can tell that
    // nothing was opened or written.
    UseRecordingTarget();
    std::filesystem::create_directories(Host("In"));
    TarnvaleTest::WriteHostFile(Host("In/small.bin"), "small");
    TarnvaleTest::WriteHostFile(Host("In/huge.bin"), "");
    // The size is 4294967296, one more than 32 bits can hold. The file is extended rather than
    // written, which on most file systems takes hardly any disk space. The shift needs the 64-bit
    // operand.
    std::filesystem::resize_file(Host("In/huge.bin"), uint64_t(1) << 32);
    for (const auto& each : cases) {
        collected_.clear();
        OperationsTest::g_calls.clear();
        EXPECT_FALSE(Run(std::string("<multipass_install><base path=\"C:\\In\\\"><repack_into chunked=\"0\">") +
                         each.repack + "</repack_into></base></multipass_install>"));
        // The patch case has its large file as the second input, so the message must name the
        // input at fault and not simply the first one.
        EXPECT_EQ(Collected(), Lines{std::string("ERROR: \"C:\\In\\huge.bin\" is 4 GiB or larger, more than a "
                                                 "repack can handle. (") +
                                     each.method + ")"})
            << each.repack;
        // The target is released even though it was never opened.
        EXPECT_EQ(OperationsTest::g_calls, Lines{"Release"}) << each.repack;
    }
}
