// Tests of the commit journal: its byte form (a hand-built journal, every truncation and damage
// refused), and the commit of a small game tree cut off at every file call in turn, by the death of a
// child process (SIGKILL of a fork on POSIX, TerminateProcess of this program run again on Windows) or
// by one failing call, after which the recovery leaves exactly the old or the new tree.
#include "ConflictFixture.h"

#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/base/SymbolTable.h"

#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "system/file/FileStack_Fault.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <zlib.h>
#if defined(_WIN32)
#include "engine/base/WindowsHeaders.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>; // relative host path -> bytes, "/" for a folder

// The file call the hooks act on, and the highest call number seen.
uint32_t g_at = 0;
uint32_t g_seen = 0;
// The exit status of a Windows child that was killed (POSIX sees the signal itself).
constexpr int kKilledStatus = 137;
bool KillAtCall(uint32_t number, const Tarnvale::FileRequest&)
{
    if (number == g_at) {
#if defined(_WIN32)
        TerminateProcess(GetCurrentProcess(), kKilledStatus);
#else
        kill(getpid(), SIGKILL);
#endif
    }
    return true;
}

// What a Windows child is asked to do: the call to die at, and the parent's folder as its drive C:.
constexpr const char* kChildCallVariable = "TARNVALE_COMMIT_KILL_AT";
constexpr const char* kChildRootVariable = "TARNVALE_COMMIT_ROOT";
bool FailAtCall(uint32_t number, const Tarnvale::FileRequest&)
{
    g_seen = number;
    return number != g_at;
}

const ConflictResolution kReplace(ConflictStrategy::replace, "");
const ConflictResolution kOverlay(ConflictStrategy::overlay_folders, "");

class CommitJournalTest : public TarnvaleTest::ConflictFixture {
protected:
    void SetUp() override
    {
        ConflictFixture::SetUp();
        SetCommitServices({{}, {}, DrivenSleep, [] { return std::string("C:\\G"); }});
    }

    // The game as found: a file to replace, one to delete, one to keep, a folder to remove.
    const Tree kOld = {{"G", "/"},           {"G/a.txt", "old a"},      {"G/b.txt", "old b"},
                       {"G/c.txt", "keep"},  {"G/Old", "/"},            {"G/Old/x.dat", "old x"}};
    // The game after the install: a replaced, b deleted, d added, New made with a file, Old removed.
    const Tree kNew = {{"G", "/"},          {"G/a.txt", "new a"},  {"G/c.txt", "keep"},
                       {"G/d.txt", "new d"}, {"G/New", "/"},        {"G/New/n.txt", "new n"}};

    // The old tree on disk and the install planned, its working objects made and written.
    void Prepare()
    {
        PrepareTree();
        Plan();
    }
    // The old tree on disk.
    void PrepareTree()
    {
        Tarnvale::FileFault::SetCallHook(nullptr);
        ReleaseGameLocks();
        fs::remove_all(Host("G"));
        for (const auto& [name, content] : kOld) {
            if (content == "/")
                fs::create_directories(Host(name));
            else
                TarnvaleTest::WriteHostFile(Host(name), content);
        }
        Tarnvale::PathLookup::Clear();
    }
    // The install planned over the tree on disk, its working objects made and written.
    void Plan()
    {
        ConflictManager& manager = ConflictManager::Get();
        manager.Reset();
        ResetRetryLimits();
        std::vector<Result> results;
        results.push_back(manager.AddFolder(1, "C:\\G\\New", nullptr, &kOverlay, false));
        for (const char* file : {"C:\\G\\a.txt", "C:\\G\\d.txt", "C:\\G\\New\\n.txt"})
            results.push_back(manager.AddFile(1, file, nullptr, &kReplace, false));
        results.push_back(manager.DeleteFile(1, "C:\\G\\b.txt"));
        results.push_back(manager.DeleteFolder(1, "C:\\G\\Old"));
        for (const Result& result : results)
            ASSERT_FALSE(result.IsError()) << result.message;
        results.clear();
        ASSERT_TRUE(manager.CreateAllObjects(results)) << Messages(results);
        for (const auto& [path, content] : {std::pair{"C:\\G\\a.txt", "new a"}, std::pair{"C:\\G\\d.txt", "new d"},
                                            std::pair{"C:\\G\\New\\n.txt", "new n"}})
            TarnvaleTest::WriteHostFile(HostOf(manager.GetWorkingPath(1, path)), content);
    }

    std::string HostOf(const std::string& path)
    {
        std::string relative = path.substr(3);
        for (char& c : relative)
            c = c == '\\' ? '/' : c;
        return hostRoot_.empty() ? Host(relative) : hostRoot_ + "/" + relative;
    }

    Tree Snapshot()
    {
        Tarnvale::PathLookup::Clear();
        return TarnvaleTest::TreeBelow(Root());
    }
    static std::string Messages(const std::vector<Result>& results) { return TarnvaleTest::ResultLines(results); }

    // The recovery of a later start, in a manager that knows nothing of the install and a process
    // that holds no game lock.
    bool Recover(std::vector<Result>& results)
    {
        Tarnvale::PathLookup::Clear();
        ConflictManager::Get().Reset();
        ReleaseGameLocks();
        return ConflictManager::Get().RecoverInterruptedCommit("C:\\G\\", results);
    }

    // Plans the install over the tree PrepareTree left and runs its commit in a child process killed at
    // the file call `at`; false when it finished first.
    bool CommitKilledAt(uint32_t at)
    {
        std::fflush(nullptr);
#if defined(_WIN32)
        // This program again, running only the child's test below on this test's folder.
        char program[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
        EXPECT_TRUE(length > 0 && length < sizeof program);
        TarnvaleTest::SetEnvironment(kChildCallVariable, std::to_string(at).c_str());
        TarnvaleTest::SetEnvironment(kChildRootVariable, Root().c_str());
        const int status = TarnvaleTest::RunProgram(program, {"--gtest_filter=CommitJournalTest.ChildCommitKilledAtACall"});
        TarnvaleTest::SetEnvironment(kChildCallVariable, nullptr);
        TarnvaleTest::SetEnvironment(kChildRootVariable, nullptr);
        if (status != kKilledStatus) {
            EXPECT_EQ(status, 0);
            return false;
        }
        return true;
#else
        const pid_t child = fork();
        if (child == 0)
            _exit(PlanAndCommitKilledAt(at));
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            return false;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        return true;
#endif
    }
    // The child's part: its exit status when the commit ran to its end (0 for a clean commit).
    int PlanAndCommitKilledAt(uint32_t at)
    {
        Plan();
        if (HasFatalFailure())
            return 4;
        g_at = at;
        Tarnvale::FileFault::SetCallHook(KillAtCall);
        std::vector<Result> results;
        const bool committed = ConflictManager::Get().ResolveConflicts(results);
        return committed && results.empty() ? 0 : 3;
    }

    std::string hostRoot_; // the host folder of drive C: when not the test's own (a Windows child)

    // The state of a process death between the two moves of a.txt, the last object moved: the old bytes
    // only under the trash name, the new only under the working name.
    void KillBetweenTheMovesOfA()
    {
        for (uint32_t at = 1; at < 200; ++at) {
            PrepareTree();
            ASSERT_TRUE(CommitKilledAt(at));
            if (Snapshot().count("G/a.txt") == 0)
                return;
        }
        FAIL() << "no call between the two moves";
    }

    static std::string Native(const std::string& relative)
    {
        std::string path = "C:\\" + relative;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return path;
    }
};

CommitJournal SmallJournal()
{
    CommitJournal journal;
    journal.state = JournalState::committing;
    journal.patch = "p1";
    journal.working = {{kKindFile, "C:\\G\\a.txt.temp"}};
    journal.moves = {{kKindFile, JournalMove::kNoSize, "C:\\G\\a.txt", "C:\\G\\a.txt.Trash"},
                     {kKindFile, 5, "C:\\G\\a.txt.temp", "C:\\G\\a.txt"}};
    journal.removals = {{kKindFile, "C:\\G\\a.txt.Trash"}};
    return journal;
}

// Replaces the checksum after a change, so that only the change itself can make the read fail.
std::vector<uint8_t> Resealed(std::vector<uint8_t> bytes)
{
    const uLong crc = crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4));
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return bytes;
}

void AppendPath(std::vector<uint8_t>& bytes, const std::string& path)
{
    bytes.push_back(static_cast<uint8_t>(path.size()));
    bytes.push_back(static_cast<uint8_t>(path.size() >> 8));
    bytes.insert(bytes.end(), path.begin(), path.end());
}

} // namespace

// The bytes of the current version, and of version 1, which knows no patch and is still read.
TEST(CommitJournalFormat, TheBytesOfASmallJournal)
{
    std::vector<uint8_t> records;
    AppendPath(records, "p1");
    records.push_back(1);
    AppendPath(records, "C:\\G\\a.txt.temp");
    records.push_back(1);
    records.insert(records.end(), 8, 0xFF);
    AppendPath(records, "C:\\G\\a.txt");
    AppendPath(records, "C:\\G\\a.txt.Trash");
    records.push_back(1);
    records.insert(records.end(), {5, 0, 0, 0, 0, 0, 0, 0});
    AppendPath(records, "C:\\G\\a.txt.temp");
    AppendPath(records, "C:\\G\\a.txt");
    records.push_back(1);
    AppendPath(records, "C:\\G\\a.txt.Trash");
    const auto journalOf = [](uint8_t version, const std::vector<uint8_t>& records) {
        std::vector<uint8_t> bytes = {'E', 'B', 'H', 'J', 'R', 'N', 'L', 0x1A, version, 0, 2, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
        bytes.push_back(static_cast<uint8_t>(records.size()));
        bytes.insert(bytes.end(), {0, 0, 0});
        bytes.insert(bytes.end(), records.begin(), records.end());
        bytes.insert(bytes.end(), 4, 0);
        return Resealed(bytes);
    };
    const std::vector<uint8_t> expected = journalOf(2, records);
    CommitJournal read;
    const std::vector<uint8_t> older = journalOf(1, std::vector<uint8_t>(records.begin() + 4, records.end()));
    ASSERT_TRUE(DecodeCommitJournal(older.data(), older.size(), read));
    EXPECT_EQ(read.patch, "");
    EXPECT_EQ(read.moves.size(), 2u);

    EXPECT_EQ(EncodeCommitJournal(SmallJournal()), expected);
    ASSERT_TRUE(DecodeCommitJournal(expected.data(), expected.size(), read));
    EXPECT_EQ(read.state, JournalState::committing);
    EXPECT_EQ(read.patch, "p1");
    ASSERT_EQ(read.moves.size(), 2u);
    EXPECT_EQ(read.moves[1].size, 5u);
    EXPECT_EQ(read.moves[0].size, JournalMove::kNoSize);
    EXPECT_EQ(read.moves[1].from, "C:\\G\\a.txt.temp");
    EXPECT_EQ(read.removals.at(0).path, "C:\\G\\a.txt.Trash");
    EXPECT_EQ(EncodeCommitJournal(read), expected);
}

TEST(CommitJournalFormat, EveryTruncationAndEveryDamagedByteIsRefused)
{
    const std::vector<uint8_t> bytes = EncodeCommitJournal(SmallJournal());
    CommitJournal read;
    for (size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(DecodeCommitJournal(bytes.data(), size, read)) << size;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= 0x20;
        EXPECT_FALSE(DecodeCommitJournal(damaged.data(), damaged.size(), read)) << at;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(DecodeCommitJournal(longer.data(), longer.size(), read));
}

// Journals with a valid checksum whose fields are wrong.
TEST(CommitJournalFormat, WrongFieldsAreRefused)
{
    const std::vector<uint8_t> good = EncodeCommitJournal(SmallJournal());
    const size_t firstKind = 28 + 2 + 2;      // behind the patch identity "p1"
    const size_t firstPath = firstKind + 1 + 2; // the working object's path
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"version", 8, 3},           {"state 0", 10, 0},          {"state 4", 10, 4},
        {"reserved", 11, 1},         {"working count", 12, 2},    {"move count", 16, 0xFF},
        {"removal count", 20, 0},    {"record length", 24, 0xF0}, {"kind", firstKind, 3},
        {"path length 0", firstKind + 1, 0}, {"NUL in a path", firstPath + 4, 0},
        {"relative path", firstPath + 1, 'x'}, {"patch identity over 1023 bytes", 29, 4},
        {"NUL in the patch identity", 31, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] = c.value;
        if (std::string(c.name) == "path length 0")
            bytes[c.offset + 1] = 0;
        bytes = Resealed(bytes);
        CommitJournal read;
        EXPECT_FALSE(DecodeCommitJournal(bytes.data(), bytes.size(), read)) << c.name;
    }
}

// The child of CommitKilledAt on Windows: drive C: becomes the parent's folder, where the commit of the
// install planned here dies at the named call.
TEST_F(CommitJournalTest, ChildCommitKilledAtACall)
{
    const char* at = std::getenv(kChildCallVariable);
    const char* root = std::getenv(kChildRootVariable);
    if (!Tarnvale::Platform::kWin32 || at == nullptr || root == nullptr)
        GTEST_SKIP() << "runs only as the child of a killed commit on Windows";
    TarnvaleTest::DriveRemap::Retarget(root);
    ASSERT_TRUE(Tarnvale::File::SetWorkingDirectory("C:\\"));
    Tarnvale::PathLookup::Clear();
    hostRoot_ = root;
    const int status = PlanAndCommitKilledAt(static_cast<uint32_t>(std::atoi(at)));
    std::fflush(nullptr);
    std::_Exit(status);
}

// The process dies at each file call of the commit in turn; the next start finishes or undoes it.
TEST_F(CommitJournalTest, ACommitKilledAtAnyCallIsFinishedOrUndoneAtTheNextStart)
{
    std::map<std::string, int> outcomes;
    uint32_t at = 1;
    for (;; ++at) {
        SCOPED_TRACE(at);
        PrepareTree();
        if (HasFatalFailure() || !CommitKilledAt(at))
            break;
        std::vector<Result> results;
        EXPECT_TRUE(Recover(results)) << Messages(results);
        const Tree tree = Snapshot();
        EXPECT_TRUE(tree == kOld || tree == kNew) << ::testing::PrintToString(tree) << Messages(results);
        ++outcomes[tree == kOld ? "old" : tree == kNew ? "new" : "broken"];
        // Only a death after the journal went leaves nothing to report.
        if (results.empty()) {
            EXPECT_EQ(tree, kNew);
            continue;
        }
        ASSERT_EQ(results.size(), 1u) << Messages(results);
        EXPECT_EQ(results[0].level, ResultLevel::MESSAGE);
        // A death after the moves leaves only old content to delete: the install had been completed.
        EXPECT_NE(results[0].message.find(tree == kNew ? "been completed" : "have been undone"), std::string::npos);
    }
    EXPECT_EQ(Snapshot(), kNew);
    // Dying before the journal is in place undoes; once it is, the commit is carried through.
    EXPECT_GT(outcomes["old"], 5);
    EXPECT_GT(outcomes["new"], 10);
    EXPECT_GT(at, 40u);
}

// One file call of the commit fails, each in turn: the commit ends exactly old, or exactly new with
// what it could not delete named in its warnings, never an error (or the journal that keeps it for
// the next start);
// the next start leaves exactly the same tree, clean.
TEST_F(CommitJournalTest, ACommitWithAFailingCallEndsOldOrNewAndTheNextStartCleansUp)
{
    for (g_at = 1;; ++g_at) {
        SCOPED_TRACE(g_at);
        Prepare();
        ASSERT_FALSE(HasFatalFailure());
        g_seen = 0;
        Tarnvale::FileFault::SetCallHook(FailAtCall);
        std::vector<Result> results;
        const bool committed = ConflictManager::Get().ResolveConflicts(results);
        Tarnvale::FileFault::SetCallHook(nullptr);
        if (!committed)
            ConflictManager::Get().UncreateAllObjects(results);
        const Tree ended = Snapshot();
        if (committed) {
            for (const auto& [name, content] : ended) {
                if (kNew.count(name) != 0 || name == std::string("G/") + kCommitJournalName)
                    continue;
                bool named = false;
                for (const Result& result : results)
                    named = named || (result.level == ResultLevel::WARNING &&
                                      (result.message.find(Native(name)) != std::string::npos ||
                                       result.message.find(kCommitJournalName) != std::string::npos));
                EXPECT_TRUE(named) << name << "\n" << Messages(results);
            }
            for (const Result& result : results)
                EXPECT_FALSE(result.IsError()) << Messages(results);
            for (const auto& [name, content] : kNew)
                EXPECT_EQ(ended.count(name) ? ended.at(name) : "<missing>", content) << name;
        } else {
            EXPECT_EQ(ended, kOld) << Messages(results);
        }
        std::vector<Result> recovered;
        EXPECT_TRUE(Recover(recovered)) << Messages(recovered);
        EXPECT_EQ(Snapshot(), committed ? kNew : kOld) << Messages(results) << Messages(recovered);
        if (g_seen < g_at)
            break;
    }
    EXPECT_GT(g_at, 40u);
}

// The fault of the commit without a journal: the trash copy that could not be deleted stayed for
// good while the commit reported success. With the journal it is a warning that says so (the new
// content is in place: the install succeeded) and goes at the next start.
TEST_F(CommitJournalTest, OldContentThatCannotBeDeletedIsAWarningAndGoesAtTheNextStart)
{
    Prepare();
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpDelete, "a.txt.Trash", 0, 0, 0);
    std::vector<Result> results;
    ASSERT_TRUE(ConflictManager::Get().ResolveConflicts(results));
    ASSERT_EQ(results.size(), 1u) << Messages(results);
    EXPECT_EQ(results[0].level, ResultLevel::WARNING);
    EXPECT_EQ(results[0].message,
              "<ErrorDeletingFileC:\\G\\a.txt.Trash> The next start tries again to delete it. (ConflictManager::RemoveObjects)");
    Tree expected = kNew;
    expected["G/a.txt.Trash"] = "old a";
    expected[std::string("G/") + kCommitJournalName] = Snapshot().at(std::string("G/") + kCommitJournalName);
    EXPECT_EQ(Snapshot(), expected);

    // Still refused at the next start: it stays for the one after.
    results.clear();
    EXPECT_TRUE(Recover(results));
    EXPECT_EQ(Snapshot(), expected) << Messages(results);
    ASSERT_EQ(results.size(), 2u) << Messages(results);
    EXPECT_EQ(results[1].message, "<ErrorDeletingFileC:\\G\\a.txt.Trash> (ConflictManager::RecoverInterruptedCommit)");

    Tarnvale::FileFault::Clear();
    results.clear();
    EXPECT_TRUE(Recover(results));
    EXPECT_EQ(Snapshot(), kNew) << Messages(results);
    ASSERT_EQ(results.size(), 1u) << Messages(results);
    EXPECT_EQ(results[0].level, ResultLevel::MESSAGE);
}

// Old content that a completed install could not delete (a running game held it) goes on in the
// journal of the next install: committed, that install deletes it with its own old content; undone,
// cut off before its commit, or killed at any call of it, the start after deletes it.
TEST_F(CommitJournalTest, OldContentAnEarlierInstallLeftGoesWhateverBecomesOfTheInstallThatCarriesIt)
{
    const std::string journalName = std::string("G/") + kCommitJournalName;
    const auto leaveOver = [&] {
        PrepareTree();
        TarnvaleTest::WriteHostFile(Host("G/old.exe.Trash"), "held");
        CommitJournal journal;
        journal.state = JournalState::cleaningUp;
        journal.removals = {{kKindFile, "C:\\G\\old.exe.Trash"}};
        ASSERT_TRUE(WriteCommitJournal(CommitJournalPathFor("C:\\G\\"), journal));
    };
    leaveOver();
    Plan();
    std::vector<Result> results;
    ASSERT_TRUE(ConflictManager::Get().ResolveConflicts(results));
    EXPECT_TRUE(results.empty()) << Messages(results);
    EXPECT_EQ(Snapshot(), kNew);

    for (const bool undone : {true, false}) {
        SCOPED_TRACE(undone ? "undone" : "cut off before the commit");
        leaveOver();
        Plan();
        results.clear();
        if (undone) {
            ConflictManager::Get().UncreateAllObjects(results);
            EXPECT_TRUE(results.empty()) << Messages(results);
            Tree kept = Snapshot();
            EXPECT_EQ(kept.erase(journalName), 1u);
            Tree expected = kOld;
            expected["G/old.exe.Trash"] = "held";
            EXPECT_EQ(kept, expected);
        }
        EXPECT_TRUE(Recover(results)) << Messages(results);
        EXPECT_EQ(Snapshot(), kOld) << Messages(results);
    }

    uint32_t at = 1;
    for (;; ++at) {
        SCOPED_TRACE(at);
        leaveOver();
        if (HasFatalFailure() || !CommitKilledAt(at))
            break;
        results.clear();
        EXPECT_TRUE(Recover(results)) << Messages(results);
        const Tree tree = Snapshot();
        EXPECT_TRUE(tree == kOld || tree == kNew) << ::testing::PrintToString(tree) << Messages(results);
    }
    EXPECT_GT(at, 40u);
}

// A journal that cannot be read whole is refused, and nothing in the tree is touched on a guess.
TEST_F(CommitJournalTest, ADamagedJournalIsRefusedAndTheTreeStaysAsFound)
{
    KillBetweenTheMovesOfA();
    const Tree found = Snapshot();
    ASSERT_EQ(found.count("G/a.txt.Trash"), 1u);
    const std::string journalPath = Host(std::string("G/") + kCommitJournalName);
    const std::string journal = TarnvaleTest::ReadHostFile(journalPath);
    for (const std::string& damaged : {journal.substr(0, journal.size() / 2), journal.substr(0, 3), std::string(),
                                       journal.substr(0, 40) + "x" + journal.substr(41)}) {
        TarnvaleTest::WriteHostFile(journalPath, damaged);
        Tree expected = found;
        expected[std::string("G/") + kCommitJournalName] = damaged;
        std::vector<Result> results;
        EXPECT_FALSE(Recover(results));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].level, ResultLevel::ERROR);
        EXPECT_NE(results[0].message.find("is damaged or incomplete"), std::string::npos);
        EXPECT_EQ(Snapshot(), expected);
    }
    // A later install does not build on it either.
    ConflictManager::Get().Reset();
    std::vector<Result> results;
    EXPECT_FALSE(ConflictManager::Get().CreateAllObjects(results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].message.find("(ConflictManager::CreateAllObjects/journal)"), std::string::npos);
}

// Without a journal folder the commit writes none (tools and the benchmark's comparison).
TEST_F(CommitJournalTest, WithoutAJournalFolderNoJournalIsWritten)
{
    SetCommitServices({{}, {}, DrivenSleep, {}});
    Prepare();
    EXPECT_EQ(Snapshot().count(std::string("G/") + kCommitJournalName), 0u);
    std::vector<Result> results;
    ASSERT_TRUE(ConflictManager::Get().ResolveConflicts(results));
    EXPECT_EQ(Snapshot(), kNew);
}

// The journal's own names are never a game file's: a plan for them is refused before anything is made.
TEST_F(CommitJournalTest, APlanForTheJournalsNamesIsRefused)
{
    for (const std::string& name : {std::string(kCommitJournalName), std::string(kCommitJournalName) + kCommitJournalWorkingSuffix}) {
        fs::create_directories(Host("G"));
        ConflictManager& manager = ConflictManager::Get();
        manager.Reset();
        ASSERT_FALSE(manager.AddFile(1, "C:\\G\\" + name, nullptr, &kReplace, false).IsError());
        std::vector<Result> results;
        EXPECT_FALSE(manager.CreateAllObjects(results));
        ASSERT_EQ(results.size(), 1u) << name;
        EXPECT_EQ(results[0].message, "<CouldntCreateFileC:\\G\\" + std::string(kCommitJournalName) +
                                          "> <ContactTechSupport> (ConflictManager::CreateAllObjects/journal)");
        EXPECT_EQ(Snapshot(), (Tree{{"G", "/"}}));
    }
}

// An install cut off before its commit: the working objects go, and those that cannot go yet stay in
// the journal, parents before children, for the start after.
TEST_F(CommitJournalTest, WorkingObjectsThatCannotBeDeletedStayForTheNextStart)
{
    Prepare();
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpDelete, "n.txt.temp", 0, 0, 0);
    std::vector<Result> results;
    EXPECT_TRUE(Recover(results));
    ASSERT_EQ(results.size(), 3u) << Messages(results);
    EXPECT_EQ(results[1].message, "<ErrorDeletingFileC:\\G\\New.temp\\n.txt.temp> (ConflictManager::RecoverInterruptedCommit)");
    EXPECT_EQ(results[2].message, "<ErrorDeletingFolderC:\\G\\New.temp> (ConflictManager::RecoverInterruptedCommit)");
    EXPECT_EQ(Snapshot().count("G/New.temp/n.txt.temp"), 1u);

    Tarnvale::FileFault::Clear();
    results.clear();
    EXPECT_TRUE(Recover(results));
    EXPECT_EQ(Snapshot(), kOld) << Messages(results);
    EXPECT_EQ(results.size(), 1u) << Messages(results);
}

// The folders whose entries the commit changed are synced, the new folder under its final name too.
TEST_F(CommitJournalTest, TheFoldersOfTheMovesAreSynced)
{
    static std::vector<std::string> synced;
    synced.clear();
    Prepare();
    Tarnvale::FileFault::SetCallHook([](uint32_t, const Tarnvale::FileRequest& request) {
        if (request.op == Tarnvale::kFileOpFlush && request.file == nullptr)
            synced.push_back(request.path);
        return true;
    });
    std::vector<Result> results;
    ASSERT_TRUE(ConflictManager::Get().ResolveConflicts(results));
    for (const char* folder : {"C:\\G\\", "C:\\G\\New\\"})
        EXPECT_NE(std::find(synced.begin(), synced.end(), folder), synced.end()) << folder << ::testing::PrintToString(synced);
}

// A folder sync that fails is a failed step, not a success: the journal that could not be made durable
// stops the commit before its first move; moves that could not be made durable keep the old content
// until the next start; and a journal that cannot be deleted at the end is reported (as warnings,
// once the commit is made).
TEST_F(CommitJournalTest, FailedFolderSyncsHoldBackWhatReliesOnThem)
{
    static std::string failFolder; // the folder whose sync fails; "" for the first folder synced
    static bool failed = false;
    const auto hook = [](uint32_t, const Tarnvale::FileRequest& request) {
        if (request.op != Tarnvale::kFileOpFlush || request.file != nullptr || failed)
            return true;
        failed = failFolder.empty() || failFolder == request.path;
        return !failed;
    };
    const std::string journal = std::string("G/") + kCommitJournalName;
    const struct {
        const char* what;
        const char* folder;   // null: the journal's deletion fails instead
        bool committed;
        const char* reported; // the last result's text
    } cases[] = {
        {"the committing journal's folder", "", false,
         "<ErrorWritingC:\\G\\EbhInstall.journal> <ContactTechSupport> (ConflictManager::ResolveConflicts/journal)"},
        {"a folder that took a move", "C:\\G\\New\\", true,
         "<ErrorWritingC:\\G\\EbhInstall.journal> <ContactTechSupport> (ConflictManager::RemoveObjects/sync) The "
         "replaced files stay until the next start completes the install."},
        {"the journal's deletion", nullptr, true,
         "<ErrorDeletingFileC:\\G\\EbhInstall.journal> The next start tries again to delete it. (ConflictManager::RemoveObjects)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Prepare();
        ASSERT_FALSE(HasFatalFailure());
        failed = false;
        failFolder = each.folder != nullptr ? each.folder : "";
        if (each.folder != nullptr)
            Tarnvale::FileFault::SetCallHook(hook);
        else
            Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpDelete, kCommitJournalName, 0, 0, 5);
        std::vector<Result> results;
        EXPECT_EQ(ConflictManager::Get().ResolveConflicts(results), each.committed);
        Tarnvale::FileFault::SetCallHook(nullptr);
        Tarnvale::FileFault::Clear();
        if (!each.committed)
            ConflictManager::Get().UncreateAllObjects(results);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back().message, each.reported) << Messages(results);
        // Once committed, what the commit could not do is a warning: the new content is in place.
        EXPECT_EQ(results.back().level, each.committed ? ResultLevel::WARNING : ResultLevel::ERROR);
        const Tree ended = Snapshot();
        EXPECT_EQ(ended.count(journal), each.committed ? 1u : 0u);
        if (each.folder != nullptr && each.committed) {
            EXPECT_EQ(ended.count("G/Old/x.dat"), 1u) << "deleted before the moves were durable";
        }
        std::vector<Result> recovered;
        EXPECT_TRUE(Recover(recovered)) << Messages(recovered);
        EXPECT_EQ(Snapshot(), each.committed ? kNew : kOld) << Messages(recovered);
    }
}

// A move that the recovery cannot finish, because its working file is no longer what the commit
// flushed or because the move is refused, undoes the install to the exact old tree instead.
TEST_F(CommitJournalTest, AnInstallThatCannotBeFinishedIsUndone)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        KillBetweenTheMovesOfA();
        ASSERT_FALSE(HasFatalFailure());
        if (refused)
            Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpMove, "a.txt.temp", 0, 0, 0);
        else
            TarnvaleTest::WriteHostFile(Host("G/a.txt.temp"), "new");
        std::vector<Result> results;
        EXPECT_TRUE(Recover(results));
        Tarnvale::FileFault::Clear();
        EXPECT_EQ(Snapshot(), kOld) << Messages(results);
        ASSERT_EQ(results.size(), refused ? 2u : 1u) << Messages(results);
        if (refused) {
            EXPECT_EQ(results[0].message,
                      "<CouldntRenameC:\\G\\a.txt.tempToC:\\G\\a.txt> <ContactTechSupport> (ConflictManager::RecoverInterruptedCommit)");
        }
        EXPECT_NE(results.back().message.find("have been undone"), std::string::npos);
    }
}
