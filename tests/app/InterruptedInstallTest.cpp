// Installs cut off at every file-changing call of the real program: ebh-updater patches the kit's
// game under the fault layer (support/FaultLayer.cpp), which kills it, fails the call with a full
// disk, or models a power cut at the chosen call; the game must then be exactly the old or exactly
// the new tree, and one more ordinary start must leave it exactly new with no working name left.
// Journals written by hand show what a start trusts and what it does after a recovery.
#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"

#include "support/TempFolder.h"
#include "system/hash/ByteOrder.h"
#include "system/hash/Checksum.h"
#include "system/hash/Sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdater = TARNVALE_BINARY_DIR "/tests/ebh-updater-testkeys";
constexpr const char* kKitTool = TARNVALE_BINARY_DIR "/tests/fixture-game";
#if defined(TARNVALE_SWEEP_STRIDE)
constexpr long kStride = TARNVALE_SWEEP_STRIDE; // every n-th call, each sweep from another first one
#else
constexpr long kStride = 1;
#endif

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Exit {
    int status = -1; // the exit status; -1 when killed
    std::string output;
};

// Starts a program with the environment given added to this process's, its output into a file; -1
// when it could not be started.
pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, const fs::path& output)
{
    std::vector<std::string> environment = extra;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string(*variable).rfind("LD_PRELOAD=", 0) != 0)
            environment.push_back(*variable);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits for a started program to end.
Exit Finish(pid_t child, const fs::path& output)
{
    Exit result;
    int status = 0;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.output = ReadText(output);
    return result;
}

Exit Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, const fs::path& output)
{
    return Finish(Start(arguments, extra, output), output);
}

// The number of the first counted call of a run's report (the fault layer's "N call path" lines)
// for which `matches` holds; 0 when there is none.
long FirstCall(const std::string& calls, bool (*matches)(const std::string& line))
{
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);)
        if (matches(line))
            return std::strtol(line.c_str(), nullptr, 10);
    return 0;
}

// The first move of the commit (the journal and the install log are renamed too).
bool IsCommitMove(const std::string& line)
{
    return line.find(" rename") != std::string::npos && line.find(".journal") == std::string::npos;
}

// What the runs of a kit's game left in its temporary folders: the private folders of the runs.
std::vector<std::string> TemporaryData(const fs::path& place)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(place))
        if (entry.path().filename().string().rfind("TarnvaleInstaller-", 0) == 0)
            found.push_back(fs::relative(entry.path(), place).string());
    return found;
}

// The working names an install must never leave in the game.
std::vector<std::string> WorkingNames(const fs::path& game)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(game)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".temp") != std::string::npos || name.find(".Trash") != std::string::npos ||
            name.find("EbhInstall.journal") != std::string::npos)
            found.push_back(fs::relative(entry.path(), game).string());
    }
    return found;
}

// The program's form of a host path (drive Z: is the host's root).
std::string ProgramPath(const fs::path& host)
{
    std::string text = "Z:" + host.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string Sha1Hex(const std::string& bytes)
{
    Tarnvale::Sha1State state;
    Tarnvale::Sha1Init(state);
    Tarnvale::Sha1Update(state, bytes.data(), bytes.size());
    uint8_t digest[Tarnvale::Sha1DigestSize];
    Tarnvale::Sha1Final(state, digest);
    std::string hex;
    for (const uint8_t byte : digest)
        hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    return hex;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A journal that would delete the file at `path`, as an install of some other patch left it.
CommitJournal Deleting(const std::string& path)
{
    CommitJournal journal;
    journal.state = JournalState::cleaningUp;
    journal.patch = "another patch";
    journal.removals = {{kKindFile, path}};
    return journal;
}

// A valid journal above the size any journal may have: it deletes the file at `path` and then a long
// run of files that do not exist below `folder`. Encoded below the ceiling and then grown by copies of
// its last record, with its counts and checksum made to match.
std::vector<uint8_t> OversizedJournalDeleting(const std::string& path, const std::string& folder)
{
    CommitJournal journal = Deleting(path);
    journal.removals.push_back({kKindFile, folder + "\\" + std::string(200, 'n') + "\\" + std::string(600, 'm')});
    std::vector<uint8_t> bytes = EncodeCommitJournal(journal);
    bytes.resize(bytes.size() - 4);
    const size_t record = 1 + 2 + journal.removals.back().path.size();
    const std::vector<uint8_t> last(bytes.end() - static_cast<std::ptrdiff_t>(record), bytes.end());
    uint32_t removals = 2;
    while (bytes.size() <= kMaxCommitJournalSize) {
        bytes.insert(bytes.end(), last.begin(), last.end());
        ++removals;
    }
    Tarnvale::StoreLittleEndian32(bytes.data() + 20, removals);
    Tarnvale::StoreLittleEndian32(bytes.data() + 24, static_cast<uint32_t>(bytes.size() - 28));
    uint8_t crc[4];
    Tarnvale::StoreLittleEndian32(crc, Tarnvale::Crc32(bytes.data(), bytes.size(), 0));
    bytes.insert(bytes.end(), crc, crc + 4);
    return bytes;
}

enum class Fault { kill, enospc, power };

class InterruptedInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = folder_.Path();
        keys_ = (root_ / "keys.txt").string();
        ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys_ + "' --private")
                                  .c_str()),
                  0);
    }

    // A fresh kit game for one point (its registry names its own folder), with the old tree as a
    // list that also allows the install log of a failed run.
    fs::path Kit(const std::string& name, const fs::path& under = {}) const
    {
        const fs::path place = (under.empty() ? root_ : under) / name;
        const Exit written = Spawn({kKitTool, "write", place.string(), "--keys", keys_}, {}, root_ / (name + ".txt"));
        EXPECT_EQ(written.status, 0) << written.output;
        // The patch notes are written in a part of the script whose failure does not stop the install.
        std::istringstream lines(ReadText(place / "expected.txt"));
        std::ofstream withoutNotes(place / "expected-without-notes.txt", std::ios::binary);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("F ", 0) != 0 || line.compare(line.size() - 11, 11, " Patch.html") != 0)
                withoutNotes << line << "\n";
        return place;
    }

    // One run of the program on a copy, under the fault layer when `fault` is given, started and
    // not waited for; `temp` names its temporary folder in the copy.
    pid_t StartRun(const fs::path& place, const std::string& name, const std::vector<std::string>& fault = {},
                   const std::vector<std::string>& options = {}, const std::string& temp = "tmp") const
    {
        std::vector<std::string> environment = {"TARNVALE_DRIVE_C=" + (place / "drive-c").string(),
                                                "TMPDIR=" + (place / temp).string(), "LANG=C"};
        fs::create_directories(place / temp);
        if (!fault.empty()) {
            environment.push_back(std::string("LD_PRELOAD=") + TARNVALE_FAULT_LAYER);
            environment.push_back("TARNVALE_FAULT_ROOT=" + (place / "game").string());
            environment.insert(environment.end(), fault.begin(), fault.end());
        }
        std::vector<std::string> arguments = {kUpdater, "--path=" + (place / "game" / "ebh-updater").string(),
                                              "--skippostlaunch=1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Start(arguments, environment, place / (name + ".txt"));
    }
    Exit Run(const fs::path& place, const std::string& name, const std::vector<std::string>& fault = {},
             const std::vector<std::string>& options = {}, const std::string& temp = "tmp") const
    {
        return Finish(StartRun(place, name, fault, options, temp), place / (name + ".txt"));
    }
    // The counted calls of an undisturbed install of a fresh kit game, one a line.
    std::string CountedCalls() const
    {
        const fs::path counted = Kit("count");
        EXPECT_EQ(Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()}).status, 0);
        return ReadText(counted / "calls.txt");
    }

    // Empty when the game holds exactly the old tree (with the install log, when there is one).
    std::string OldDifferences(const fs::path& place) const
    {
        std::ofstream(place / "old.txt", std::ios::binary)
            << ReadText(place / "before.txt")
            << (fs::exists(place / "game" / "EmberholtLog.html") ? "P EmberholtLog.html\n" : "");
        return Differences(place, place / "old.txt");
    }

    // Empty when the game holds exactly the tree of the list, else the differences.
    std::string Differences(const fs::path& place, const fs::path& list) const
    {
        const Exit check = Spawn({kKitTool, "check", (place / "game").string(), list.string()}, {}, place / "check.txt");
        return check.status == 0 ? std::string() : check.output;
    }

    // What one point left that it must not: empty when all is well.
    std::string Point(Fault fault, long at) const
    {
        static const char* const kModes[] = {"kill", "enospc", "power"};
        const std::string name = std::string(kModes[static_cast<int>(fault)]) + "-" + std::to_string(at);
        const fs::path place = Kit(name);
        const Exit first = Run(place, "first", {std::string("TARNVALE_FAULT_MODE=") + kModes[static_cast<int>(fault)],
                                                "TARNVALE_FAULT_AT=" + std::to_string(at)});
        // A full disk may cost the patch notes alone, and the install still succeeds. Right after such
        // a run a deletion that failed may have left the game lock's file, which stands for no lock
        // once its holder ended (the next start removes it).
        const auto newDifferences = [&](bool lockMayStay) {
            const bool lockLeft = lockMayStay && fs::exists(place / "game" / "EbhInstall.lock");
            const auto against = [&](const std::string& list) {
                std::ofstream(place / ("allowed-" + list), std::ios::binary)
                    << ReadText(place / list) << (lockLeft ? "P EbhInstall.lock\n" : "");
                return Differences(place, place / ("allowed-" + list));
            };
            const std::string differences = against("expected.txt");
            return differences.empty() || fault != Fault::enospc ? differences : against("expected-without-notes.txt");
        };
        std::string problem;
        if (fault == Fault::enospc) {
            const bool journaled = fs::exists(place / "game" / "EbhInstall.journal");
            // Exit 0: every new file is in place; old content whose deletion failed may still be
            // there, for the next start to delete.
            if (first.status == 0 && newDifferences(true).find("expected: ") != std::string::npos)
                problem = "exit 0 without the new tree:\n" + newDifferences(true);
            else if (first.status != 0 && !journaled && !OldDifferences(place).empty() && !newDifferences(true).empty())
                problem = "a failed run left neither the old nor the new tree, and no journal:\n" + OldDifferences(place);
            else if (first.status != 0 && first.status != 1)
                problem = "exit status " + std::to_string(first.status);
        }
        Run(place, "second");
        if (problem.empty())
            problem = newDifferences(false);
        if (problem.empty() && !WorkingNames(place / "game").empty())
            problem = "working name left: " + WorkingNames(place / "game").front();
        // The first run's temporary data, which a kill leaves, goes with the next start.
        if (problem.empty() && !TemporaryData(place).empty())
            problem = "temporary data left: " + TemporaryData(place).front();
        if (problem.empty())
            fs::remove_all(place);
        else
            problem = name + ": " + problem + "\n(the runs: " + place.string() + ")";
        return problem;
    }

    // Every point of the install in turn, a few at a time.
    void Sweep(Fault fault)
    {
        const fs::path place = Kit("count");
        const Exit counted = Run(place, "count", {"TARNVALE_FAULT_REPORT=" + (place / "calls.txt").string()});
        ASSERT_EQ(counted.status, 0) << counted.output;
        ASSERT_EQ(Differences(place, place / "expected.txt"), "");
        const std::string calls = ReadText(place / "calls.txt");
        const long total = static_cast<long>(std::count(calls.begin(), calls.end(), '\n'));
        ASSERT_GT(total, 20) << "the fault layer counted too few calls:\n" << calls;
        std::atomic<long> next{0};
        const long first = 1 + static_cast<long>(fault) % kStride;
        std::mutex lock;
        std::vector<std::string> problems;
        const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
        std::vector<std::thread> pool;
        for (unsigned n = 0; n < workers; ++n)
            pool.emplace_back([&] {
                for (long at; (at = first + kStride * next++) <= total + 1;) {
                    std::string problem = Point(fault, at);
                    if (!problem.empty()) {
                        std::lock_guard<std::mutex> guard(lock);
                        problems.push_back(std::move(problem));
                    }
                }
            });
        for (std::thread& worker : pool)
            worker.join();
        std::sort(problems.begin(), problems.end());
        for (const std::string& problem : problems)
            ADD_FAILURE() << problem;
        EXPECT_TRUE(problems.empty()) << problems.size() << " of " << (total + kStride - first + 1) / kStride
                                      << " points failed; the calls:\n"
                                      << calls;
    }

    TarnvaleTest::TempFolder folder_;
    fs::path root_;
    std::string keys_;
};

// The next start after a kill says what it found on the console, in the message log and in the
// HTML install log; one that completed the install exits 0 without patching anything again.
TEST_F(InterruptedInstall, TheNextStartReportsTheRecoveryAndPatchesOnlyWhatWasUndone)
{
    // The first move of the commit and the first working object made.
    const std::string calls = CountedCalls();
    const long firstMove = FirstCall(calls, IsCommitMove);
    const long firstWorking =
        FirstCall(calls, [](const std::string& line) { return line.find(" mkdir ") != std::string::npos; });
    ASSERT_GT(firstMove, 0);
    ASSERT_GT(firstWorking, 0);
    const struct {
        long at;
        const char* message;
        bool patches; // the next start installs the patch
    } cases[] = {
        {firstMove, "The previous install was interrupted and has been completed.", false},
        {firstWorking, "The previous install was interrupted before it was complete; its changes have been undone.", true},
    };
    for (const auto& each : cases) {
        // The message shows on the console, or, with a message log, is written there instead.
        for (const bool messageLog : {false, true}) {
            SCOPED_TRACE(std::string(each.message) + (messageLog ? " (message log)" : " (console)"));
            const fs::path place = Kit("report-" + std::to_string(each.at) + (messageLog ? "-log" : ""));
            EXPECT_EQ(Run(place, "first", {"TARNVALE_FAULT_MODE=kill", "TARNVALE_FAULT_AT=" + std::to_string(each.at)}).status,
                      -1);
            if (each.at == firstMove) {
                // The committing journal names the patch by the SHA-1 of its whole file.
                const std::string bytes = ReadText(place / "game" / "EbhInstall.journal");
                CommitJournal journal;
                ASSERT_TRUE(DecodeCommitJournal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), journal));
                EXPECT_EQ(journal.patch, Sha1Hex(ReadText(place / "game" / "ebh-patch.RUZ")));
            }
            const std::string log = (place / "messages.txt").string();
            const Exit next = Run(place, "next", {}, messageLog ? std::vector<std::string>{"--errors=" + log} : std::vector<std::string>{});
            EXPECT_EQ(next.status, 0) << next.output;
            EXPECT_NE((messageLog ? ReadText(log) : next.output).find(std::string("MESSAGE: ") + each.message),
                      std::string::npos)
                << next.output << ReadText(log);
            EXPECT_NE(ReadText(place / "game" / "EmberholtLog.html").find(each.message), std::string::npos);
            EXPECT_EQ(next.output.find("Installing Ebh.exe\n") != std::string::npos, each.patches) << next.output;
            EXPECT_EQ(Differences(place, place / "expected.txt"), "");
            EXPECT_EQ(WorkingNames(place / "game"), std::vector<std::string>());
        }
    }
}

// Journals planted in or near the game, or left where no game is: a start reads only the game
// folder's own and refuses one that reaches outside the game (nothing touched, the run stops). A file
// outside stays byte for byte as it was, and nothing is made beside it.
TEST_F(InterruptedInstall, AJournalIsTrustedOnlyAsTheRecordOfItsOwnGameFolder)
{
    enum class Where { game, parent, downloads };
    const struct {
        const char* name;
        Where where;
        bool refused;
    } rows[] = {
        {"an absolute path outside", Where::game, true},   {"a path through \"..\"", Where::game, true},
        {"another drive", Where::game, true},              {"the \\\\?\\ form", Where::game, true},
        {"a link inside the game", Where::game, true},     {"the journal a link", Where::game, true},
        {"over the size ceiling", Where::game, true},      {"in the game's parent folder", Where::parent, false},
        {"beside the installer, no game there", Where::downloads, false},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path place = Kit("journal-" + std::to_string(index++));
        const fs::path outside = place / "outside", downloads = place / "downloads", game = place / "game";
        fs::create_directories(outside);
        fs::create_directories(downloads);
        const std::string victim = "the player's own file\n";
        for (const fs::path& file : {outside / "victim.txt", place / "drive-c" / "victim.txt", downloads / "victim.txt"})
            std::ofstream(file, std::ios::binary) << victim;
        const std::string gamePath = ProgramPath(game), victimPath = ProgramPath(outside / "victim.txt");
        const fs::path journal = game / "EbhInstall.journal";
        std::vector<std::string> options;
        switch (index) {
        case 1: WriteBytes(journal, EncodeCommitJournal(Deleting(victimPath))); break;
        case 2: WriteBytes(journal, EncodeCommitJournal(Deleting(gamePath + "\\..\\outside\\victim.txt"))); break;
        case 3: WriteBytes(journal, EncodeCommitJournal(Deleting("C:\\victim.txt"))); break;
        case 4: WriteBytes(journal, EncodeCommitJournal(Deleting("\\\\?\\" + victimPath))); break;
        case 5:
            fs::create_directory_symlink(outside, game / "Data" / "elsewhere");
            WriteBytes(journal, EncodeCommitJournal(Deleting(gamePath + "\\Data\\elsewhere\\victim.txt")));
            break;
        case 6:
            // Sound but for being a link: it would delete the game's own Ebh.exe.
            WriteBytes(outside / "planted.journal", EncodeCommitJournal(Deleting(gamePath + "\\Ebh.exe")));
            fs::create_symlink(outside / "planted.journal", journal);
            break;
        case 7: WriteBytes(journal, OversizedJournalDeleting(gamePath + "\\Ebh.exe", gamePath)); break;
        case 8: WriteBytes(place / "EbhInstall.journal", EncodeCommitJournal(Deleting(victimPath))); break;
        case 9:
            fs::copy_file(game / "ebh-patch.RUZ", downloads / "ebh-patch.RUZ");
            fs::copy_file(game / "ebh-updater", downloads / "ebh-updater");
            WriteBytes(downloads / "EbhInstall.journal",
                       EncodeCommitJournal(Deleting(ProgramPath(downloads / "victim.txt"))));
            options = {"--path=" + (downloads / "ebh-updater").string()};
            break;
        }
        const std::vector<std::string> outsideBefore = {"planted.journal", "victim.txt"};
        const Exit run = Run(place, "run", {}, options);

        for (const fs::path& file : {outside / "victim.txt", place / "drive-c" / "victim.txt", downloads / "victim.txt"})
            EXPECT_EQ(ReadText(file), victim) << file;
        for (const auto& entry : fs::directory_iterator(outside))
            EXPECT_NE(std::find(outsideBefore.begin(), outsideBefore.end(), entry.path().filename()), outsideBefore.end())
                << entry.path();
        if (row.refused) {
            EXPECT_NE(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("The install journal"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("EbhInstall.journal is damaged"), std::string::npos) << run.output;
            fs::remove(journal);
            fs::remove(game / "Data" / "elsewhere");
            EXPECT_EQ(OldDifferences(place), "");
        } else if (row.where == Where::parent) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(Differences(place, place / "expected.txt"), "");
        }
        if (row.where == Where::downloads) {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(downloads))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"EbhInstall.journal", "ebh-patch.RUZ", "ebh-updater", "victim.txt"}));
        }
    }
}

// A start that completes an install of another patch, or finds only old content of a completed
// install left to delete (as a run that could not delete it leaves it), says so in the install log
// and goes on to install the patch at hand.
TEST_F(InterruptedInstall, AfterAnotherPatchsInstallOrAMereCleanUpThePatchAtHandIsInstalled)
{
    for (const bool cleanUpOnly : {false, true}) {
        SCOPED_TRACE(cleanUpOnly ? "clean-up only, this patch" : "another patch's install, completed");
        const fs::path place = Kit(cleanUpOnly ? "clean-up" : "another-patch");
        const fs::path game = place / "game";
        const std::string gamePath = ProgramPath(game);
        std::ofstream(game / "Data" / "old.RUZ.Trash", std::ios::binary) << "old content";
        CommitJournal journal;
        journal.removals = {{kKindFile, gamePath + "\\Data\\old.RUZ.Trash"}};
        if (cleanUpOnly) {
            journal.state = JournalState::cleaningUp;
            journal.patch = PatchIdentityOf(gamePath + "\\ebh-patch.RUZ");
            ASSERT_FALSE(journal.patch.empty());
        } else {
            // Its only move was made: Ebh.exe is in place and its working name gone.
            journal.state = JournalState::committing;
            journal.patch = "another patch";
            journal.moves = {{kKindFile, JournalMove::kNoSize, gamePath + "\\Ebh.exe.temp", gamePath + "\\Ebh.exe"}};
        }
        WriteBytes(game / "EbhInstall.journal", EncodeCommitJournal(journal));

        const Exit run = Run(place, "run");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Installing Ebh.exe\n"), std::string::npos) << run.output;
        EXPECT_EQ(Differences(place, place / "expected.txt"), "");
        EXPECT_EQ(WorkingNames(game), std::vector<std::string>());
        const std::string said = cleanUpOnly ? "the old files it could not delete then are deleted now"
                                             : "The previous install was interrupted and has been completed.";
        EXPECT_NE(ReadText(game / "EmberholtLog.html").find(said), std::string::npos);
        // Only the completion of an interrupted install is shown; a clean-up is a line of the log.
        EXPECT_EQ(run.output.find("MESSAGE: The previous install") != std::string::npos, !cleanUpOnly) << run.output;
    }
}

// Two installers on one game, each with a temporary folder of its own (two sessions or two users):
// the second, started while the first is inside its commit, refuses and touches nothing; the first
// ends exactly new and leaves no lock behind.
TEST_F(InterruptedInstall, ASecondInstallerOnTheGameRefusesWhileTheFirstCommits)
{
    const long firstMove = FirstCall(CountedCalls(), IsCommitMove);
    ASSERT_GT(firstMove, 0);
    const fs::path place = Kit("two");
    const pid_t first = StartRun(place, "first", {"TARNVALE_FAULT_MODE=pause", "TARNVALE_FAULT_AT=" + std::to_string(firstMove)});
    ASSERT_GT(first, 0);
    int stopped = 0;
    ASSERT_EQ(waitpid(first, &stopped, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(stopped)) << "the first installer ended before its commit";
    const Exit second = Run(place, "second", {}, {}, "tmp-second");
    kill(first, SIGCONT);
    const Exit ended = Finish(first, place / "first.txt");
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("Another installer is updating the game in " + (place / "game").string()),
              std::string::npos)
        << second.output;
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_EQ(Differences(place, place / "expected.txt"), "");
    EXPECT_EQ(WorkingNames(place / "game"), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(place / "game" / "EbhInstall.lock"));
}

TEST_F(InterruptedInstall, KilledBeforeAnyCallTheNextStartEndsExactlyNew)
{
    Sweep(Fault::kill);
}

TEST_F(InterruptedInstall, ADiskFullAtAnyCallNeverEndsMixedAndTheNextStartEndsExactlyNew)
{
    Sweep(Fault::enospc);
}

TEST_F(InterruptedInstall, APowerCutAtAnyCallEndsExactlyNewAtTheNextStart)
{
    Sweep(Fault::power);
}

// A disk that fills up during the install (and stays full) is said to be full once, by the message
// of the write that met it, naming the file system that holds the game: here the one mounted at
// /dev/shm. A figure that would read 0.0 MB is left out.
TEST_F(InterruptedInstall, AFullDiskIsSaidOnceNamingItsFileSystem)
{
    struct stat shm, temporary;
    if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &temporary) != 0 || shm.st_dev == temporary.st_dev)
        GTEST_SKIP() << "this machine has no file system of its own at /dev/shm";
    char made[] = "/dev/shm/tarnvale-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path shmRoot = made;
    const std::unique_ptr<const char, void (*)(const char*)> removal(made, [](const char* folder) { fs::remove_all(folder); });
    const fs::path counted = Kit("count", shmRoot);
    ASSERT_EQ(Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()}).status, 0);
    const struct {
        std::string call; // the first counted call of this kind fails
        std::string said;
    } cases[] = {
        {" write ", "EbhInstall.journal could not be written. The disk /dev/shm/ is full: it has 0.0 MB free. "},
        {" pwrite " + (counted / "game/Ebh.exe.temp").string(),
         "Ebh.exe.temp could not be written. The disk /dev/shm/ is full: it has 0.0 MB free. "},
        {" pwrite " + (counted / "game/Data/enUS/backup-enUS.RUZ.temp").string(),
         "backup-enUS.RUZ could not be written. The disk /dev/shm/ is full: it has 0.0 MB free. "},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.said);
        long at = 0;
        std::istringstream calls(ReadText(counted / "calls.txt"));
        for (std::string line; at == 0 && std::getline(calls, line);)
            if (line.find(each.call) != std::string::npos)
                at = std::strtol(line.c_str(), nullptr, 10);
        ASSERT_GT(at, 0);
        const fs::path place = Kit("full-" + std::to_string(at), shmRoot);
        const Exit run = Run(place, "run", {"TARNVALE_FAULT_MODE=enospc", "TARNVALE_FAULT_AT=" + std::to_string(at)});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(each.said), std::string::npos) << run.output;
        size_t full = 0;
        for (size_t found = run.output.find(" full"); found != std::string::npos; found = run.output.find(" full", found + 1))
            ++full;
        EXPECT_EQ(full, 1u) << run.output;
        EXPECT_EQ(OldDifferences(place), "");
    }
}

} // namespace
