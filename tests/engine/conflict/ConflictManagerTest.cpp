// Tests of the conflict manager on real folders: drive C: is a temporary folder, the fault layer
// makes chosen file operations fail, and a driven clock makes retries run without waiting.
#include "ConflictFixture.h"

#include "engine/conflict/ConflictManager.h"
#include "engine/base/SymbolTable.h"

#include "support/TempFolder.h"
#include "system/file/FileStack_Fault.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using Tarnvale::FileFault::FailOperation;

namespace {

// The usual course of a test: requests plan objects pass by pass, CreateAllObjects makes the
// working objects, WriteWorking fills them, and ResolveConflicts moves them to their real names or
// rolls back. UncreateAllObjects clears the working objects away when the commit did not happen.
class ConflictManagerTest : public TarnvaleTest::ConflictFixture {
protected:
    void SetUp() override
    {
        // Runs first because it empties the manager and the retry limits and installs the fault
        // layer; the services set below build on that state.
        ConflictFixture::SetUp();
        // Both lambdas hold this test object. The base TearDown sets empty services again before
        // the object is destroyed, so the manager keeps no callback into a dead test.
        SetCommitServices({[this] { return bytesWritten_; }, [this](const std::string& line) { log_.push_back(line); },
                           DrivenSleep, {}});
        // G has to be on disk before the first request, since a path seen for the first time takes
        // its state from the disk. It is also why the expected trees contain "G" as a folder.
        fs::create_directories(Host("G"));
    }

    static ConflictManager& manager() { return ConflictManager::Get(); }

    // The pass number is itself the index, and index 0 holds the state before pass 1. A path that
    // was not registered, or a pass beyond the planned ones, throws from at() instead of adding an
    // entry. The reference points into the manager's map, so don't keep it across Reset().
    const PassState& Entry(const std::string& path, int pass)
    {
        return manager().Objects().at(path).passes.at(static_cast<size_t>(pass));
    }

    // Writes the content that an operation of the pass would write.
    void WriteWorking(int pass, const std::string& path, const std::string& content)
    {
        // Asks for the path at the time of writing, because registering another object can change
        // a working name. Call this after CreateAllObjects, which makes the working folders the
        // file lies in.
        const std::string working = manager().GetWorkingPath(pass, path);
        Tarnvale::File* file = nullptr;
        // Create-always empties the working file that CreateAllObjects already made. A failed
        // ASSERT here leaves this helper but not the test that called it, so the test's later
        // checks still run.
        ASSERT_TRUE(Tarnvale::File::Open(working.c_str(), Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file))
            << working;
        EXPECT_TRUE(Tarnvale::File::Write(file, content.data(), static_cast<uint32_t>(content.size())));
        EXPECT_TRUE(Tarnvale::File::Close(file));
    }

    // Reads the host folder directly, so what it reports is the real disk and not the manager's
    // plan. Two calls can be compared with == to show that a rollback restored names and contents
    // alike.
    std::map<std::string, std::string> Tree() { return TarnvaleTest::TreeBelow(Root()); }
    static std::string Levels(const std::vector<Result>& results) { return TarnvaleTest::ResultLines(results); }

    // Read through the first service when a retry limit is computed. A change has no effect on a
    // limit that was already computed until ResetRetryLimits().
    uint64_t bytesWritten_ = 0;
    // Receives the lines of retried moves and deletions as well as those of WriteChangeLog. A test
    // that compares the whole log clears it first if earlier steps may have retried something.
    std::vector<std::string> log_;
};

// Requests take the resolution by address, so these two live as long as the program and not just
// for one call.
const ConflictResolution kReplace(ConflictStrategy::replace, "");
const ConflictResolution kOverlay(ConflictStrategy::overlay_folders, "");

} // namespace

// ---- registration ----

TEST_F(ConflictManagerTest, TransitionTableCellByCell)
{
    // The one path whose state is driven through the table. Its parent C:\G exists throughout, so
    // no cell is affected by the creation of ancestors.
    const std::string x = "C:\\G\\x";
    enum Disk { none, file, folder };
    // How each state is reached at pass 1: what is on disk and the requests made first.
    struct Start {
        // The state the disk and the steps have to produce. It is asserted before the tested
        // request, so a wrong start is reported as such and not as a wrong cell.
        ObjectState state;
        Disk disk;
        std::vector<char> steps; // f AddFile, d AddFolder, r DeleteFile, R DeleteFolder
    } starts[] = {
        {ObjectState::nothingIsHere, none, {}},         {ObjectState::fileWillBeRemoved, file, {'r'}},
        {ObjectState::fileWillBeCreated, none, {'f'}},  {ObjectState::fileWillBeReplacedByFile, file, {'f'}},
        {ObjectState::fileWillBeReplacedByFolder, file, {'r', 'd'}}, {ObjectState::fileIsHere, file, {}},
        {ObjectState::folderWillBeRemoved, folder, {'R'}}, {ObjectState::folderWillBeCreated, none, {'d'}},
        {ObjectState::folderWillBeReplacedByFile, folder, {'R', 'f'}}, {ObjectState::folderIsHere, folder, {}},
    };
    // A table cell holds either a key of this map or the number of the state expected afterwards.
    // Different rows share a key when the same check refuses them. The localization is cleared in
    // SetUp, so translated texts appear as bracketed keys with their arguments run in.
    const std::map<std::string, std::pair<ResultLevel, std::string>> messages = {
        {"E1", {ResultLevel::ERROR, "<CouldntCreateFileC:\\G\\x> <FolderxAlreadyExists> (ConflictManager::AddFile)"}},
        {"E2", {ResultLevel::ERROR, "<CouldntCreateFolderC:\\G\\x> <FilexAlreadyExists> (ConflictManager::CreateFoldersForPath)"}},
        {"E3", {ResultLevel::ERROR, "<CouldntCreateFolderC:\\G\\x> <ContactTechSupport> (ConflictManager::CreateFoldersForPath/overlapping)"}},
        {"E4", {ResultLevel::ERROR, "File \"C:\\G\\x\" is being created and deleted in the same pass. <ContactTechSupport> (ConflictManager::DeleteFile)"}},
        {"E5", {ResultLevel::ERROR, "<ErrorDeletingFolderC:\\G\\x> <FilexAlreadyExists> (ConflictManager::DeleteFolder/file)"}},
        {"E6", {ResultLevel::ERROR, "<RequiredFileC:\\G\\xMissing> (ConflictManager::DeleteFile/folder)"}},
        {"E7", {ResultLevel::ERROR, "File \"C:\\G\\x\" is being created and deleted in the same pass. <ContactTechSupport> (ConflictManager::ResolveConflictsAgainstFolderContents)"}},
        {"E8", {ResultLevel::ERROR, "Folder \"C:\\G\\x\" is being created and deleted in the same pass. <ContactTechSupport> (ConflictManager::DeleteFolder)"}},
        {"E9", {ResultLevel::ERROR, "Folder \"C:\\G\\x\" is being created and deleted in the same pass. <ContactTechSupport> (ConflictManager::ResolveConflictsAgainstFolderContents)"}},
        {"W1", {ResultLevel::WARNING, "<RequiredFileC:\\G\\xMissing> (ConflictManager::DeleteFile/missing)"}},
        {"W2", {ResultLevel::WARNING, "<RequiredFolderC:\\G\\xMissing> <ContactTechSupport> (ConflictManager::DeleteFolder/missing)"}},
    };
    // Columns: AddFile, AddFolder, DeleteFile, DeleteFolder, removal of the contents of C:\G.
    const char* table[10][5] = {
        {"2", "7", "W1", "W2", "0"}, {"3", "4", "1", "W2", "1"}, {"2", "E3", "E4", "E5", "E7"},
        {"3", "E3", "E4", "E5", "E7"}, {"E1", "4", "E6", "E8", "E9"}, {"3", "E2", "1", "E5", "1"},
        {"8", "9", "W1", "6", "6"},  {"E1", "7", "E6", "E8", "E9"}, {"8", "E3", "E4", "E5", "E7"},
        {"E1", "9", "E6", "6", "6"},
    };
    // Every request belongs to pass 1, as several cells test two requests that contradict each
    // other within one pass. AddFolder overlays, so on a folder that is there it keeps the state
    // folderIsHere instead of planning the removal of its contents.
    auto request = [&](char step, const std::string& path) {
        switch (step) {
        case 'f': return manager().AddFile(1, path, nullptr, &kReplace, false);
        case 'd': return manager().AddFolder(1, path, nullptr, &kOverlay, false);
        case 'r': return manager().DeleteFile(1, path);
        case 'R': return manager().DeleteFolder(1, path);
        default: return Result::Ok();
        }
    };
    // The row is the numeric value of the state, so the table's rows have to follow the order of
    // the enum. Example: nothingIsHere is row 0, and its AddFile cell "2" means fileWillBeCreated.
    for (const Start& start : starts) {
        for (int column = 0; column < 5; ++column) {
            const std::string cell = std::string(StateName(start.state)) + " column " + std::to_string(column);
            // Each cell starts from an empty plan and a fresh disk. Both have to be done before
            // the steps, since the first request for x reads what is on disk.
            manager().Reset();
            fs::remove_all(Host("G/x"));
            if (start.disk == file)
                TarnvaleTest::WriteHostFile(Host("G/x"), "x");
            else if (start.disk == folder)
                fs::create_directories(Host("G/x"));
            for (char step : start.steps)
                ASSERT_FALSE(request(step, x).IsError()) << cell;
            // Registers x at pass 1 for the starts that have no steps, such as fileIsHere. Without
            // a registered entry the at() inside Entry would throw.
            manager().GetKindAfter(1, x);
            ASSERT_EQ(Entry(x, 1).state, start.state) << cell;
            // The string gives the step letters in the order of the first four columns, so column
            // 2 is 'r', DeleteFile. The fifth column removes the parent, which reaches x as part
            // of the folder's contents.
            const Result result = column < 4 ? request("fdrR"[column], x) : manager().DeleteFolder(1, "C:\\G");
            const std::string expected = table[static_cast<int>(start.state)][column];
            const auto message = messages.find(expected);
            // A number is not a key of the map, so the lookup misses and the cell counts as
            // accepted: the level has to stay below WARNING and the state has to equal that
            // number.
            if (message == messages.end()) {
                EXPECT_LT(result.level, ResultLevel::WARNING) << cell << ": " << result.message;
                EXPECT_EQ(static_cast<int>(Entry(x, 1).state), std::stoi(expected)) << cell;
            } else {
                EXPECT_EQ(result.level, message->second.first) << cell;
                EXPECT_EQ(result.message, message->second.second) << cell;
                // A request that warns or fails has to leave the plan as it was. For example,
                // DeleteFile on nothingIsHere gives W1 and the state stays nothingIsHere.
                EXPECT_EQ(Entry(x, 1).state, start.state) << cell << " changed";
            }
        }
    }
}

// An optional request over a file that is there: a rule that refuses the replacement plans nothing and
// the file stays as it was; a rule that allows it still plans the replacement.
TEST_F(ConflictManagerTest, AnOptionalFileWhoseReplacementIsRefusedLeavesTheFileAlone)
{
    // Both cases give the same level and the same message, so the caller can't tell them apart by
    // the result. The planned state and the tree after the commit show the difference.
    const std::string a = "C:\\G\\a.lnk";
    const struct {
        ConflictResolution resolution;
        ResultLevel level;
        ObjectState state;
        const char* after;
    } cases[] = {
        {{ConflictStrategy::already_installed, "Kept."}, ResultLevel::WARNING, ObjectState::fileIsHere, "the player's"},
        {{ConflictStrategy::warn, "Kept."}, ResultLevel::WARNING, ObjectState::fileWillBeReplacedByFile, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(static_cast<int>(each.resolution.GetStrategy()));
        manager().Reset();
        // Written anew in each round, and before the request, so that the request finds a file on
        // disk and the resolution has to decide.
        TarnvaleTest::WriteHostFile(Host("G/a.lnk"), "the player's");
        const Result result = manager().AddFileOptional(1, a, nullptr, &each.resolution, true);
        EXPECT_EQ(result.level, each.level);
        EXPECT_EQ(result.message, "Kept.");
        EXPECT_EQ(Entry(a, 1).state, each.state);
        std::vector<Result> results;
        // Nothing is written to a working file here. With warn the commit therefore puts the empty
        // working file in place, and the "" in the table proves that the replacement took place;
        // with already_installed the old content remains.
        ASSERT_TRUE(manager().CreateAllObjects(results)) << Levels(results);
        ASSERT_TRUE(manager().ResolveConflicts(results)) << Levels(results);
        EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"G", "/"}, {"G/a.lnk", each.after}}));
    }
}

// The requests below build on each other in one plan, so their order matters: later checks use the
// folder planned first, and the queries about the last pass have to come before any request that
// could raise it.
TEST_F(ConflictManagerTest, NewFilesGetWorkingNamesInsideTheirParentsWorkingFolders)
{
    // Occupies the plain working name of a.txt before a.txt is planned, which forces the longer
    // form checked further down.
    TarnvaleTest::WriteHostFile(Host("G/a.txt.temp"), "someone else's");
    // The entry keeps the address, as the comparison below shows, so this object has to outlive
    // the plan's use of it.
    UninstallInfo recursive(UninstallType::recursive, "");
    ASSERT_EQ(manager().AddFolder(1, "C:\\G\\new\\deep", &recursive, nullptr, false).level, ResultLevel::SUCCESS);
    // Forward slashes name the same folder as the backslashes above, so the file is planned inside
    // the folder that is already registered.
    ASSERT_EQ(manager().AddFile(1, "C:/G/new/deep/f.bin", nullptr, nullptr, false).level, ResultLevel::SUCCESS);
    EXPECT_EQ(Entry("C:\\G\\new", 1).state, ObjectState::folderWillBeCreated);
    EXPECT_EQ(Entry("C:\\G", 1).state, ObjectState::folderIsHere);
    // Until the commit a new folder exists under its working name alone, so a file inside it has
    // to be written below new.temp\deep.temp. Once the folders are renamed, the file is already in
    // the right place.
    EXPECT_EQ(manager().GetWorkingPath(1, "C:\\G\\new\\deep\\f.bin"), "C:\\G\\new.temp\\deep.temp\\f.bin.temp");
    // Before pass 1 nothing has a working name yet, so the answer is the real path, even for a
    // file that does not exist.
    EXPECT_EQ(manager().GetPathBeforePass(1, "C:\\G\\new\\deep\\f.bin"), "C:\\G\\new\\deep\\f.bin");
    // The recursive setting lands on the folder it was given with, not on the ancestors made for it.
    EXPECT_EQ(Entry("C:\\G\\new\\deep", 1).uninstall, &recursive);
    EXPECT_EQ(Entry("C:\\G\\new", 1).uninstall, &DefaultUninstallInfo);
    // A name taken on disk gets eight hexadecimal digits.
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\a.txt", nullptr, nullptr, false).IsError());
    const std::string working = Entry("C:\\G\\a.txt", 1).workingName;
    // The digits differ from run to run, so the length and the beginning are checked: 5 characters
    // of "a.txt", a dot, 8 digits and ".temp" make 19.
    EXPECT_EQ(working.size(), std::string("a.txt.12345678.temp").size()) << working;
    EXPECT_EQ(working.rfind("a.txt.", 0), 0u);
    // The pass given is not counted itself. The one change is in pass 1, so nothing changes after
    // pass 1, but something does after pass 0.
    EXPECT_FALSE(manager().IsChangedAfterPass(1, "C:\\G\\a.txt"));
    EXPECT_TRUE(manager().IsChangedAfterPass(0, "C:\\G\\a.txt"));
    EXPECT_EQ(manager().GetLastPass(), 1);

    // Pass 0 is the state before the installation, so a request for it is refused and planned
    // passes begin at 1.
    EXPECT_EQ(manager().AddFile(0, "C:\\G\\b", nullptr, nullptr, false).message,
              "File operations must be wrapped inside a <pass> block. (ConflictManager::AddFile)");
    EXPECT_EQ(manager().AddFile(1, "relative\\b", nullptr, nullptr, false).message,
              "<Filerelative\\bNotFound> <ContactTechSupport> (IsAbsolutePath/path is not absolute)");
    // Relative to the drive's working folder, not its root: no plan may guess where that is.
    EXPECT_EQ(manager().AddFile(1, "C:foo.txt", nullptr, nullptr, false).message,
              "<FileC:foo.txtNotFound> <ContactTechSupport> (IsAbsolutePath/path is not absolute)");
    EXPECT_TRUE(manager().DeleteFolder(1, "C:G").IsError());
    EXPECT_TRUE(manager().AddFolder(1, "\\G", nullptr, nullptr, false).IsError());
    // The drive's root passes the check for an absolute path, unlike "C:G" and "\G", which lack
    // the root or the drive.
    EXPECT_FALSE(manager().AddFolder(1, "C:\\", nullptr, nullptr, false).IsError());
    // The last name has 256 characters and the whole path 261. The request is refused while
    // planning, before anything touches the disk.
    EXPECT_EQ(manager().AddFile(1, "C:\\G\\" + std::string(256, 'l'), nullptr, nullptr, false).message, "<PathTooLong>");
    // The path is already planned as a new folder, which AddFile would answer with an ERROR. The
    // optional form lowers that to a WARNING, so the installation can go on without the file.
    EXPECT_EQ(manager().AddFileOptional(1, "C:\\G\\new\\deep", nullptr, nullptr, true).level, ResultLevel::WARNING);
    // A NUL inside a path is refused, not cut: "C:\G\a.txt" is not what was asked for.
    const std::string nul = std::string("C:\\G\\a.txt") + '\0' + "\\..\\x";
    // The message shows the NUL as "?", so the text keeps the part behind it and isn't cut off
    // where a C string would end.
    EXPECT_EQ(manager().AddFile(1, nul, nullptr, nullptr, false).message,
              "The path \"C:\\G\\a.txt?\\..\\x\" holds a NUL character. <ContactTechSupport> (ConflictManager::AddFile)");
    EXPECT_TRUE(manager().AddFolder(1, nul, nullptr, nullptr, false).IsError());
    EXPECT_TRUE(manager().DeleteFile(1, nul).IsError());
    EXPECT_TRUE(manager().DeleteFolder(1, nul).IsError());
}

TEST_F(ConflictManagerTest, PassesCarryEntriesForward)
{
    TarnvaleTest::WriteHostFile(Host("G/f"), "old");
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\f", nullptr, &kReplace, false).IsError());
    // Pass 2 gives no resolution of its own. It finds the file that pass 1 will have put there,
    // not the one on disk, and answers with the overwrite notice.
    const Result second = manager().AddFile(2, "C:\\G\\f", nullptr, nullptr, false);
    EXPECT_EQ(second.message, "<FileC:\\G\\fWillBeOverwritten>");
    EXPECT_EQ(Entry("C:\\G\\f", 1).state, ObjectState::fileWillBeReplacedByFile);
    EXPECT_EQ(Entry("C:\\G\\f", 2).state, ObjectState::fileWillBeReplacedByFile);
    EXPECT_EQ(Entry("C:\\G\\f", 1).workingName, "f.temp");
    // The working names of the two passes have to differ, because pass 2 may read the result of
    // pass 1 while it writes its own.
    EXPECT_NE(Entry("C:\\G\\f", 2).workingName, "f.temp");
    // The input of pass 2 is the working file of pass 1, since the real name still holds the old
    // content until the commit.
    EXPECT_EQ(manager().GetPathBeforePass(2, "C:\\G\\f"), "C:\\G\\f.temp");
    // A file created in pass 1 keeps the folder non-empty in pass 2.
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\n\\a", nullptr, nullptr, false).IsError());
    bool empty = true;
    // The folder n does not exist on disk yet. The answer comes from the plan, where the file of
    // pass 1 is carried into pass 2.
    EXPECT_FALSE(manager().IsFolderEmpty(2, "C:\\G\\n", empty).IsError());
    EXPECT_FALSE(empty);
    // A path never registered answers from the disk.
    EXPECT_EQ(manager().GetKindBefore(3, "C:\\elsewhere\\none"), kKindNothing);
    EXPECT_EQ(manager().GetKindAfter(2, "C:\\G"), kKindFolder);
    // Asking about the child also registered its parent, and the entry at index 0 records that the
    // disk has no such folder.
    EXPECT_EQ(Entry("C:\\elsewhere", 0).state, ObjectState::nothingIsHere);
    // A drive has no working name, so the path comes back unchanged.
    EXPECT_EQ(manager().GetWorkingPath(3, "C:"), "C:");
    // No request went beyond pass 2. The two queries about pass 3 extended the plan, so a mere
    // question can raise the last pass.
    EXPECT_EQ(manager().GetLastPass(), 3);
}

TEST_F(ConflictManagerTest, DeletedFolderPlansItsContents)
{
    TarnvaleTest::WriteHostFile(Host("G/a.txt"), "a");
    fs::create_directories(Host("G/sub/deeper"));
    TarnvaleTest::WriteHostFile(Host("G/sub/b.txt"), "b");
    bool empty = true;
    EXPECT_FALSE(manager().IsFolderEmpty(1, "C:\\G", empty).IsError());
    EXPECT_FALSE(empty);
    // The trailing backslash is dropped, and the entry is found below under the plain name.
    ASSERT_EQ(manager().DeleteFolder(1, "C:\\G\\").level, ResultLevel::SUCCESS);
    EXPECT_EQ(Entry("C:\\G", 1).state, ObjectState::folderWillBeRemoved);
    EXPECT_EQ(Entry("C:\\G\\a.txt", 1).state, ObjectState::fileWillBeRemoved);
    EXPECT_EQ(Entry("C:\\G\\sub", 1).state, ObjectState::folderWillBeRemoved);
    EXPECT_EQ(Entry("C:\\G\\sub\\deeper", 1).state, ObjectState::folderWillBeRemoved);
    EXPECT_EQ(Entry("C:\\G\\sub\\b.txt", 1).state, ObjectState::fileWillBeRemoved);
    // The folder on disk is still full, as nothing has been committed. It counts as empty because
    // everything inside it is planned for removal.
    EXPECT_FALSE(manager().IsFolderEmpty(1, "C:\\G", empty).IsError());
    EXPECT_TRUE(empty);
    // Replacing a folder with content warns that it will be erased; overlaying keeps it quietly.
    manager().Reset();
    // The reset above left the disk untouched, so the same contents are found again. The warning
    // text joins two messages: the folder exists, and what is in it will go.
    EXPECT_EQ(manager().AddFolder(1, "C:\\G", nullptr, &kReplace, false).message,
              "<FolderC:\\GAlreadyExists> <FolderContentsWillBeErased>");
    EXPECT_EQ(Entry("C:\\G\\sub\\b.txt", 1).state, ObjectState::fileWillBeRemoved);
    manager().Reset();
    EXPECT_EQ(manager().AddFolder(1, "C:\\G", nullptr, &kOverlay, false).level, ResultLevel::SUCCESS);
    // Fifteen levels below the folder are too deep to walk.
    manager().Reset();
    // Builds "G" followed by fifteen nested folders. The walk gives up with an ERROR instead of
    // planning the removal of just the upper part.
    std::string deep = "G";
    for (int level = 0; level < 15; ++level)
        deep += "/d";
    fs::create_directories(Host(deep));
    const Result tooDeep = manager().DeleteFolder(1, "C:\\G");
    EXPECT_EQ(tooDeep.level, ResultLevel::ERROR);
    EXPECT_NE(tooDeep.message.find("(ConflictManager::FindObjectsRecursive/too deep)"), std::string::npos);
}

TEST_F(ConflictManagerTest, SpellingsOfOnePathAreOneObject)
{
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\\\Data\\x.bin", nullptr, nullptr, false).IsError());
    // The refusal proves the match: it can arise only if the deletion finds the file planned
    // above. Case, slashes, the doubled separator and "." make no difference, while the message
    // keeps the letters of this request.
    EXPECT_EQ(manager().DeleteFile(1, "c:/g/data/./X.BIN").message,
              "File \"C:\\g\\data\\X.BIN\" is being created and deleted in the same pass. <ContactTechSupport> (ConflictManager::DeleteFile)");
    // A ".." is resolved from the text of the path, as G\sub exists neither on disk nor in the
    // plan.
    EXPECT_EQ(manager().GetWorkingPath(1, "C:\\G\\sub\\..\\Data\\\\x.bin"), manager().GetWorkingPath(1, "C:\\G\\Data\\x.bin"));
    size_t objects = 0;
    // Looks for either spelling, because the key may be the one that was used first. A second
    // object for the same file would make the count 2.
    for (const auto& [key, object] : manager().Objects())
        objects += key.find("x.bin") != std::string::npos || key.find("X.BIN") != std::string::npos ? 1 : 0;
    EXPECT_EQ(objects, 1u);
    EXPECT_EQ(Entry("C:\\G\\Data", 1).state, ObjectState::folderWillBeCreated);
}

TEST_F(ConflictManagerTest, TwoPlannedNamesNeverShareAWorkingName)
{
    // Either order of registration: the working file of "a" must not be the place of "a.temp".
    for (bool plainFirst : {true, false}) {
        manager().Reset();
        // The previous round committed its files, and a file left on disk would change both the
        // planned states and the working names.
        fs::remove_all(Host("G"));
        fs::create_directories(Host("G"));
        const char* order[2] = {"C:\\G\\a", "C:\\G\\a.temp"};
        if (!plainFirst)
            std::swap(order[0], order[1]);
        for (const char* path : order)
            ASSERT_FALSE(manager().AddFile(1, path, nullptr, nullptr, false).IsError());
        // Asked after both files are registered. The second registration can take away the name
        // chosen for the first, so an earlier answer might be out of date.
        const std::string a = manager().GetWorkingPath(1, "C:\\G\\a");
        const std::string aTemp = manager().GetWorkingPath(1, "C:\\G\\a.temp");
        EXPECT_NE(a, "C:\\G\\a.temp") << plainFirst;
        EXPECT_NE(a, aTemp);
        std::vector<Result> results;
        ASSERT_TRUE(manager().CreateAllObjects(results)) << Levels(results);
        WriteWorking(1, "C:\\G\\a", "content of a");
        WriteWorking(1, "C:\\G\\a.temp", "content of a.temp");
        ASSERT_TRUE(manager().ResolveConflicts(results)) << Levels(results);
        // The different contents show that neither file was written or moved over the other, which
        // a comparison of names alone would not reveal.
        EXPECT_EQ(Tree(), (std::map<std::string, std::string>{
                              {"G", "/"}, {"G/a", "content of a"}, {"G/a.temp", "content of a.temp"}}));
    }
    // The random form of a working name is refused when another object of the folder uses it.
    manager().Reset();
    // The name looks like the longer working form of "b" without its ".temp", so its own plain
    // working name coincides with a form that "b" could receive.
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\b.0000abcd", nullptr, nullptr, false).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\b", nullptr, nullptr, false).IsError());
    EXPECT_EQ(manager().GetWorkingPath(1, "C:\\G\\b.0000abcd"), "C:\\G\\b.0000abcd.temp");
    // This file's real name is the working name just given out. The earlier object has to give way
    // and take another one, as the last check shows.
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\b.0000abcd.temp", nullptr, nullptr, false).IsError());
    EXPECT_NE(manager().GetWorkingPath(1, "C:\\G\\b.0000abcd"), "C:\\G\\b.0000abcd.temp");
}

// ---- commit ----

TEST_F(ConflictManagerTest, ReplaceMovesTheOldFileToTrashAndDeletesIt)
{
    TarnvaleTest::WriteHostFile(Host("G/a.txt"), "old");
    // Occupies the plain trash name, so the old file has to be put aside under a longer one and
    // this file has to survive.
    TarnvaleTest::WriteHostFile(Host("G/a.txt.Trash"), "not ours");
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\a.txt", nullptr, &kReplace, false).IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("G/a.txt.temp")), "");
    WriteWorking(1, "C:\\G\\a.txt", "new");
    // The set-aside file is kept when its deletion fails, and that is reported after the commit.
    FailOperation(Tarnvale::kFileOpDelete, ".Trash", 0, 0, 0);
    // True although a deletion fails: by then the new file is in place, so the commit stands and
    // the leftover is reported as a WARNING.
    EXPECT_TRUE(manager().ResolveConflicts(results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].level, ResultLevel::WARNING);
    EXPECT_NE(results[0].message.find("(ConflictManager::RemoveObjects)"), std::string::npos);
    auto tree = Tree();
    EXPECT_EQ(tree["G/a.txt"], "new");
    EXPECT_EQ(tree["G/a.txt.Trash"], "not ours");
    std::string trash;
    // The trash name contains random digits, so the file is found by its content.
    for (const auto& [name, content] : tree)
        if (content == "old")
            trash = name;
    EXPECT_EQ(trash.size(), std::string("G/a.txt.12345678.Trash").size()) << trash;
    EXPECT_GE(Tarnvale::FileFault::Calls(Tarnvale::kFileOpFlush), 1u);

    // Without the fault the trash is deleted; the change log names the file once.
    manager().Reset();
    Tarnvale::FileFault::Clear();
    fs::remove(Host(trash));
    // Drops the lines that the retried deletion wrote, so that the log below holds the change log
    // alone.
    log_.clear();
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\a.txt", nullptr, &kReplace, false).IsError());
    results.clear();
    ASSERT_TRUE(manager().CreateAllObjects(results));
    WriteWorking(1, "C:\\G\\a.txt", "newer");
    ASSERT_TRUE(manager().ResolveConflicts(results)) << Levels(results);
    EXPECT_TRUE(results.empty()) << Levels(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"G", "/"}, {"G/a.txt", "newer"}, {"G/a.txt.Trash", "not ours"}}));
    manager().WriteChangeLog();
    EXPECT_EQ(log_, std::vector<std::string>{"<InstalledFileC:\\G\\a.txt>"});
}

TEST_F(ConflictManagerTest, NewFolderWithFiles)
{
    // Neither folder is requested. Each missing ancestor is planned as a new folder when the file
    // is added.
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\new\\a.bin", nullptr, nullptr, false).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\new\\sub\\b.bin", nullptr, nullptr, false).IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    EXPECT_EQ(Tree()["G/new.temp/sub.temp/b.bin.temp"], "");
    WriteWorking(1, "C:\\G\\new\\a.bin", "A");
    WriteWorking(1, "C:\\G\\new\\sub\\b.bin", "B");
    ASSERT_TRUE(manager().ResolveConflicts(results)) << Levels(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{
                          {"G", "/"}, {"G/new", "/"}, {"G/new/a.bin", "A"}, {"G/new/sub", "/"}, {"G/new/sub/b.bin", "B"}}));
    // One flush for each of the two written files and none for the two folders.
    EXPECT_EQ(Tarnvale::FileFault::Calls(Tarnvale::kFileOpFlush), 2u);
    manager().WriteChangeLog();
    // Folders are listed before files, so the file in "new" comes after the folder "new\sub".
    EXPECT_EQ(log_, (std::vector<std::string>{"<InstalledFolderC:\\G\\new>", "<InstalledFolderC:\\G\\new\\sub>",
                                              "<InstalledFileC:\\G\\new\\a.bin>", "<InstalledFileC:\\G\\new\\sub\\b.bin>"}));
    ChangeList addedFiles, replacedFiles, addedFolders, replacedFolders;
    PathList removedFiles, removedFolders;
    // Folders that were made for the files' sake count as added, just like requested ones: two
    // files and two folders.
    manager().CollectChanges(0, addedFiles, replacedFiles, removedFiles, addedFolders, replacedFolders, removedFolders);
    EXPECT_EQ(addedFiles.size(), 2u);
    EXPECT_EQ(addedFolders.size(), 2u);
    EXPECT_TRUE(replacedFiles.empty() && replacedFolders.empty() && removedFiles.empty() && removedFolders.empty());
    // After the commit, nothing undoes the installed files.
    manager().UncreateAllObjects(results);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(Tree()["G/new/sub/b.bin"], "B");
    EXPECT_TRUE(manager().IsCommitted());
}

TEST_F(ConflictManagerTest, CreatedThenDeletedAcrossPasses)
{
    TarnvaleTest::WriteHostFile(Host("G/gone.txt"), "old");
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\t.bin", nullptr, nullptr, false).IsError());
    // The file lives from pass 1 to pass 2 only. It still gets a working file that operations can
    // use, but the commit leaves no trace of it on disk or in the change log.
    ASSERT_FALSE(manager().DeleteFile(2, "C:\\G\\t.bin").IsError());
    ASSERT_FALSE(manager().DeleteFile(1, "C:\\G\\gone.txt").IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    WriteWorking(1, "C:\\G\\t.bin", "temporary");
    ASSERT_TRUE(manager().ResolveConflicts(results)) << Levels(results);
    EXPECT_TRUE(results.empty()) << Levels(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"G", "/"}}));
    manager().WriteChangeLog();
    EXPECT_EQ(log_, std::vector<std::string>{"<DeletedFileC:\\G\\gone.txt>"});
}

// The change log says "deleted" only of what was deleted: a file whose deletion failed after the
// commit is named by the failure, not as deleted.
TEST_F(ConflictManagerTest, AFileThatCouldNotBeDeletedIsNotLoggedAsDeleted)
{
    TarnvaleTest::WriteHostFile(Host("G/gone.txt"), "old");
    TarnvaleTest::WriteHostFile(Host("G/kept.txt"), "old");
    ASSERT_FALSE(manager().DeleteFile(1, "C:\\G\\gone.txt").IsError());
    ASSERT_FALSE(manager().DeleteFile(1, "C:\\G\\kept.txt").IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    // The pattern matches part of a path, so it hits this file under a longer name too, while
    // gone.txt is deleted normally.
    FailOperation(Tarnvale::kFileOpDelete, "kept.txt", 0, 0, 0);
    ASSERT_TRUE(manager().ResolveConflicts(results));
    Tarnvale::FileFault::Clear();
    ASSERT_EQ(results.size(), 1u) << Levels(results);
    // Removes the lines about the failed attempts before the change log is written.
    log_.clear();
    manager().WriteChangeLog();
    EXPECT_EQ(log_, std::vector<std::string>{"<DeletedFileC:\\G\\gone.txt>"});
}

TEST_F(ConflictManagerTest, FailedSecondMoveRollsBackToTheExactOldTree)
{
    TarnvaleTest::WriteHostFile(Host("G/a.txt"), "old a");
    TarnvaleTest::WriteHostFile(Host("G/b.txt"), "old b");
    TarnvaleTest::WriteHostFile(Host("G/c.txt"), "old c");
    fs::create_directories(Host("G/keep"));
    TarnvaleTest::WriteHostFile(Host("G/keep/k"), "k");
    // Taken before anything is planned, so the comparison at the end also covers working files
    // that were left behind.
    const auto before = Tree();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "new\\n.txt"})
        ASSERT_FALSE(manager().AddFile(1, std::string("C:\\G\\") + name, nullptr, &kReplace, false).IsError());
    // Adds a removal to the replacements, so the rollback has to bring back a file that was to
    // disappear as well as replaced ones.
    ASSERT_FALSE(manager().DeleteFile(1, "C:\\G\\keep\\k").IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    for (const char* name : {"a.txt", "b.txt", "c.txt", "new\\n.txt"})
        WriteWorking(1, std::string("C:\\G\\") + name, "new");
    // c.txt moves first (reverse key order); b.txt's working file then cannot take its place.
    FailOperation(Tarnvale::kFileOpMove, "b.txt.temp", 0, 0, 5);
    // The fault affects moves of this working file alone, so the moves of the rollback still
    // succeed.
    EXPECT_FALSE(manager().ResolveConflicts(results));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].message, "<CouldntRenameC:\\G\\b.txt.tempToC:\\G\\b.txt> <ContactTechSupport> (ConflictManager::ResolveConflicts/2)");
    // A single result means that the rollback had nothing to report; a file it could not put back
    // would need a result of its own.
    EXPECT_EQ(results.size(), 1u) << Levels(results);
    // After the rollback the commit counts as not started, which lets UncreateAllObjects remove
    // the working files below.
    EXPECT_FALSE(manager().IsCommitStarted());
    // The waits grow by 100 ms: 100, 200, up to 1000. Attempt 10 comes at 4500 ms, still within
    // the 5000 ms limit, and attempt 11 at 5500 ms is past it and the last.
    EXPECT_EQ(log_.back(), "Failed to move C:\\G\\b.txt.temp to C:\\G\\b.txt.  (11 attempt(s) in 5500ms)");
    Tarnvale::FileFault::Clear();
    manager().UncreateAllObjects(results);
    EXPECT_EQ(results.size(), 1u) << Levels(results);
    EXPECT_EQ(Tree(), before);
}

// An old file that another program holds cannot be put aside: the commit names it as in use, not as a
// rename that failed, and rolls back to the old tree.
TEST_F(ConflictManagerTest, AnOldFileHeldByAnotherProgramIsNamedAsInUse)
{
    TarnvaleTest::WriteHostFile(Host("G/a.txt"), "old a");
    TarnvaleTest::WriteHostFile(Host("G/b.txt"), "old b");
    const auto before = Tree();
    for (const char* name : {"a.txt", "b.txt"})
        ASSERT_FALSE(manager().AddFile(1, std::string("C:\\G\\") + name, nullptr, &kReplace, false).IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    for (const char* name : {"a.txt", "b.txt"})
        WriteWorking(1, std::string("C:\\G\\") + name, "new");
    Tarnvale::File* holder = nullptr;
    // Opened for reading through the same file stack. While the handle is open, a.txt can't be
    // moved aside.
    ASSERT_TRUE(Tarnvale::File::Open("C:\\G\\a.txt", Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting, &holder));
    EXPECT_FALSE(manager().ResolveConflicts(results));
    // Closed right after the attempt, so the handle doesn't disturb the clean-up and the reading
    // of the tree.
    Tarnvale::File::Close(holder);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].message, "The file C:\\G\\a.txt is in use by another program. Close that program and try again. "
                                  "(ConflictManager::ResolveConflicts/3)");
    EXPECT_EQ(results.size(), 1u) << Levels(results);
    manager().UncreateAllObjects(results);
    EXPECT_EQ(results.size(), 1u) << Levels(results);
    EXPECT_EQ(Tree(), before);
}

TEST_F(ConflictManagerTest, WorkingFilesAreMadeNewNeverTruncated)
{
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\a.txt", nullptr, nullptr, false).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\b.txt", nullptr, nullptr, false).IsError());
    // Appears after the working names were chosen, so the plan still holds b.txt.temp and the
    // clash shows up when the file is made.
    TarnvaleTest::WriteHostFile(Host("G/b.txt.temp"), "appeared since the plan");
    std::vector<Result> results;
    EXPECT_FALSE(manager().CreateAllObjects(results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].message,
              "The file C:\\G\\b.txt.temp could not be created. <ContactTechSupport> (InstallerFile::Create)");
    // Removes a.txt.temp, which this plan made. The file at b.txt.temp was not made by it and
    // stays.
    manager().UncreateAllObjects(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"G", "/"}, {"G/b.txt.temp", "appeared since the plan"}}));
}

TEST_F(ConflictManagerTest, FailedCreationStopsAndLeavesNothingBehind)
{
    // An optional object's failure is a WARNING and the walk goes on; the next one stops it.
    ASSERT_FALSE(manager().AddFileOptional(1, "C:\\G\\extra\\opt.bin", nullptr, nullptr, true).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\new\\a.bin", nullptr, nullptr, false).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\z.bin", nullptr, nullptr, false).IsError());
    EXPECT_TRUE(Entry("C:\\G\\extra", 1).state == ObjectState::folderWillBeCreated);
    // The folder exists in the plan for the optional file alone, so its failure counts as optional
    // too.
    FailOperation(Tarnvale::kFileOpCreateDirectory, "extra.temp", 0, 0, 8);
    FailOperation(Tarnvale::kFileOpOpen, "a.bin.temp", 0, 0, 4);
    std::vector<Result> results;
    EXPECT_FALSE(manager().CreateAllObjects(results));
    // The folder and the optional file inside it give one WARNING each, and the required a.bin
    // gives the result that stops the walk.
    ASSERT_EQ(results.size(), 3u) << Levels(results);
    EXPECT_EQ(results[0].level, ResultLevel::WARNING);
    EXPECT_EQ(results[0].message, "<CouldntCreateFolderC:\\G\\extra.temp> (ConflictManager::CreateObjects)");
    EXPECT_EQ(results[1].level, ResultLevel::WARNING); // the optional file inside the folder that failed
    EXPECT_EQ(results[2].message,
              "The file C:\\G\\new.temp\\a.bin.temp could not be created. <ContactTechSupport> (InstallerFile::Create)");
    // The folder was made before its file failed. It is marked as created so that the undoing
    // knows to remove it, while z.bin was not reached and has no mark.
    EXPECT_TRUE(Entry("C:\\G\\new", 1).created);
    EXPECT_FALSE(Entry("C:\\G\\z.bin", 1).created);
    EXPECT_FALSE(manager().HasCreatedFileAtPass(1, "C:\\G\\z.bin"));
    Tarnvale::FileFault::Clear();
    // Drops the three results of the creation, so that the next check sees just what the undoing
    // reports.
    results.clear();
    manager().UncreateAllObjects(results);
    EXPECT_TRUE(results.empty()) << Levels(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"G", "/"}}));
    // Made again, every working object exists; a working file that cannot be deleted is a WARNING.
    ASSERT_TRUE(manager().CreateAllObjects(results)) << Levels(results);
    EXPECT_TRUE(manager().HasCreatedFileAtPass(1, "C:\\G\\z.bin"));
    FailOperation(Tarnvale::kFileOpDelete, "z.bin.temp", 0, 0, 8);
    manager().UncreateAllObjects(results);
    ASSERT_EQ(results.size(), 1u) << Levels(results);
    EXPECT_EQ(results[0].message, "<ErrorDeletingFileC:\\G\\z.bin.temp> (ConflictManager::UncreateObjects)");
    // The mark is taken back although the working file is still on disk, so a further call would
    // not try this deletion again.
    EXPECT_FALSE(Entry("C:\\G\\z.bin", 1).created);
}

TEST_F(ConflictManagerTest, FailedFlushMovesNothing)
{
    TarnvaleTest::WriteHostFile(Host("G/a.txt"), "old a");
    const auto before = Tree();
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\a.txt", nullptr, &kReplace, false).IsError());
    // A second file whose flush is not made to fail. One failed flush is enough to keep both files
    // from being installed.
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\z.txt", nullptr, &kReplace, false).IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    WriteWorking(1, "C:\\G\\a.txt", "new a");
    WriteWorking(1, "C:\\G\\z.txt", "new z");
    // The pattern is part of the path "a.txt.temp", the file that is flushed; the old a.txt is not
    // what is being written.
    FailOperation(Tarnvale::kFileOpFlush, "a.txt", 0, 0, 6);
    EXPECT_FALSE(manager().ResolveConflicts(results));
    EXPECT_EQ(results.at(0).message, "<ErrorWritingC:\\G\\a.txt.temp> <ContactTechSupport> (ConflictManager::ResolveConflicts/flush)");
    manager().UncreateAllObjects(results);
    EXPECT_EQ(Tree(), before);
}

TEST_F(ConflictManagerTest, UnwrittenWorkingFileIsNotCommitted)
{
    TarnvaleTest::WriteHostFile(Host("G/user.cfg"), "the player's settings");
    TarnvaleTest::WriteHostFile(Host("G/data.bin"), "v1");
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\user.cfg", nullptr, &kReplace, false).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\new.cfg", nullptr, nullptr, false).IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\data.bin", nullptr, &kReplace, false).IsError());
    // Two passes write the same file, so the withdrawal of the first has to redirect the input of
    // the second.
    ASSERT_FALSE(manager().AddFile(2, "C:\\G\\data.bin", nullptr, &kReplace, false).IsError());
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    // The operations of user.cfg and new.cfg failed in nonfatal sections; pass 1 of data.bin too, and
    // pass 2 then read the original.
    EXPECT_EQ(manager().WithdrawWorkingFile(1, "C:/G/USER.CFG").level, ResultLevel::SUCCESS);
    EXPECT_EQ(manager().WithdrawWorkingFile(1, "C:\\G\\new.cfg").level, ResultLevel::SUCCESS);
    EXPECT_EQ(manager().WithdrawWorkingFile(1, "C:\\G\\data.bin").level, ResultLevel::SUCCESS);
    // No plan exists for this file. Withdrawing it succeeds without effect, so a caller needn't
    // check first.
    EXPECT_EQ(manager().WithdrawWorkingFile(1, "C:\\G\\never.cfg").level, ResultLevel::SUCCESS);
    // With pass 1 withdrawn, its working file is no longer the input of pass 2; the original at
    // the real name is.
    EXPECT_EQ(manager().GetPathBeforePass(2, "C:\\G\\data.bin"), "C:\\G\\data.bin");
    EXPECT_EQ(Entry("C:\\G\\new.cfg", 1).state, ObjectState::nothingIsHere);
    WriteWorking(2, "C:\\G\\data.bin", "v2");
    ASSERT_TRUE(manager().ResolveConflicts(results)) << Levels(results);
    EXPECT_TRUE(results.empty()) << Levels(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{
                          {"G", "/"}, {"G/data.bin", "v2"}, {"G/user.cfg", "the player's settings"}}));
    manager().WriteChangeLog();
    EXPECT_EQ(log_, std::vector<std::string>{"<InstalledFileC:\\G\\data.bin>"});
    // After the commit the working file has become the installed file, so there is nothing left to
    // withdraw and the call is refused.
    EXPECT_EQ(manager().WithdrawWorkingFile(2, "C:\\G\\data.bin").level, ResultLevel::ERROR);
}

TEST_F(ConflictManagerTest, WithdrawalRefusesALaterPlanThatNeedsTheContent)
{
    // Pass 1 replaces a folder by a file, pass 2 that file by a folder: without the file, pass 2 would
    // make a folder over the folder it was never planned to replace.
    fs::create_directories(Host("G/x"));
    // Removal followed by AddFile in the same pass is what turns a folder into a file; AddFile
    // alone on an existing folder is an ERROR.
    ASSERT_FALSE(manager().DeleteFolder(1, "C:\\G\\x").IsError());
    ASSERT_FALSE(manager().AddFile(1, "C:\\G\\x", nullptr, nullptr, false).IsError());
    ASSERT_FALSE(manager().DeleteFile(2, "C:\\G\\x").IsError());
    ASSERT_FALSE(manager().AddFolder(2, "C:\\G\\x", nullptr, nullptr, false).IsError());
    EXPECT_EQ(manager().WithdrawWorkingFile(1, "C:\\G\\x").message,
              "<CouldntCreateFileC:\\G\\x> <ContactTechSupport> (ConflictManager::WithdrawWorkingFile/later pass)");
    // The refusal changes neither pass. A half-withdrawn plan would leave pass 2 with a start that
    // does not fit it.
    EXPECT_EQ(Entry("C:\\G\\x", 1).state, ObjectState::folderWillBeReplacedByFile);
    EXPECT_EQ(Entry("C:\\G\\x", 2).state, ObjectState::fileWillBeReplacedByFolder);
}

TEST_F(ConflictManagerTest, FolderRemovalNeverFollowsALink)
{
    // Lies outside drive C:, so any change in it could only have come through a link.
    TarnvaleTest::TempFolder outside;
    TarnvaleTest::WriteHostFile(outside.Host("precious"), "keep me");
    fs::create_directories(Host("G/data"));
    TarnvaleTest::WriteHostFile(Host("G/data/old"), "old");
    fs::create_directory_symlink(outside.Path(), Host("G/data/saves"));
    fs::create_symlink(outside.Host("precious"), Host("G/data/file-link"));
    fs::create_symlink(outside.Host("gone"), Host("G/data/dangling")); // points nowhere
    ASSERT_EQ(manager().DeleteFolder(1, "C:\\G\\data").level, ResultLevel::SUCCESS);
    // A link is planned as a file even if it points to a folder: the link itself is removed and
    // its target stays.
    EXPECT_EQ(Entry("C:\\G\\data\\saves", 1).state, ObjectState::fileWillBeRemoved);
    EXPECT_EQ(Entry("C:\\G\\data\\dangling", 1).state, ObjectState::fileWillBeRemoved);
    // The walk did not enter the link, so nothing behind it has been registered, let alone planned
    // for removal.
    EXPECT_EQ(manager().Objects().count("C:\\G\\data\\saves\\precious"), 0u);
    std::vector<Result> results;
    ASSERT_TRUE(manager().CreateAllObjects(results));
    ASSERT_TRUE(manager().ResolveConflicts(results));
    EXPECT_TRUE(results.empty()) << Levels(results);
    EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"G", "/"}}));
    // The tree of C: can't show this, so the file behind the two links is read at its own place.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(outside.Host("precious")), "keep me");
    // A folder named by the script that is itself a link is not entered.
    manager().Reset();
    fs::create_directory_symlink(outside.Path(), Host("G/link"));
    EXPECT_EQ(manager().DeleteFolder(1, "C:\\G\\link").message,
              "<ErrorDeletingFolderC:\\G\\link> <ContactTechSupport> (ConflictManager::FindObjectsRecursive/link)");
    EXPECT_EQ(manager().Objects().count("C:\\G\\link\\precious"), 0u);
}

// ---- retries ----

TEST_F(ConflictManagerTest, TheRetryLimitGrowsWithTheBytesWritten)
{
    // A move that keeps failing stops at the first attempt past the limit: 5 s for up to about 83 MB
    // written, 60 ms more per MB, at most 300 s (where the 50 attempts end first).
    const struct {
        // The limit in milliseconds is the bytes times 60 divided by a million, kept between 5000
        // and 300000. 100000000 bytes give 6000, and UINT64_MAX has to reach the upper bound
        // without the product wrapping round.
        uint64_t bytes;
        // Attempt n comes at 100 * n * (n - 1) / 2 ms. For 1234567890 bytes the limit is about
        // 74074 ms: attempt 38 at 70300 is within it, and attempt 39 at 74100 is the last.
        const char* last;
    } cases[] = {
        {0, "(11 attempt(s) in 5500ms)"},
        {83333333, "(11 attempt(s) in 5500ms)"},
        {100000000, "(12 attempt(s) in 6600ms)"},
        {1234567890, "(39 attempt(s) in 74100ms)"},
        {UINT64_MAX, "(50 attempt(s) in 122500ms)"},
    };
    TarnvaleTest::WriteHostFile(Host("G/a"), "a");
    for (const auto& c : cases) {
        bytesWritten_ = c.bytes;
        // Needed in each round, after the new byte count is set: the first move computes the limit
        // and later ones keep it.
        ResetRetryLimits();
        log_.clear();
        Tarnvale::FileFault::Clear();
        FailOperation(Tarnvale::kFileOpMove, "G\\a", 0, 0, 5);
        // The file stays at its old place because the move fails, so each case can use it again.
        EXPECT_FALSE(SafeMove("C:\\G\\a", "C:\\G\\b")) << c.bytes;
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back(), std::string("Failed to move C:\\G\\a to C:\\G\\b.  ") + c.last) << c.bytes;
    }
    bytesWritten_ = 0;
}

TEST_F(ConflictManagerTest, RefusedMovesAreRetriedAndLogged)
{
    TarnvaleTest::WriteHostFile(Host("G/a"), "a");
    // Released during the sleeps: succeeds on the fourth attempt.
    FailOperation(Tarnvale::kFileOpMove, "G\\a", 0, 3, 5);
    // The fourth argument of the fault is the number of failures, here 3; the 0 used elsewhere
    // means that it does not end.
    EXPECT_TRUE(SafeMove("C:\\G\\a", "C:\\G\\b"));
    // Each line gives the time before its wait: 0, then 100 after the first wait and 300 after the
    // second. The successful fourth attempt writes nothing.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Error moving C:\\G\\a to C:\\G\\b.  Will retry.  (1 attempt(s) in 0ms)",
                        "Error moving C:\\G\\a to C:\\G\\b.  Will retry.  (2 attempt(s) in 100ms)",
                        "Error moving C:\\G\\a to C:\\G\\b.  Will retry.  (3 attempt(s) in 300ms)"}));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("G/b")), "a");
    // Nothing there: false at once, nothing logged.
    log_.clear();
    // The first move took the file away. A source that does not exist can't appear by waiting, so
    // no attempt is repeated; the same holds for an empty path and for a deletion.
    EXPECT_FALSE(SafeMove("C:\\G\\a", "C:\\G\\c"));
    EXPECT_FALSE(SafeMove("", "C:\\G\\c"));
    EXPECT_FALSE(SafeDelete("C:\\G\\none", kKindFile));
    EXPECT_TRUE(log_.empty());
    // The limit is computed once, from the bytes written at the first call: 300 s allows all 50.
    bytesWritten_ = 6000000000;
    ResetRetryLimits();
    Tarnvale::FileFault::Clear();
    FailOperation(Tarnvale::kFileOpMove, "G\\b", 0, 0, 5);
    EXPECT_FALSE(SafeMove("C:\\G\\b", "C:\\G\\c"));
    // 49 lines announce a retry and the fiftieth reports the failure. The limit here is 360000 ms
    // cut to 300000, so the number of attempts ends it at 122500 ms.
    EXPECT_EQ(log_.size(), 50u);
    EXPECT_EQ(log_.back(), "Failed to move C:\\G\\b to C:\\G\\c.  (50 attempt(s) in 122500ms)");
    bytesWritten_ = 0;
    log_.clear();
    // The byte count is 0 again but the limits were not reset. Fifty lines instead of eleven show
    // that the move limit was kept.
    EXPECT_FALSE(SafeMove("C:\\G\\b", "C:\\G\\c"));
    EXPECT_EQ(log_.size(), 50u);
    // Deletions have their own limit, computed now from no bytes: 5 s.
    log_.clear();
    FailOperation(Tarnvale::kFileOpDelete, "G\\b", 0, 0, 5);
    // This is the first deletion since the reset that has to be retried, so its limit is computed
    // here from 0 bytes and does not take over the longer one of the moves.
    EXPECT_FALSE(SafeDelete("C:\\G\\b", kKindFile));
    EXPECT_EQ(log_.front(), "Error deleting C:\\G\\b.  Will retry.  (1 attempt(s) in 0ms)");
    EXPECT_EQ(log_.back(), "Failed to delete C:\\G\\b.  (11 attempt(s) in 5500ms)");
}
