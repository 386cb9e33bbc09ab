// Archive records, handle validation, reference counts, the open-archive set and the last error.
#include "packages/ruzak/Archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "packages/ruzak/LastError.h"
#include "ruzak/RuzFix.h"
#include "support/HostTools.h"
#include "system/error/ErrorState.h"
#include "system/module/Using.h"
#include "system/time/System.h"

namespace Tarnvale::Ruzak {
namespace {

// Creates a record and enters it in the open set. It starts with one handle and one reference,
// which the test must give back with KFileCloseArchive; further references need a
// ReleaseArchivePtr each.
Archive* OpenRecord(int32_t priority, const char* name = "test.ruz")
{
    Archive* archive = Archive::Create(priority, 0, name);
    InsertOpenArchive(archive);
    return archive;
}

// The pointer serves only as a key for the lookup and is not dereferenced, so tests may ask about
// a record that has already been destroyed.
bool IsOpen(Archive* archive)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    // The set may be read only under the list lock, which the guard holds until the function
    // returns.
    MutexGuard guard(&globals->listLock);
    return globals->openHandles.count(archive) != 0;
}

const ErrorRecord* NewestRecord()
{
    return ErrorState::Get()->GetRecords();
}

// Clears both places where errors are reported before each test, so that a null newest record
// means nothing was recorded and a last error was set by the test itself.
class ArchiveHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorState::Get()->SetRecords(nullptr);
        KFileSetLastError(0);
    }
};

TEST_F(ArchiveHandles, UnknownHandleFailsWithInvalidHandleAndItsRecord)
{
    // The address of a local variable was never entered in the open set, so the lookup must refuse
    // it without reading what it points to.
    int notAnArchive = 0;
    EXPECT_EQ(GetArchivePtr(reinterpret_cast<KFileArchive>(&notAnArchive), true), nullptr);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_HANDLE));
    const ErrorRecord* record = NewestRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE");
    EXPECT_EQ(record->code, 6);
    EXPECT_EQ(record->domain, 4);
    EXPECT_EQ(notAnArchive, 0);  // nothing was written through the handle
}

TEST_F(ArchiveHandles, NullHandleGivesNullQuietly)
{
    // A nonzero value set beforehand shows that null handles leave the last error untouched,
    // rather than setting or clearing it.
    KFileSetLastError(38);
    EXPECT_EQ(GetArchivePtr(nullptr, true), nullptr);
    EXPECT_FALSE(KFileCloseArchive(nullptr));
    EXPECT_EQ(KFileGetLastError(), 38u);
    EXPECT_EQ(NewestRecord(), nullptr);
}

TEST_F(ArchiveHandles, LastErrorPersistsAcrossSuccesses)
{
    Archive* archive = OpenRecord(0);
    // One past the record is an address that is not in the open set, which is enough to set the
    // last error. The successful calls that follow must not clear it; only the explicit set to 0
    // does.
    EXPECT_EQ(GetArchivePtr(reinterpret_cast<KFileArchive>(archive + 1), false), nullptr);
    ASSERT_EQ(GetArchivePtr(ToHandle(archive), true), archive);
    EXPECT_TRUE(ReleaseArchivePtr(archive));
    EXPECT_TRUE(KFileCloseArchive(ToHandle(archive)));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_HANDLE));
    KFileSetLastError(0);
    EXPECT_EQ(KFileGetLastError(), 0u);
}

TEST_F(ArchiveHandles, CloseOnceThenTheHandleIsGone)
{
    Archive* archive = OpenRecord(0);
    // The close drops the only reference, from 1 to 0, and the record is destroyed. The second
    // close then fails in the lookup, which is why the message names GetArchivePtr.
    EXPECT_TRUE(KFileCloseArchive(ToHandle(archive)));
    EXPECT_FALSE(IsOpen(archive));
    EXPECT_FALSE(KFileCloseArchive(ToHandle(archive)));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_HANDLE));
    EXPECT_STREQ(NewestRecord()->message, "GetArchivePtr - KFILE_ERROR_INVALID_HANDLE");
}

// A record kept alive by another reference stays valid after its handle is closed; closing the
// handle a second time fails and does not take the other holder's reference.
TEST_F(ArchiveHandles, ClosedHandleOfALiveRecordIsClosedOnlyOnce)
{
    // The reference count goes from 1 to 2 with the extra reference and back to 1 with the close,
    // while the handle count drops to 0.
    Archive* archive = OpenRecord(0);
    ASSERT_EQ(GetArchivePtr(ToHandle(archive), true), archive);  // e.g. a file unit's reference
    EXPECT_TRUE(KFileCloseArchive(ToHandle(archive)));
    EXPECT_TRUE(IsOpen(archive));
    EXPECT_EQ(archive->handleCount.load(), 0);
    // A record without a handle still validates as long as it is referenced. Passing false takes
    // no reference, as the count of 1 checked below confirms.
    EXPECT_EQ(GetArchivePtr(ToHandle(archive), false), archive);

    EXPECT_FALSE(KFileCloseArchive(ToHandle(archive)));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_INVALID_HANDLE));
    // The lookup succeeds this time, so the refusal comes from the close itself and the message
    // names KFileCloseArchive.
    EXPECT_STREQ(NewestRecord()->message, "KFileCloseArchive - KFILE_ERROR_INVALID_HANDLE");
    EXPECT_EQ(archive->referenceCount.load(), 1);
    EXPECT_TRUE(IsOpen(archive));

    EXPECT_TRUE(ReleaseArchivePtr(archive));
    EXPECT_FALSE(IsOpen(archive));
}

TEST_F(ArchiveHandles, SequencesAndOpenSetOrder)
{
    Archive* first = OpenRecord(1000, "first");
    Archive* second = OpenRecord(1000, "second");
    Archive* low = OpenRecord(-5, "low");
    Archive* high = OpenRecord(2000, "high");
    // Sequences are handed out one by one as records are created, whatever their priority.
    EXPECT_EQ(second->openSequence, first->openSequence + 1);
    EXPECT_EQ(high->openSequence, low->openSequence + 1);
    EXPECT_STREQ(first->name, "first");

    std::string order;
    {
        ArchiveGlobals* globals = GetArchiveGlobals();
        MutexGuard guard(&globals->listLock);
        for (Archive* archive : globals->openArchives)
            order += std::string(archive->name) + " ";
    }
    // Higher priority comes first, and among equals the later one: 2000, then the two of 1000 with
    // "second" before "first", then -5.
    EXPECT_EQ(order, "high second first low ");
    for (Archive* archive : {first, second, low, high})
        EXPECT_TRUE(KFileCloseArchive(ToHandle(archive)));
}

// The first record of a process takes the lowest sequence. Checked in a fresh process of this test
// program, since other tests of this process may have made records already.
TEST(ArchiveSequence, DISABLED_FirstRecordOfTheProcess)
{
    // These records are never entered in the open set, so they are deleted directly instead of
    // being closed.
    Archive* first = Archive::Create(0, 0, "first");
    Archive* second = Archive::Create(0, 0, "second");
    EXPECT_EQ(first->openSequence, INT32_MIN);
    EXPECT_EQ(second->openSequence, INT32_MIN + 1);
    delete first;
    delete second;
}

TEST(ArchiveSequence, FirstRecordGetsTheLowestValue)
{
    // The first argument is the path of the running test program, which is started again as a
    // child process.
    const std::string self = ::testing::internal::GetArgvs().front();
    int status = 0;
    // The DISABLED_ prefix keeps the inner test out of normal runs, so the child needs the flag
    // that allows it as well as the filter. Its error stream is merged into the output to show up
    // in a failure message.
    const std::string output = TarnvaleTest::RunCommandHere(self
            + " --gtest_also_run_disabled_tests "
              "--gtest_filter=ArchiveSequence.DISABLED_FirstRecordOfTheProcess 2>&1",
        &status);
    EXPECT_EQ(status, 0) << output;
    // An exit status of 0 would also come from a filter that matches no test, so the output must
    // say that one test passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(ArchiveHandles, NamesAreCutAt259Characters)
{
    const std::string longName(300, 'n');
    Archive* archive = OpenRecord(0, longName.c_str());
    // Of the 300 characters given, 259 are kept and the name is still terminated.
    EXPECT_EQ(std::strlen(archive->name), 259u);
    EXPECT_TRUE(KFileCloseArchive(ToHandle(archive)));
}

// The pending write of the last release: it runs once, with the list lock held and the record still
// open (so it can validate the record like any writer), and its failure is the close's result.
struct PendingWriteProbe {
    // The callback receives nothing but the archive, so its findings and the result it should
    // return pass through these statics. They outlive a test, so each test sets those it depends
    // on first.
    static inline int calls = 0;
    static inline bool sawOpenRecord = false;
    static inline bool result = true;

    static bool Write(Archive* archive)
    {
        ++calls;
        Archive* self = GetArchivePtr(ToHandle(archive), true);
        // A count of 2 means the last reference is still held during the write, plus the one just
        // taken. Had the release dropped its reference first, the count would be 1.
        sawOpenRecord = self == archive && archive->referenceCount.load() == 2;
        // This brings the count from 2 back to 1, so it is not a last release and does not start
        // the write again.
        if (self)
            ReleaseArchivePtr(self);
        return result;
    }
};

TEST_F(ArchiveHandles, LastReleaseRunsThePendingWriteOnce)
{
    for (bool writeSucceeds : {true, false}) {
        PendingWriteProbe::calls = 0;
        PendingWriteProbe::sawOpenRecord = false;
        PendingWriteProbe::result = writeSucceeds;
        Archive* archive = OpenRecord(0);
        archive->pendingWrite = PendingWriteProbe::Write;
        ASSERT_EQ(GetArchivePtr(ToHandle(archive), true), archive);
        // With a second reference held, the close takes the count from 2 to 1. It succeeds without
        // writing, even in the round where the write is set to fail.
        EXPECT_TRUE(KFileCloseArchive(ToHandle(archive)));
        EXPECT_EQ(PendingWriteProbe::calls, 0);
        // This release is the last one, so it returns the result of the write.
        EXPECT_EQ(ReleaseArchivePtr(archive), writeSucceeds);
        EXPECT_EQ(PendingWriteProbe::calls, 1);
        EXPECT_TRUE(PendingWriteProbe::sawOpenRecord);
        // The record leaves the open set even when its write failed; there is no second try.
        EXPECT_FALSE(IsOpen(archive));
    }
}

TEST_F(ArchiveHandles, FailedPendingWriteFailsTheClose)
{
    PendingWriteProbe::calls = 0;
    PendingWriteProbe::result = false;
    Archive* archive = OpenRecord(0);
    archive->pendingWrite = PendingWriteProbe::Write;
    // With a single reference the close is itself the last release, so the failed write becomes
    // its result.
    EXPECT_FALSE(KFileCloseArchive(ToHandle(archive)));
    EXPECT_EQ(PendingWriteProbe::calls, 1);
    EXPECT_FALSE(IsOpen(archive));
}

TEST_F(ArchiveHandles, ClosingAViewReleasesItsParent)
{
    Archive* parent = OpenRecord(0, "parent");
    Archive* view = OpenRecord(0, "parent");
    ASSERT_EQ(GetArchivePtr(ToHandle(parent), true), parent);  // the view's reference
    // Setting the parent hands over the reference taken above. The parent's count goes from 2 to 1
    // when its own handle is closed, and to 0 when the view is destroyed and gives up its
    // reference.
    view->parent = parent;
    EXPECT_TRUE(KFileCloseArchive(ToHandle(parent)));
    EXPECT_TRUE(IsOpen(parent));
    EXPECT_TRUE(KFileCloseArchive(ToHandle(view)));
    EXPECT_FALSE(IsOpen(view));
    EXPECT_FALSE(IsOpen(parent));
}

TEST_F(ArchiveHandles, ScopedReferenceReleasesAndUnlocksOnEveryPath)
{
    Archive* a = OpenRecord(0, "a");
    Archive* b = OpenRecord(0, "b");
    {
        ScopedArchiveRef ref(ToHandle(a), true);
        ASSERT_TRUE(ref);
        EXPECT_EQ(ref.Get(), a);
        EXPECT_EQ(a->referenceCount.load(), 2);
        // Moving gives up the old record and takes the new one: a goes from 2 to 1 and b from 1 to
        // 2.
        EXPECT_TRUE(ref.MoveTo(ToHandle(b)));
        EXPECT_EQ(a->referenceCount.load(), 1);
        EXPECT_EQ(b->referenceCount.load(), 2);
        EXPECT_TRUE(MutexTryEnter(&b->lock));  // re-entrant: the holder may enter again
        // Balances the extra entry above; the scoped reference leaves the lock once for its own
        // entry.
        MutexLeave(&b->lock);
        int bogus = 0;
        // A move to an invalid handle still gives up the old record and leaves the reference
        // empty, so the end of the scope has nothing more to release.
        EXPECT_FALSE(ref.MoveTo(reinterpret_cast<KFileArchive>(&bogus)));
        EXPECT_FALSE(ref);
        EXPECT_EQ(b->referenceCount.load(), 1);
    }
    {
        // With false the object still takes a reference: b goes to 2, the close brings it to 1,
        // and the end of the scope to 0, which destroys it.
        ScopedArchiveRef ref(ToHandle(b), false);
        EXPECT_TRUE(KFileCloseArchive(ToHandle(b)));
        EXPECT_TRUE(IsOpen(b));  // the scoped reference keeps it
    }
    EXPECT_FALSE(IsOpen(b));
    EXPECT_TRUE(KFileCloseArchive(ToHandle(a)));
}

TEST(ArchiveGlobals, ShutdownDestroysTheStateAndTheNextUseBuildsItAgain)
{
    ArchiveGlobals* before = GetArchiveGlobals();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(GetArchiveGlobals(), before);

    // The pool lends a working worker; the shutdown stops it with the pool.
    Worker* worker = nullptr;
    // Acquire returns how many workers it lent, here the one asked for.
    ASSERT_EQ(before->workerPool.Acquire(1, &worker), 1u);
    std::atomic<int> ran {0};
    ASSERT_TRUE(
        worker->Post([](void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }, &ran));
    // Waiting is needed before the counter is read and before the worker goes back to the pool.
    worker->WaitDone();
    EXPECT_EQ(ran.load(), 1);
    before->workerPool.Return(1, &worker);
    // From here on "before" points to destroyed state. The new state could land at the same
    // address, so the checks below look at its contents and do not compare pointers.
    RuzakShutdown();
    RuzakShutdown();  // nothing left to destroy
    ArchiveGlobals* after = GetArchiveGlobals();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->openArchives.empty());

    // The base path starts as the program's folder.
    char folder[kArchiveNameCapacity] = {};
    ASSERT_TRUE(System::GetBaseDirectory(folder, sizeof folder));
    EXPECT_STREQ(after->basePath, folder);
}

}  // namespace
}  // namespace Tarnvale::Ruzak

namespace Tarnvale::Ruzak {
namespace {

// Tells whether a module lists another as a direct dependency, by walking its links and comparing
// ids. A module that is not registered on either side gives false, so a missing registration fails
// the check instead of crashing.
bool UsesModule(const Using::Package* user, const char* used)
{
    const Using::Package* target = Using::Lookup(used);
    if (user == nullptr || target == nullptr)
        return false;
    for (const Using::Link* link = user->dependencies; link; link = link->next) {
        if (link->used == target->id)
            return true;
    }
    return false;
}

TEST(RuzakModule, RegistersAndShutsDownWithItsLastUse)
{
    const Using::Package* module = Using::Lookup(kModuleName);
    ASSERT_NE(module, nullptr);
    EXPECT_GE(module->useCount, 1);
    EXPECT_EQ(module->shutdown, &RuzakShutdown);
    EXPECT_TRUE(UsesModule(module, "Tarnvale::Memory"));
    EXPECT_TRUE(UsesModule(module, "Tarnvale::File"));
    EXPECT_TRUE(UsesModule(module, "Tarnvale::ThreadLocalStorage"));
    EXPECT_TRUE(UsesModule(Using::Lookup("Tarnvale::ThreadLocalStorage"), "Tarnvale::Memory"));

    // Another user keeps the module up; when the last use ends, the shutdown runs once.
    Using::BeginUse(kModuleName);
    // This record is left open on purpose, so that the empty set seen later proves the state was
    // rebuilt.
    Archive* archive = Archive::Create(0, 0, "kept");
    InsertOpenArchive(archive);
    // Read after the extra BeginUse, so it includes that use. If the count was 1 before, uses is
    // 2: the first EndUse leaves 1 and the shutdown stays registered, then the loop runs once and
    // ends the last use.
    const int uses = module->useCount;
    Using::EndUse(kModuleName);
    EXPECT_EQ(module->shutdown, &RuzakShutdown);
    for (int i = 1; i < uses; ++i)
        Using::EndUse(kModuleName);
    // The package entry itself outlives its last use and can still be read; its callback and
    // dependencies are cleared.
    EXPECT_EQ(module->shutdown, nullptr);
    EXPECT_EQ(module->dependencies, nullptr);

    // The state was destroyed with the module (the record went with it, unreleased): a new use starts
    // from an empty set.
    EXPECT_TRUE(GetArchiveGlobals()->openArchives.empty());
    // Destroying the state did not free the record, so the test must do it.
    delete archive;
    // Puts back the uses the module had before the test, one fewer than counted above, and then
    // its shutdown callback, for whatever runs later in this process.
    for (int i = 1; i < uses; ++i)
        Using::BeginUse(kModuleName);
    Using::SetShutdownCallback(kModuleName, RuzakShutdown);
}

}  // namespace
}  // namespace Tarnvale::Ruzak
