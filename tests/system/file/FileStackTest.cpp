// The handler stack: bootstrap, pushing layers over the platform stack, filling empty entries, shutdown,
// the fault-injection layer, and the paths that the platform stacks refuse.
#include "support/TempFolder.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/file/FileStack_Fault.h"
#include "system/file/FileStacks.h"
#include "system/memory/StackedAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

using Tarnvale::ErrorState;
using Tarnvale::File;
using Tarnvale::FileRequest;
using Tarnvale::FileStack;
namespace FileFault = Tarnvale::FileFault;

namespace {

// Copies the path rather than keeping the request's pointer, so a record stays readable after the
// request is gone. A request without a path, such as one on an open file, is stored with an empty
// string.
struct SpyRecord {
    int32_t op;
    std::string path;
};

// One log for the whole process, which nothing empties between tests. A test that reads it has to
// clear it first, after its own setup calls.
std::vector<SpyRecord>& SpyLog()
{
    static std::vector<SpyRecord> log;
    return log;
}

// Logs before forwarding, so a request that a lower stack refuses is recorded too. The result from
// below is passed on unchanged.
bool Spy(FileStack* stack, FileRequest* request)
{
    SpyLog().push_back({request->op, request->path != nullptr ? request->path : ""});
    return Tarnvale::FileForward(stack, request);
}

const FileStack* SpyTemplate()
{
    // The template carries its own address as identity. Taking that address inside the initializer
    // is fine because the object is not read there, and since the static never moves, each call
    // returns the same key for FindStack.
    static const FileStack stack = Tarnvale::MakeFileStackTemplate(&stack, Spy);
    return &stack;
}

// Announces every open file as 100 bytes longer than it is.
bool Inflate(FileStack* stack, FileRequest* request)
{
    // Forwards first, because the size has to be filled in by the stacks below before it can be
    // raised. A query by path keeps the true size; the null path marks a query on an open file.
    bool ok = Tarnvale::FileForward(stack, request);
    if (ok && request->op == Tarnvale::kFileOpGetInfo && request->path == nullptr)
        request->infoPtr->size += 100;
    return ok;
}

const FileStack* InflateTemplate()
{
    static const FileStack stack = Tarnvale::MakeFileStackTemplate(&stack, Inflate);
    return &stack;
}

class FileStackTest : public TarnvaleTest::DriveFixture {
protected:
    // The handler stack and the fault rules outlive a single test, so they are reset here even
    // when an ASSERT left the test early. Remove just answers false when the fault layer is not
    // installed.
    void TearDown() override
    {
        FileFault::Remove();
        FileFault::Clear();
        DriveFixture::TearDown();
    }
};

bool MakeFile(const char* path, const char* content)
{
    File* file = nullptr;
    if (!File::Open(path, 0x402, &file))
        return false;
    bool ok = File::Write(file, content, static_cast<uint32_t>(std::strlen(content)));
    // Close stands first in the condition so that it runs even after a failed write. With the
    // operands swapped, the short circuit would leave the file open.
    return File::Close(file) && ok;
}

} // namespace

TEST(FileStackBootstrap, FirstRequestBuildsTheStackAndAnswersIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, before any file request
    // A failed EXPECT inside the child process would not reach the parent, so the three results
    // travel in the exit code. The first one must be taken before GetKind: until that request a
    // top exists, but it is not yet the platform stack. Afterwards the chain is platform stack,
    // null stack, end.
    EXPECT_EXIT(
        {
            bool bootstrapping = File::GetTop() != nullptr && File::GetTop()->identity != Tarnvale::PlatformFileStack();
            bool answered = File::GetKind("Z:\\") == Tarnvale::kFileKindDirectory;
            FileStack* top = File::GetTop();
            bool built = top->identity == Tarnvale::PlatformFileStack() && top->next != nullptr &&
                         top->next->identity == Tarnvale::FileStack_Null() && top->next->next == nullptr;
            std::exit(bootstrapping && answered && built ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FileStackBootstrap, AfterShutdownEveryFunctionAnswersFalse)
{
    // Runs in a child process because a shut-down stack does not come back: even PushStack returns
    // null afterwards, which would break the tests that follow. GetKind comes first so that there
    // is a built stack to shut down.
    EXPECT_EXIT(
        {
            File::GetKind("Z:\\");
            File::Shutdown();
            File* file = nullptr;
            char buffer[260];
            int64_t position = 0;
            bool allFalse = File::GetTop() == nullptr && !File::Open("Z:\\tmp", 0x1005, &file) &&
                            File::GetKind("Z:\\") == 0 && File::GetFreeSpace("Z:\\") == 0 &&
                            !File::GetWorkingDirectory(buffer) && !File::GetPosition(file, &position) &&
                            !Tarnvale::MakeAbsolutePath("x", buffer) && File::GetRootLength("C:\\x") == 0 &&
                            File::GetInfoOfFile(file) == &Tarnvale::FileInfo::kNone &&
                            File::PushStack(SpyTemplate()) == nullptr;
            std::exit(allFalse ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileStackTest, NullStackRefusesEverythingButShutdown)
{
    // Any request will do here. It makes sure the stack is built, since this test may be the first
    // one to run in the process.
    File::GetKind("C:\\");
    FileStack* null = File::FindStack(Tarnvale::FileStack_Null());
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->next, nullptr);
    for (int index = 0; index < Tarnvale::kFileOpCount; ++index) {
        FileRequest request;
        request.op = Tarnvale::FileOpCode(index);
        request.path = "C:\\";
        // The request enters at the bottom, where next is null, so the answer is the null stack's
        // own. The comparison expects true for the shutdown operation and false for the other
        // codes.
        EXPECT_EQ(File::RunOnStack(null, &request), request.op == Tarnvale::kFileOpShutdown) << request.op;
    }
}

TEST_F(FileStackTest, SpyPushedOverThePosixStackSeesTheRequests)
{
    EXPECT_EQ(File::FindStack(SpyTemplate()), nullptr);
    FileStack* spy = File::PushStack(SpyTemplate());
    ASSERT_NE(spy, nullptr);
    EXPECT_EQ(File::FindStack(SpyTemplate()), spy);
    EXPECT_EQ(spy->next->identity, Tarnvale::PlatformFileStack());
    // Drops whatever earlier tests or the push itself may have logged, so the list compared below
    // starts with MakeFile's open.
    SpyLog().clear();

    ASSERT_TRUE(MakeFile("C:\\spied.txt", "abc"));
    EXPECT_TRUE(File::Move("C:\\spied.txt", "C:\\moved.txt"));
    EXPECT_EQ(File::GetKind("C:\\moved.txt"), 1);
    std::vector<int32_t> ops;
    for (const SpyRecord& record : SpyLog())
        ops.push_back(record.op);
    // Comparing the complete list also shows that nothing extra passes through the top: MakeFile
    // gives open, write and close, and the move stays one request rather than a copy and a delete.
    EXPECT_EQ(ops, (std::vector<int32_t>{Tarnvale::kFileOpOpen, Tarnvale::kFileOpWrite, Tarnvale::kFileOpClose,
                                         Tarnvale::kFileOpMove, Tarnvale::kFileOpGetKind}));
    EXPECT_EQ(SpyLog()[0].path, "C:\\spied.txt");

    // Reads on the stack below bypass the spy.
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\moved.txt", 0x1005, &file));
    // Cleared after the open, which goes through the spy and is logged. From here on, any record
    // would mean that a call on the lower stack had started at the top.
    SpyLog().clear();
    char buffer[3];
    uint32_t size = 3;
    EXPECT_TRUE(File::ReadAtOnStack(spy->next, file, buffer, &size, 0));
    Tarnvale::FileInfo info;
    EXPECT_TRUE(File::GetInfoOnStack(spy->next, "C:\\moved.txt", &info));
    EXPECT_TRUE(SpyLog().empty());
    File::Close(file);

    // The platform stack is not on top while the spy covers it, so popping it is refused and the
    // chain stays as it was.
    EXPECT_FALSE(File::PopStack(spy->next));
    EXPECT_TRUE(File::PopStack(spy));
    EXPECT_EQ(File::GetTop()->identity, Tarnvale::PlatformFileStack());
}

TEST_F(FileStackTest, TheStreamingStackIsFoundByTheIdentityItRegistered)
{
    File::RegisterStreamingStack(SpyTemplate());
    EXPECT_EQ(File::FindStreamingStack(), nullptr); // registered, not pushed
    FileStack* spy = File::PushStack(SpyTemplate());
    // A second layer above the spy makes the search pass over a top that does not match before it
    // reaches the registered identity.
    FileStack* layer = File::PushStack(Tarnvale::FileStack_Throttle());
    EXPECT_EQ(File::FindStreamingStack(), spy); // searched from the top down
    EXPECT_TRUE(File::PopStack(layer));
    EXPECT_TRUE(File::PopStack(spy));
    EXPECT_EQ(File::FindStreamingStack(), nullptr);
    // The registration is separate from the pushed layers and survives the pops, so it is reset
    // for later tests.
    File::RegisterStreamingStack(nullptr);
}

TEST_F(FileStackTest, PushFillsEmptyEntriesFromBelow)
{
    // The lambda can name partial without a capture because it is a static, and it uses just the
    // address, as identity. Clearing the entry on the local copy leaves a template with exactly
    // one hole for PushStack to fill.
    static const FileStack partial = [] {
        FileStack stack = Tarnvale::MakeFileStackTemplate(&partial, Spy);
        stack.Op(Tarnvale::kFileOpGetKind) = nullptr;
        return stack;
    }();
    File::GetKind("C:\\");
    Tarnvale::FileOperation posixGetKind = File::GetTop()->Op(Tarnvale::kFileOpGetKind);
    FileStack* top = File::PushStack(&partial);
    // Filling the hole takes the function over from below instead of leaving it in place. While
    // the layer is on, the top holds the platform stack's GetKind and the null stack's entry is
    // empty, yet the request below is still answered.
    EXPECT_EQ(top->Op(Tarnvale::kFileOpGetKind), posixGetKind);
    FileStack* null = File::FindStack(Tarnvale::FileStack_Null());
    EXPECT_EQ(null->Op(Tarnvale::kFileOpGetKind), nullptr);
    EXPECT_EQ(File::GetKind("C:\\"), Tarnvale::kFileKindDirectory);
    // Taking the layer off again gives every handler its own entry back.
    EXPECT_TRUE(File::PopStack(top));
    EXPECT_EQ(File::GetTop()->Op(Tarnvale::kFileOpGetKind), posixGetKind);
    EXPECT_NE(null->Op(Tarnvale::kFileOpGetKind), nullptr);
}

TEST_F(FileStackTest, FaultInjectionFailsWhatItWasToldTo)
{
    ASSERT_TRUE(MakeFile("C:\\a.txt", "a"));
    ASSERT_NE(FileFault::Install(), nullptr);
    // Skips one matching move, fails the next one with error 6, then lets moves pass again. The
    // first move matches through its target, although case and slash differ, and uses up the skip;
    // the second matches through its source and fails; the third passes.
    FileFault::FailOperation(Tarnvale::kFileOpMove, "B.TXT", 1, 1, 6);
    EXPECT_TRUE(File::Move("C:\\a.txt", "C:/b.txt"));  // passes
    // Resets the error so that the 6 checked below can come from the refused move alone.
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(File::Move("C:\\b.txt", "C:\\c.txt")); // the source matches: fails once
    EXPECT_EQ(ErrorState::Get()->GetLastError(), 6);
    EXPECT_TRUE(File::Exists("C:\\b.txt"));
    EXPECT_TRUE(File::Move("C:\\b.txt", "C:\\c.txt"));
    // Counts the moves that reached the layer, whether they passed or failed: one passed, one
    // failed, one passed.
    EXPECT_EQ(FileFault::Calls(Tarnvale::kFileOpMove), 3u);

    // Operations on an open file match its path; a fail count of 0 fails from then on.
    FileFault::FailOperation(Tarnvale::kFileOpWrite, "c.txt", 0, 0, 0);
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\c.txt", 0x2, &file));
    EXPECT_FALSE(File::Write(file, "x", uint32_t{1}));
    EXPECT_FALSE(File::Write(file, "x", uint32_t{1}));
    File::Close(file);
    EXPECT_TRUE(MakeFile("C:\\other.txt", "o"));

    // A null path matches any file, so MakeFile already stops at its open, with error 4.
    FileFault::FailOperation(Tarnvale::kFileOpOpen, nullptr, 0, 0, 4);
    EXPECT_FALSE(MakeFile("C:\\any.txt", "x"));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), 4);

    FileFault::SetFreeSpace(12345);
    EXPECT_EQ(File::GetFreeSpace("C:\\"), 12345u);
    FileFault::Clear();
    // Clear drops the made-up free space as well as the rules: the real value is back, and the
    // open that was refused above succeeds again.
    EXPECT_NE(File::GetFreeSpace("C:\\"), 12345u);
    EXPECT_TRUE(MakeFile("C:\\any.txt", "x"));
    EXPECT_TRUE(FileFault::Remove());
    EXPECT_FALSE(FileFault::Remove());
}

// The source holds 12 bytes but is announced as 112 once open. After the 12 bytes a read brings
// nothing more, so a copy that waited for the other 100 would never end. It has to report a read
// error and remove the partial target.
TEST_F(FileStackTest, CopyOfASourceShorterThanAnnouncedFailsInsteadOfLooping)
{
    ASSERT_TRUE(MakeFile("C:\\short.bin", "twelve bytes"));
    FileStack* inflate = File::PushStack(InflateTemplate());
    FileRequest request;
    request.op = Tarnvale::kFileOpCopy;
    request.path = "C:\\short.bin";
    request.path2 = "C:\\target.bin";
    EXPECT_FALSE(File::Run(&request));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), Tarnvale::kFileErrorRead);
    EXPECT_FALSE(File::Exists("C:\\target.bin"));
    File::PopStack(inflate);
}

TEST_F(FileStackTest, CopyGoesThroughTheTopOfTheStack)
{
    ASSERT_TRUE(MakeFile("C:\\src.bin", "data"));
    FileFault::Install();
    // The rule can fire only if the copy sends its own writes through the top of the stack, where
    // the fault layer sits. It names the target, so the source is read normally.
    FileFault::FailOperation(Tarnvale::kFileOpWriteAt, "dst.bin", 0, 0, 6);
    FileRequest request;
    request.op = Tarnvale::kFileOpCopy;
    request.path = "C:\\src.bin";
    request.path2 = "C:\\dst.bin";
    EXPECT_FALSE(File::Run(&request));
    EXPECT_FALSE(File::Exists("C:\\dst.bin")); // a failed copy leaves no target
    // The four bytes are read once, then the refused write ends the copy without another read.
    EXPECT_EQ(FileFault::Calls(Tarnvale::kFileOpReadAt), 1u);
}

TEST_F(FileStackTest, ReadWholeAndLoadFile)
{
    ASSERT_TRUE(MakeFile("C:\\whole.txt", "12345"));
    ASSERT_TRUE(MakeFile("C:\\empty.txt", ""));
    uint8_t* block = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(Tarnvale::LoadFile("C:\\whole.txt", &block, &size));
    EXPECT_EQ(size, 5u);
    // Compares six bytes although size is 5: LoadFile puts a NUL behind the content and does not
    // count it. The explicit length keeps that NUL in the expected string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), std::string("12345\0", 6));
    Tarnvale::Memory::Free(block, 0, __FILE__, __LINE__, "test");
    // The caller owns the loaded block and has just freed it. Resetting the pointer lets the check
    // below prove that a failed load hands out no block; an empty file counts as a failure, just
    // like a missing one.
    block = nullptr;
    EXPECT_FALSE(Tarnvale::LoadFile("C:\\empty.txt", &block, &size));
    EXPECT_FALSE(Tarnvale::LoadFile("C:\\missing.txt", &block, &size));
    EXPECT_EQ(block, nullptr);

    FileFault::Install();
    // Here the file exists and has content, so the load fails at the read itself, and the caller
    // must still be left without a block.
    FileFault::FailOperation(Tarnvale::kFileOpReadAt, nullptr, 0, 0, 5);
    EXPECT_FALSE(Tarnvale::LoadFile("C:\\whole.txt", &block, &size));
    EXPECT_EQ(block, nullptr);
}

TEST_F(FileStackTest, ThrottlePassesRequestsThrough)
{
    ASSERT_TRUE(MakeFile("C:\\slow.bin", "slow data"));
    FileStack* throttle = File::PushStack(Tarnvale::FileStack_Throttle());
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\slow.bin", 0x1005, &file));
    // Exactly as long as the content and without room for a NUL, which is why the string below is
    // built with a length.
    char buffer[9];
    ASSERT_TRUE(File::ReadAt(file, buffer, uint32_t{9}, 0));
    EXPECT_EQ(std::string(buffer, 9), "slow data");
    File::Close(file);
    EXPECT_TRUE(File::PopStack(throttle));
}

// Both platform stacks: the system's wide form of a name would end at a character that decodes to NUL.
TEST_F(FileStackTest, APathWithAnEncodedNulIsRefused)
{
    // C0 80 and E0 80 80 are NUL in overlong form; cut there, each path would name "a" or "dir".
    TarnvaleTest::WriteHostFile(Host("a"), "kept");
    // The first literal is split because a hex escape takes in every hex digit that follows, and
    // the b of "b.txt" is one.
    for (const char* path : {"C:\\a\xC0\x80" "b.txt", "C:\\a\xE0\x80\x80", "C:\\dir\xC0\x80\\x"}) {
        File* file = nullptr;
        EXPECT_FALSE(File::Open(path, Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file)) << path;
        EXPECT_FALSE(File::CreateDirectory(path, true)) << path;
        EXPECT_FALSE(File::CreateDirectory(path, false)) << path;
        // The source really exists, so the refusal can only be due to the target path.
        EXPECT_FALSE(File::Move("C:\\a", path)) << path;
        EXPECT_FALSE(File::Delete(path)) << path;
        EXPECT_EQ(File::GetKind(path), Tarnvale::kFileKindNone) << path;
        Tarnvale::FileInfo info;
        EXPECT_FALSE(File::GetInfo(path, &info)) << path;
    }
    // The content proves that neither the create-always open nor the delete reached "a" through a
    // shortened name. The single entry in the folder proves that no "dir" and no other file was
    // created.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("a")), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Root()), std::filesystem::directory_iterator()), 1);
    // Other sequences that are not NUL stay names of their own.
    File* file = nullptr;
    ASSERT_TRUE(File::Open("C:\\a\xC3\xA9.txt", Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file));
    File::Close(file);
}

// An open refused because another open holds the file without sharing it says so; other failures do not.
TEST_F(FileStackTest, AnOpenRefusedByAHolderIsASharingViolation)
{
    ASSERT_TRUE(MakeFile("C:\\held.bin", "held"));
    File* holder = nullptr;
    // The holder passes no share flag. The second open does offer to share reading and is refused
    // all the same, because the holder's terms count too.
    ASSERT_TRUE(File::Open("C:\\held.bin", Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting, &holder));
    File* second = nullptr;
    const uint32_t shared = Tarnvale::kFileModeRead | Tarnvale::kFileModeShareRead | Tarnvale::kFileModeOpenExisting;
    EXPECT_FALSE(File::Open("C:\\held.bin", shared, &second));
    EXPECT_TRUE(File::LastFailureWasSharingViolation());
    EXPECT_FALSE(File::Open("C:\\missing.bin", shared, &second));
    // The answer follows the latest failure: a missing file right after a sharing violation has to
    // turn it back to false.
    EXPECT_FALSE(File::LastFailureWasSharingViolation());
    File::Close(holder);
    // The same path and mode now succeed, which shows that the holder alone caused the refusal.
    ASSERT_TRUE(File::Open("C:\\held.bin", shared, &second));
    File::Close(second);
}
