// Installs cut off at every file-changing call of the real program: ebh-updater patches the kit's
// game under the fault layer (support/FaultLayer.cpp), which kills it, fails the call with a full
// disk, or models a power cut at the chosen call; the game must then be exactly the old or exactly
// the new tree, and one more ordinary start must leave it exactly new with no working name left.
// Journals written by hand show what a start trusts and what it does after a recovery.
#include "ChannelPeer.h"

#include "engine/conflict/CommitJournal.h"
#include "engine/conflict/ConflictManager.h"

#include "support/PtcBuilder.h"
#include "support/TempFolder.h"
#include "system/hash/ByteOrder.h"
#include "system/hash/Checksum.h"
#include "system/hash/Sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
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

// Waits for a started program to end, at most `bound`: one that is still running then is killed, and
// its status is -2.
Exit FinishWithin(pid_t child, const fs::path& output, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    while (child > 0 && (ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (child > 0 && ended == 0) {
        kill(child, SIGKILL);
        Exit killed = Finish(child, output);
        killed.status = -2;
        return killed;
    }
    Exit result;
    result.status = ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = ReadText(output);
    return result;
}

// A run of the kit's game that takes longer than this hangs.
constexpr std::chrono::seconds kRunBound{90};

Exit Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, const fs::path& output)
{
    return Finish(Start(arguments, extra, output), output);
}

// The numbers of the counted calls of a run's report (the fault layer's "N call path" lines) for
// which `matches` holds, in order.
std::vector<long> CallsWhere(const std::string& calls, const std::function<bool(const std::string& line)>& matches)
{
    std::vector<long> found;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);)
        if (matches(line))
            found.push_back(std::strtol(line.c_str(), nullptr, 10));
    return found;
}

// The first of them; 0 when there is none.
long FirstCall(const std::string& calls, const std::function<bool(const std::string& line)>& matches)
{
    const std::vector<long> found = CallsWhere(calls, matches);
    return found.empty() ? 0 : found.front();
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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

// A downloads folder beside a kit's game: the user's letter and photo, and the kit's updater and patch.
fs::path Downloads(const fs::path& place)
{
    const fs::path downloads = place / "downloads";
    fs::create_directories(downloads / "Photos");
    std::ofstream(downloads / "letter.txt", std::ios::binary) << "Dear Ann,\n";
    std::ofstream(downloads / "Photos" / "me.jpg", std::ios::binary) << std::string("\xff\xd8\xff\xe0 a photo", 13);
    fs::copy_file(place / "game" / "ebh-patch.RUZ", downloads / "ebh-patch.RUZ");
    fs::copy_file(place / "game" / "ebh-updater", downloads / "ebh-updater");
    return downloads;
}

// What a host folder holds, by path below it: a folder "/", a link "-> target", a FIFO "<fifo>",
// a file its size and a hash of its bytes; the paths listed in `leftOut` are left out.
std::map<std::string, std::string> HostTree(const fs::path& folder, const std::vector<std::string>& leftOut = {})
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder))
        return tree;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string name = fs::relative(entry->path(), folder).string();
        if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end())
            continue;
        const fs::file_status status = entry->symlink_status();
        tree[name] = fs::is_symlink(status)     ? "-> " + fs::read_symlink(entry->path()).string()
                     : fs::is_directory(status) ? "/"
                     : fs::is_fifo(status)      ? "<fifo>"
                                                : std::to_string(fs::file_size(entry->path())) + " bytes, " +
                                                      std::to_string(std::hash<std::string>()(ReadText(entry->path())));
    }
    return tree;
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
    fs::path Kit(const std::string& name, const fs::path& under = {}, const std::vector<std::string>& kitOptions = {}) const
    {
        const fs::path place = (under.empty() ? root_ : under) / name;
        std::vector<std::string> write = {kKitTool, "write", place.string(), "--keys", keys_};
        write.insert(write.end(), kitOptions.begin(), kitOptions.end());
        const Exit written = Spawn(write, {}, root_ / (name + ".txt"));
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
                   const std::vector<std::string>& options = {}, const std::string& temp = "tmp",
                   const std::string& program = kUpdater) const
    {
        std::vector<std::string> environment = {"TARNVALE_DRIVE_C=" + (place / "drive-c").string(),
                                                "TMPDIR=" + (place / temp).string(), "LANG=C"};
        fs::create_directories(place / temp);
        if (!fault.empty()) {
            environment.push_back(std::string("LD_PRELOAD=") + TARNVALE_FAULT_LAYER);
            environment.push_back("TARNVALE_FAULT_ROOT=" + (place / "game").string());
            environment.insert(environment.end(), fault.begin(), fault.end());
        }
        std::vector<std::string> arguments = launcher_;
        arguments.insert(arguments.end(), {program, "--path=" + (place / "game" / "ebh-updater").string(),
                                           "--skippostlaunch=1"});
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
    // The words before the program on the runs' command lines: what each run is started through (a
    // program that runs it as another user, or under a memory ceiling).
    std::vector<std::string> launcher_;
};

// Another user than the tests' (as root is): "nobody".
constexpr uid_t kOtherUser = 65534;

// A process of kOtherUser's that holds what it can of a lock file, as a user who may only read the
// game folder would try: the file opened for writing, else for reading, and a write lock taken, else
// an advisory lock of the whole file. It holds them until it is destroyed.
class OtherUserHolding {
public:
    explicit OtherUserHolding(const fs::path& lock)
    {
        const std::string path = lock.string();
        const std::string folder = lock.parent_path().string();
        if (pipe(said_) != 0 || pipe(end_) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(said_[0]);
            close(end_[1]);
            char said = 'x';
            if (setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0 &&
                access(folder.c_str(), R_OK | X_OK) == 0) {
                int held = open(path.c_str(), O_RDWR);
                if (held < 0)
                    held = open(path.c_str(), O_RDONLY);
                struct flock whole = {};
                whole.l_type = F_WRLCK;
                bool took = held >= 0 && fcntl(held, F_OFD_SETLK, &whole) == 0;
                if (held >= 0 && !took) {
                    // What a descriptor for reading can hold: read locks of the open file and of the
                    // process, and an advisory lock.
                    whole.l_type = F_RDLCK;
                    took = fcntl(held, F_OFD_SETLK, &whole) == 0;
                    took = fcntl(held, F_SETLK, &whole) == 0 || took;
                    took = flock(held, LOCK_EX | LOCK_NB) == 0 || took;
                }
                said = took ? 'h' : 'n';
            }
            (void)!write(said_[1], &said, 1);
            (void)!read(end_[0], &said, 1);
            _exit(0);
        }
        close(said_[1]);
        close(end_[0]);
        if (child_ < 0 || read(said_[0], &reached_, 1) != 1)
            reached_ = 'x';
    }
    ~OtherUserHolding()
    {
        close(end_[1]);
        close(said_[0]);
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    // Whether the other user could reach the lock's folder at all.
    bool ReachedTheFolder() const { return reached_ != 'x'; }
    // Whether it holds a lock of the file.
    bool Holds() const { return reached_ == 'h'; }

private:
    int said_[2] = {-1, -1};
    int end_[2] = {-1, -1};
    pid_t child_ = -1;
    char reached_ = 'x';
};

// The next start after a kill says what it found on the console, in the message log and in the
// HTML install log; one that completed the install exits 0 without patching anything again.
TEST_F(InterruptedInstall, TheNextStartReportsTheRecoveryAndPatchesOnlyWhatWasUndone)
{
    // The first move of the commit and the first working object made.
    const std::string calls = CountedCalls();
    const long firstMove = FirstCall(calls, IsCommitMove);
    const long firstWorking = FirstCall(calls, [](const std::string& line) {
        return line.find(" mkdir ") != std::string::npos || line.find(" mkdirat ") != std::string::npos;
    });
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
// and on the console, and goes on to install the patch at hand.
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
        // A recovery that deleted or moved something says so to the user, not only in the log.
        EXPECT_NE(run.output.find("MESSAGE: The previous install"), std::string::npos) << run.output;
    }
}

// A patch that also tests the product version of a program it does not change. An install of it cut
// off at its first move is completed by the next start, which ends with exit 0 and installs nothing
// again: the version test of the untouched program tells nothing of the install. A forged journal of
// the same patch whose moves are "made" while the game is old says that its install was not
// complete, and never that it was completed; the patch is then installed.
TEST_F(InterruptedInstall, ARecoveryThatCompletesThisPatchEndsTheRunAndAForgedOneSaysItWasNotComplete)
{
    const std::vector<std::string> kit = {"--unchanged-version-test"};
    const fs::path counted = Kit("count-unchanged", {}, kit);
    ASSERT_EQ(Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()}).status, 0);
    const long firstMove = FirstCall(ReadText(counted / "calls.txt"), IsCommitMove);
    ASSERT_GT(firstMove, 0);
    const std::string completed = "The previous install was interrupted and has been completed.";

    const fs::path cut = Kit("cut-unchanged", {}, kit);
    EXPECT_EQ(Run(cut, "first", {"TARNVALE_FAULT_MODE=kill", "TARNVALE_FAULT_AT=" + std::to_string(firstMove)}).status, -1);
    const Exit next = Run(cut, "next");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("MESSAGE: " + completed), std::string::npos) << next.output;
    EXPECT_NE(next.output.find("nothing else was installed"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("Installing Ebh.exe\n"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("ERROR"), std::string::npos) << next.output;
    EXPECT_EQ(Differences(cut, cut / "expected.txt"), "");
    EXPECT_EQ(WorkingNames(cut / "game"), std::vector<std::string>());

    const fs::path forged = Kit("forged-unchanged", {}, kit);
    const std::string at = ProgramPath(forged / "game") + "\\";
    CommitJournal journal;
    journal.state = JournalState::committing;
    journal.patch = PatchIdentityOf(at + "ebh-patch.RUZ");
    journal.moves = {{kKindFile, JournalMove::kNoSize, at + "Ebh.exe.temp", at + "Ebh.exe"}};
    WriteBytes(forged / "game" / "EbhInstall.journal", EncodeCommitJournal(journal));
    const Exit run = Run(forged, "run");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find(completed), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("MESSAGE: The install journal " + (forged / "game" / "EbhInstall.journal").string() +
                              " names an install of this patch, but the game is not at the patch's target version, so "
                              "that install was not complete. Nothing was changed; the patch is installed now."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadText(forged / "game" / "EmberholtLog.html").find(completed), std::string::npos);
    EXPECT_NE(run.output.find("Installing Ebh.exe\n"), std::string::npos) << run.output;
    EXPECT_EQ(Differences(forged, forged / "expected.txt"), "");
}

// What the commit cannot do once the new files are in place is a WARNING that says what happens next,
// never an ERROR under exit 0: a file held open inside a folder that delete.lst removes (the folder
// stays, and the next start deletes both once the file is closed), and a full disk where the journal
// of the clean-up is written (the replaced files stay, and the next start completes the install).
TEST_F(InterruptedInstall, WhatTheCommitCannotDeleteOrRecordIsAWarningUnderExit0)
{
    const std::string calls = CountedCalls();
    const long firstMove = FirstCall(calls, IsCommitMove);
    const std::vector<long> journalWrites = CallsWhere(calls, [](const std::string& line) {
        return line.find(" write ") != std::string::npos && EndsWith(line, "/EbhInstall.journal.temp");
    });
    const auto cleanUpWrite = std::find_if(journalWrites.begin(), journalWrites.end(), [&](long at) { return at > firstMove; });
    ASSERT_GT(firstMove, 0);
    ASSERT_NE(cleanUpWrite, journalWrites.end()) << calls;

    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "a held file in a deleted folder" : "a full disk at the clean-up journal");
        const fs::path place = Kit(held ? "held-in-folder" : "full-at-clean-up");
        const fs::path game = place / "game";
        int holder = -1;
        if (held) {
            holder = open((game / "OldTools.app" / "tool.txt").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        const Exit first = held ? Run(place, "first")
                                : Run(place, "first", {"TARNVALE_FAULT_MODE=enospc", "TARNVALE_FAULT_AT=" + std::to_string(*cleanUpWrite)});
        EXPECT_EQ(first.status, 0) << first.output;
        EXPECT_NE(first.output.find("The update was installed, with warnings."), std::string::npos) << first.output;
        EXPECT_EQ(first.output.find("ERROR"), std::string::npos) << first.output;
        EXPECT_NE(first.output.find(held ? "WARNING: The folder " + (game / "OldTools.app").string() +
                                               " could not be deleted. A file in it is in use by another program, such "
                                               "as the game still running; once that program is closed, the next start "
                                               "deletes it."
                                         : "WARNING: " + (game / "EbhInstall.journal").string() + " could not be written."),
                  std::string::npos)
            << first.output;
        EXPECT_TRUE(held || first.output.find("The replaced files stay until the next start completes the install.") !=
                                std::string::npos)
            << first.output;
        if (holder >= 0)
            close(holder);
        const Exit next = Run(place, "next");
        EXPECT_EQ(next.output.find("ERROR: The folder"), std::string::npos) << next.output;
        EXPECT_TRUE(held || next.status == 0) << next.output;
        EXPECT_EQ(Differences(place, place / "expected.txt"), "");
        EXPECT_EQ(WorkingNames(game), std::vector<std::string>());
    }
}

// A working archive's last write, made behind on a worker, and the cut of its file to its length at
// its close, each refused once by the disk (the call after it passes): the archive's close fails, so
// the commit never runs and the game stays as it was; the next start installs the patch.
TEST_F(InterruptedInstall, AWorkingArchivesFailedWriteBehindOrCutFailsTheCommit)
{
    const std::string calls = CountedCalls();
    const auto onArchive = [&](const std::string& call) {
        return CallsWhere(calls, [&](const std::string& line) {
            return line.find(" " + call + " ") != std::string::npos && EndsWith(line, "/Data/patch-2.RUZ.temp");
        });
    };
    const std::vector<long> writes = onArchive("pwrite");
    const std::vector<long> cuts = onArchive("ftruncate");
    ASSERT_FALSE(writes.empty()) << calls;
    ASSERT_FALSE(cuts.empty()) << calls;
    const struct {
        const char* name;
        long at;
    } points[] = {{"write-behind", writes.back()}, {"cut", cuts.back()}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        const fs::path place = Kit(point.name);
        const Exit first = Run(place, "first", {"TARNVALE_FAULT_MODE=enospc", "TARNVALE_FAULT_AT=" + std::to_string(point.at)});
        EXPECT_EQ(first.status, 1) << first.output;
        EXPECT_EQ(first.output.find("The update was installed"), std::string::npos) << first.output;
        EXPECT_NE(first.output.find("patch-2.RUZ could not be written."), std::string::npos) << first.output;
        EXPECT_EQ(OldDifferences(place), "");
        const Exit next = Run(place, "next");
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_EQ(Differences(place, place / "expected.txt"), "");
    }
}

// The game still running at the next patch. The first patch could not delete the old Ebh.exe that the
// running game held once it was moved aside; at the next patch the game still holds it. That patch
// installs all the same: it names the file in use and says that closing the game lets the next start
// delete it, as the first did, and carries the file on in its own journal. With the game closed, the
// next start deletes it and the game is exactly new.
TEST_F(InterruptedInstall, TheGameStillRunningAtTheNextPatchNamesItsOldFileAndThePatchInstalls)
{
    const std::string calls = CountedCalls();
    const std::string executable = (root_ / "count" / "game" / "Ebh.exe").string();
    const long moveAside = FirstCall(calls, [&](const std::string& line) {
        return line.find(" rename") != std::string::npos && EndsWith(line, executable);
    });
    ASSERT_GT(moveAside, 0) << calls;
    const fs::path place = Kit("held");
    const fs::path game = place / "game";
    const std::string inUse = "WARNING: The old file " + (game / "Ebh.exe.Trash").string() +
                              " is in use by another program, such as the game still running; once that program is "
                              "closed, the next start deletes it.";
    const Exit first = Run(place, "first", {"TARNVALE_FAULT_MODE=hold", "TARNVALE_FAULT_AT=" + std::to_string(moveAside)});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(inUse), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("ERROR"), std::string::npos) << first.output;
    ASSERT_TRUE(fs::exists(game / "EbhInstall.journal"));

    // The next patch finds the game as old as the first did (the kit's old tree once more), with the
    // first patch's leftover and its journal, and the game holding the leftover.
    const std::set<std::string> leftover = {"Ebh.exe.Trash", "EbhInstall.journal", "EmberholtLog.html"};
    for (const auto& entry : fs::directory_iterator(game))
        if (leftover.count(entry.path().filename().string()) == 0)
            fs::remove_all(entry.path());
    const fs::path old = Kit("old");
    fs::copy(old / "game", game, fs::copy_options::recursive | fs::copy_options::skip_existing);
    const int holder = open((game / "Ebh.exe.Trash").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    const Exit next = Run(place, "next");
    close(holder);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("Installing Ebh.exe\n"), std::string::npos) << next.output;
    const std::string stillThere =
        "The previous install had been completed; old files it could not delete then are still there.";
    EXPECT_NE(next.output.find("MESSAGE: " + stillThere), std::string::npos) << next.output;
    EXPECT_NE(next.output.find(inUse), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("ERROR"), std::string::npos) << next.output;
    std::ofstream(place / "held.txt", std::ios::binary)
        << ReadText(place / "expected.txt") << "P Ebh.exe.Trash\nP EbhInstall.journal\n";
    EXPECT_EQ(Differences(place, place / "held.txt"), "");
    // Its install log says "deleted" of nothing that is still there.
    const std::string log = ReadText(game / "EmberholtLog.html");
    EXPECT_NE(log.find(stillThere), std::string::npos);
    EXPECT_EQ(log.find("are deleted now"), std::string::npos);
    EXPECT_EQ(log.find("Deleted the file " + ProgramPath(game / "Ebh.exe.Trash")), std::string::npos) << log;

    // The game closed, the next start deletes the leftover and stops at the version test.
    const Exit closed = Run(place, "closed");
    EXPECT_EQ(closed.status, 1) << closed.output;
    EXPECT_NE(closed.output.find("the game is patched already."), std::string::npos) << closed.output;
    EXPECT_EQ(Differences(place, place / "expected.txt"), "");
    EXPECT_EQ(WorkingNames(game), std::vector<std::string>());
    EXPECT_NE(ReadText(game / "EmberholtLog.html").find("are deleted now"), std::string::npos);
}

// A trial run whose undo cannot delete one of the things it made, at each of its deletions in turn,
// does not say that it changed nothing: it names what it left and exits 1, and its journal keeps
// the rest for the next start, which leaves the game exactly as it was. The game lock's file goes
// at the program's end, after the outcome, and one left behind stops nobody: its deletion is not one
// of the undo's.
TEST_F(InterruptedInstall, ATrialRunWhoseUndoFailsSaysWhatItLeftAndTheNextStartUndoesIt)
{
    const fs::path counted = Kit("trial-count");
    const Exit count = Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()}, {"--nondestructive=1"});
    ASSERT_EQ(count.status, 0) << count.output;
    const std::string calls = ReadText(counted / "calls.txt");
    const std::vector<long> deletions = CallsWhere(calls, [](const std::string& line) {
        return (line.find(" unlink") != std::string::npos || line.find(" rmdir ") != std::string::npos) &&
               !EndsWith(line, "/EbhInstall.lock");
    });
    ASSERT_GT(deletions.size(), 5u) << calls;
    for (const long at : deletions) {
        SCOPED_TRACE("the deletion at call " + std::to_string(at));
        const fs::path place = Kit("trial-" + std::to_string(at));
        const Exit trial = Run(place, "trial", {"TARNVALE_FAULT_MODE=enospc", "TARNVALE_FAULT_AT=" + std::to_string(at)},
                               {"--nondestructive=1"});
        EXPECT_EQ(trial.status, 1) << trial.output;
        EXPECT_EQ(trial.output.find("changed nothing"), std::string::npos) << trial.output;
        EXPECT_NE(trial.output.find("ERROR: The update would be installed, but this trial run could not undo all it "
                                    "did: what it left stays in the game until the next start deletes it."),
                  std::string::npos)
            << trial.output;
        EXPECT_NE(trial.output.find("WARNING: "), std::string::npos) << trial.output;
        EXPECT_NE(trial.output.find("ebh-updater: the trial run failed."), std::string::npos) << trial.output;
        EXPECT_NE(OldDifferences(place), "");

        const Exit next = Run(place, "next", {}, {"--nondestructive=1"});
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_NE(next.output.find("MESSAGE: The update would be installed: this trial run changed nothing."),
                  std::string::npos)
            << next.output;
        EXPECT_EQ(OldDifferences(place), "");
        if (!HasFailure())
            fs::remove_all(place);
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

// What a journal or a patch may make a start do beyond its game: a journal planted beside the
// updater in a folder that is no game (a downloads folder) never makes that folder the game; the
// game lock's file is no patch's to delete and no journal's; a journal that says this very patch was
// completed ends the run only when the game is now at the patch's target. The user's files stay byte
// for byte, and each run ends in time.
TEST_F(InterruptedInstall, APlantedJournalOrAReservedNameTouchesNothingOfTheUsers)
{
    const auto ruz = [](const std::string& arguments) {
        return std::system((TARNVALE_BINARY_DIR "/tools/ruz/ruz " + arguments + " >/dev/null").c_str()) == 0;
    };
    enum class Game { old, patched };
    // The program's place: the game folder, the downloads folder, or the game folder for a copy of the
    // program that lies elsewhere.
    enum class Start { game, downloads, copiedProgram };
    struct Row {
        const char* name;
        // Sets the case up in the kit's place; false when it could not.
        std::function<bool(const fs::path& place, const fs::path& downloads)> plant;
        Start start;
        int status;
        std::string says; // in the run's output
        Game game;
    };
    const auto journal = [](const fs::path& folder, CommitJournal written) {
        WriteBytes(folder / "EbhInstall.journal", EncodeCommitJournal(written));
        return true;
    };
    const auto thisPatch = [](const fs::path& place) {
        return PatchIdentityOf(ProgramPath(place / "game" / "ebh-patch.RUZ"));
    };
    const Row rows[] = {
        {"downloads: a cleaning-up journal naming its Ebh.exe",
         [&](const fs::path& place, const fs::path& downloads) {
             const std::string at = ProgramPath(downloads) + "\\";
             std::ofstream(downloads / "Ebh.exe.temp", std::ios::binary) << "planted";
             CommitJournal planted;
             planted.state = JournalState::cleaningUp;
             planted.patch = thisPatch(place);
             planted.moves = {{kKindFile, JournalMove::kNoSize, at + "Ebh.exe.temp", at + "Ebh.exe"}};
             planted.removals = {{kKindFile, at + "letter.txt"}, {kKindFile, at + "Photos\\me.jpg"},
                                 {kKindFolder, at + "Photos"}};
             return journal(downloads, planted);
         },
         Start::downloads, 1, "ERROR: No game was found in the folder ", Game::old},
        {"downloads: a committing journal moving a user's file to Ebh.exe",
         [&](const fs::path& place, const fs::path& downloads) {
             const std::string at = ProgramPath(downloads) + "\\";
             CommitJournal planted;
             planted.state = JournalState::committing;
             planted.patch = thisPatch(place);
             planted.moves = {{kKindFile, JournalMove::kNoSize, at + "Photos\\me.jpg", at + "Ebh.exe"}};
             planted.removals = {{kKindFile, at + "letter.txt"}};
             return journal(downloads, planted);
         },
         Start::downloads, 1, "ERROR: No game was found in the folder ", Game::old},
        {"downloads with game data: a journal whose Ebh.exe moves have no other end there",
         [&](const fs::path& place, const fs::path& downloads) {
             const std::string at = ProgramPath(downloads) + "\\";
             fs::create_directories(downloads / "Data");
             fs::copy_file(place / "game" / "Data" / "common.RUZ", downloads / "Data" / "common.RUZ");
             CommitJournal planted;
             planted.state = JournalState::committing;
             planted.patch = thisPatch(place);
             planted.moves = {{kKindFile, JournalMove::kNoSize, at + "Ebh.exe", at + "Ebh.exe.Trash"},
                              {kKindFile, JournalMove::kNoSize, at + "Ebh.exe.temp", at + "Ebh.exe"}};
             planted.working = {{kKindFolder, at + "Photos"}, {kKindFile, at + "Photos\\me.jpg"},
                                {kKindFile, at + "letter.txt"}};
             return journal(downloads, planted);
         },
         Start::downloads, 1, "ERROR: No game was found in the folder ", Game::old},
        {"a journal deleting the game lock's file",
         [&](const fs::path& place, const fs::path&) {
             return journal(place / "game", Deleting(ProgramPath(place / "game" / "EbhInstall.lock")));
         },
         Start::game, 0, "Installing Ebh.exe\n", Game::patched},
        {"a patch whose delete.lst names the game lock's file",
         [&](const fs::path& place, const fs::path&) {
             const fs::path edit = place / "edit", patch = place / "game" / "ebh-patch.RUZ";
             if (!ruz("extract '" + patch.string() + "' delete.lst -o '" + edit.string() + "'"))
                 return false;
             std::ofstream(edit / "delete.lst", std::ios::binary | std::ios::app) << "EbhInstall.lock\r\n";
             // The old tree is the game with this patch archive.
             return ruz("add -r '" + patch.string() + "' '" + (edit / "delete.lst").string() + "'") &&
                    ruz("sign '" + patch.string() + "' -k '" + keys_ + "' -t Tvtests") &&
                    std::system(("'" + std::string(kKitTool) + "' list '" + (place / "game").string() + "' > '" +
                                 (place / "before.txt").string() + "'")
                                    .c_str()) == 0;
         },
         Start::game, 1, "ERROR: The name `EbhInstall.lock` on line 4 of delete.lst", Game::old},
        // The program reads an install script that lies beside it in place of the one it writes.
        {"an install script beside the program deleting the game lock's file",
         [&](const fs::path& place, const fs::path&) {
             fs::create_directories(place / "program");
             std::ofstream(place / "program" / "InstallerFileList.xml", std::ios::binary)
                 << "<install>\r\n  <target location=\"user\">\r\n    <delete path=\"EbhInstall.lock\" />\r\n"
                    "  </target>\r\n</install>\r\n";
             return fs::copy_file(kUpdater, place / "program" / "ebh-updater");
         },
         Start::copiedProgram, 0, "The update was installed.\n", Game::old},
        {"a forged completed journal of this patch",
         [&](const fs::path& place, const fs::path&) {
             const std::string at = ProgramPath(place / "game") + "\\";
             CommitJournal forged;
             forged.state = JournalState::committing;
             forged.patch = thisPatch(place);
             forged.moves = {{kKindFile, JournalMove::kNoSize, at + "Ebh.exe.temp", at + "Ebh.exe"}};
             return journal(place / "game", forged);
         },
         Start::game, 0, "Installing Ebh.exe\n", Game::patched},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path place = Kit("planted-" + std::to_string(index++));
        const fs::path downloads = Downloads(place);
        ASSERT_TRUE(row.plant(place, downloads));
        const std::map<std::string, std::string> before = HostTree(downloads);

        std::vector<std::string> options;
        if (row.start == Start::downloads)
            options = {"--path=" + (downloads / "ebh-updater").string()};
        const std::string program =
            row.start == Start::copiedProgram ? (place / "program" / "ebh-updater").string() : kUpdater;
        const fs::path calls = place / "calls.txt";
        const Exit run = FinishWithin(StartRun(place, "run", {"TARNVALE_FAULT_REPORT=" + calls.string()}, options, "tmp", program),
                                      place / "run.txt", kRunBound);
        EXPECT_EQ(HostTree(downloads), before);
        // The game lock's file goes once at the most, at the run's end: neither a recovery nor a
        // removal of old content deletes it while the run holds it.
        const std::vector<long> lockDeletions = CallsWhere(ReadText(calls), [](const std::string& line) {
            return line.find(" unlink") != std::string::npos && EndsWith(line, "/EbhInstall.lock");
        });
        EXPECT_LE(lockDeletions.size(), 1u) << ReadText(calls);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(row.game == Game::old ? OldDifferences(place) : Differences(place, place / "expected.txt"), "");
        // The next start finds the game lock and the journal's place as a start leaves them.
        const Exit next = FinishWithin(StartRun(place, "next"), place / "next.txt", kRunBound);
        EXPECT_GE(next.status, 0) << next.output;
        EXPECT_EQ(next.output.find("EbhInstall.journal"), std::string::npos) << next.output;
    }
}

// Journals and files that the file layer would find elsewhere than where their names say, or could
// not read without waiting: a removal spelled through a folder beside the game that differs from it
// only in letter case, and a FIFO in place of the journal, the patch archive or a game file the run
// reads. Each is refused, naming it, within a bounded time, with exit 1; nothing in the game (but its
// install log) or beside it is touched.
TEST_F(InterruptedInstall, WhatIsNotPlainlyAFileOfTheGameIsRefusedByNameAndNothingIsTouched)
{
    const struct {
        const char* name;
        const char* said;
    } rows[] = {
        {"a removal in a case twin of the game folder", "EbhInstall.journal is damaged or incomplete"},
        {"a FIFO journal", "EbhInstall.journal is a FIFO, not a file: it is not opened."},
        {"a FIFO patch archive", "There is no patch file to apply in the folder "},
        {"a FIFO game file whose version is read", "Ebh.exe is a FIFO, not a file: it is not opened."},
    };
    for (size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(rows[index].name);
        const fs::path place = Kit("refused-" + std::to_string(index));
        const fs::path game = place / "game", twin = place / "GAME";
        fs::create_directories(twin);
        std::ofstream(twin / "victim.txt", std::ios::binary) << "the player's own file\n";
        switch (index) {
        case 0:
            WriteBytes(game / "EbhInstall.journal", EncodeCommitJournal(Deleting(ProgramPath(twin / "victim.txt"))));
            break;
        case 1: ASSERT_EQ(mkfifo((game / "EbhInstall.journal").c_str(), 0644), 0); break;
        case 2:
            fs::remove(game / "ebh-patch.RUZ");
            ASSERT_EQ(mkfifo((game / "ebh-patch.RUZ").c_str(), 0644), 0);
            break;
        case 3:
            fs::remove(game / "Ebh.exe");
            ASSERT_EQ(mkfifo((game / "Ebh.exe").c_str(), 0644), 0);
            break;
        }
        // The run's own install log may tell of the refusal.
        const auto gameBefore = HostTree(game, {"EmberholtLog.html"}), twinBefore = HostTree(twin);
        const Exit run = FinishWithin(StartRun(place, "run"), place / "run.txt", std::chrono::seconds(60));
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(rows[index].said), std::string::npos) << run.output;
        if (index == 2) {
            EXPECT_NE(run.output.find("ebh-patch.RUZ is a FIFO, not a file: it is not opened."), std::string::npos)
                << run.output;
        }
        EXPECT_EQ(HostTree(game, {"EmberholtLog.html"}), gameBefore);
        EXPECT_EQ(HostTree(twin), twinBefore);
    }
}

// A folder of the game replaced by a link to a folder outside it after the journal's paths were
// checked, at the recovery's own act in it or at the act before (the fault layer swaps it at the
// chosen call): the recovery reaches nothing outside the game.
TEST_F(InterruptedInstall, AFolderSwappedForALinkAfterTheCheckLeadsTheRecoveryNowhereOutside)
{
    const struct {
        const char* name;
        const char* swapAt; // the swap comes with the first counted call on a path ending so
        bool move;
    } rows[] = {
        {"at the deletion in the folder", "Data/victim.txt", false},
        {"at the deletion before", "old.Trash", false},
        {"at a move in the folder", "Data/victim.txt", true},
    };
    for (size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(rows[index].name);
        const auto prepare = [&](const std::string& name) {
            const fs::path place = Kit(name);
            const std::string game = ProgramPath(place / "game");
            fs::create_directories(place / "outside");
            for (const fs::path& folder : {place / "game" / "Data", place / "outside"})
                std::ofstream(folder / "victim.txt", std::ios::binary) << "the player's own file\n";
            std::ofstream(place / "game" / "old.Trash", std::ios::binary) << "old content";
            CommitJournal journal = Deleting(game + "\\old.Trash");
            if (rows[index].move) {
                journal.state = JournalState::committing;
                journal.moves = {{kKindFile, JournalMove::kNoSize, game + "\\Data\\victim.txt", game + "\\Data\\moved.txt"}};
            } else {
                journal.removals.push_back({kKindFile, game + "\\Data\\victim.txt"});
            }
            WriteBytes(place / "game" / "EbhInstall.journal", EncodeCommitJournal(journal));
            return place;
        };
        // Where the swap comes: the calls of the same recovery, undisturbed.
        const fs::path counted = prepare("swap-count-" + std::to_string(index));
        Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()});
        long at = 0;
        std::istringstream calls(ReadText(counted / "calls.txt"));
        const std::string ending = (counted / "game" / rows[index].swapAt).string();
        for (std::string line; at == 0 && std::getline(calls, line);)
            if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
                at = std::strtol(line.c_str(), nullptr, 10);
        ASSERT_GT(at, 0) << ReadText(counted / "calls.txt");

        const fs::path place = prepare("swap-" + std::to_string(index));
        const auto outsideBefore = HostTree(place / "outside");
        const Exit run = FinishWithin(StartRun(place, "run",
                                               {"TARNVALE_FAULT_MODE=swap", "TARNVALE_FAULT_AT=" + std::to_string(at),
                                                "TARNVALE_FAULT_SWAP=" + (place / "game" / "Data").string(),
                                                "TARNVALE_FAULT_SWAP_LINK=" + (place / "outside").string()}),
                                      place / "run.txt", std::chrono::seconds(120));
        EXPECT_NE(run.status, -2) << run.output;
        EXPECT_TRUE(fs::is_symlink(place / "game" / "Data")) << "the swap was not made";
        EXPECT_EQ(HostTree(place / "outside"), outsideBefore) << run.output;
    }
}

// Links in the game: the install's deletions, new folders, reads and moves follow a link only where
// it leads is as trusted as the link. Another user's link (`Old` and `Cache` leading to a folder
// outside, `Uninstall.xml` to a private file outside, `Tools` to a folder whose file the patch would
// read and replace) is not followed; nor is a link of the game's owner, the run being root's, to a
// folder or a 0600 file of root's, or to a folder of the owner's that lies in a folder everyone may
// write (where anyone could put another in its place) or that a third user's link leads to. The run
// ends naming the link; what lies outside
// stays as it was, nothing is made there and none of its text enters the game. A link that the game's
// owner or the user who runs the install made for a folder moved to another place, owned by that
// owner, is followed, and the install changes the moved folder.
TEST_F(InterruptedInstall, ALinkInTheGameIsFollowedOnlyWhereWhatItLeadsToIsAsTrustedAsTheLink)
{
    const std::string secret = "<uninstall>\r\n<uninstall_file path=\"C:\\secret\\diary.txt\" />\r\n</uninstall>\r\n";
    // Who owns the link: a third user, the running user, or the game's owner (the game being theirs).
    enum class Owner { otherUser, runningUser, gameOwner };
    // Where it leads: a copy of what the game held (or a private file), belonging to the running
    // user; the moved folder, the link's owner's; the link's owner's copy in a folder everyone may write,
    // or reached through a third user's link.
    enum class Target { runningUsers, moved, throughSharedFolder, throughAnotherUsersLink };
    const struct {
        const char* name;
        const char* link; // in the game
        Owner owner;
        Target target;
    } rows[] = {
        {"Old, another user's", "Old", Owner::otherUser, Target::runningUsers},
        {"Cache, another user's", "Cache", Owner::otherUser, Target::runningUsers},
        {"Uninstall.xml, another user's", "Uninstall.xml", Owner::otherUser, Target::runningUsers},
        {"Tools, another user's", "Tools", Owner::otherUser, Target::runningUsers},
        {"Old, the game owner's, to root's folder", "Old", Owner::gameOwner, Target::runningUsers},
        {"Cache, the game owner's, to root's folder", "Cache", Owner::gameOwner, Target::runningUsers},
        {"Uninstall.xml, the game owner's, to root's private file", "Uninstall.xml", Owner::gameOwner, Target::runningUsers},
        {"Old, the game owner's, through a folder everyone may write", "Old", Owner::gameOwner, Target::throughSharedFolder},
        {"Uninstall.xml, the game owner's, through a folder everyone may write", "Uninstall.xml", Owner::gameOwner,
         Target::throughSharedFolder},
        {"Old, the game owner's, through a third user's link", "Old", Owner::gameOwner, Target::throughAnotherUsersLink},
        {"Old, the running user's, to the moved folder", "Old", Owner::runningUser, Target::moved},
        {"Old, the game owner's, to the moved folder", "Old", Owner::gameOwner, Target::moved},
    };
    for (size_t index = 0; index < std::size(rows); ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.name);
        if (geteuid() != 0) {
            std::cout << "skipped: " << row.name << ": only root can give a link to another user\n";
            continue;
        }
        const fs::path place = Kit("links-" + std::to_string(index));
        const fs::path game = place / "game", outside = place / "outside";
        fs::create_directories(outside);
        const fs::path link = game / row.link;
        const bool file = std::string(row.link) == "Uninstall.xml";
        // Where the link leads, owned by `owner`: for a folder what the game's folder held.
        const auto makeTarget = [&](const fs::path& target, uid_t owner) {
            if (file) {
                std::ofstream(target, std::ios::binary) << secret;
                fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
            } else if (row.target == Target::moved) {
                fs::rename(link, target); // as a player moves a folder to another disk
            } else {
                fs::create_directories(target);
                if (fs::exists(link))
                    fs::copy(link, target, fs::copy_options::recursive);
                std::ofstream(target / "obsolete.txt", std::ios::binary) << "a file outside the game\n";
            }
            if (fs::is_directory(target)) {
                for (const auto& entry : fs::recursive_directory_iterator(target))
                    ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0);
            }
            ASSERT_EQ(lchown(target.c_str(), owner, owner), 0);
        };
        const uid_t linkOwner = row.owner == Owner::runningUser ? geteuid() : kOtherUser;
        fs::path target = outside / row.link;
        if (row.target == Target::throughSharedFolder) {
            fs::create_directories(outside / "shared");
            fs::permissions(outside / "shared", fs::perms::all);
            target = outside / "shared" / row.link;
        }
        makeTarget(target, row.target == Target::runningUsers ? geteuid() : linkOwner);
        if (row.target == Target::throughAnotherUsersLink) {
            fs::create_directory_symlink(target, outside / "hop");
            ASSERT_EQ(lchown((outside / "hop").c_str(), kOtherUser - 1, kOtherUser - 1), 0);
            target = outside / "hop";
        }
        fs::remove_all(link);
        if (file)
            fs::create_symlink(target, link);
        else
            fs::create_directory_symlink(target, link);
        if (row.owner == Owner::gameOwner) {
            for (const auto& entry : fs::recursive_directory_iterator(game))
                ASSERT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
            ASSERT_EQ(chown(game.c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(lchown(link.c_str(), linkOwner, linkOwner), 0);
        const auto outsideBefore = HostTree(outside);
        const Exit run = FinishWithin(StartRun(place, "run"), place / "run.txt", kRunBound);
        EXPECT_TRUE(fs::is_symlink(link));
        if (row.target == Target::moved) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("The update was installed.\n"), std::string::npos) << run.output;
            EXPECT_FALSE(fs::exists(outside / "Old" / "obsolete.txt")) << run.output;
            EXPECT_EQ(Differences(place, place / "expected.txt"), "");
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("The entry " + link.string() + " is a link of the user " +
                                  (row.owner == Owner::runningUser ? "root" : "nobody") +
                                  " that this run does not follow; removing it, or running the update as "),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("exists already"), std::string::npos) << run.output;
        EXPECT_EQ(HostTree(outside), outsideBefore) << run.output;
        for (const auto& [name, entry] : HostTree(game))
            if (entry != "/" && entry.rfind("-> ", 0) != 0) {
                EXPECT_EQ(ReadText(game / name).find("secret"), std::string::npos) << name;
            }
    }
}

// The uninstall data file that the install reads and merges into the game's new one is read only when
// it belongs to the game folder's owner or the running user: another user's counts as missing, with a
// warning that names it, and stays as it was; none of its text enters a file of the install's.
TEST_F(InterruptedInstall, AnotherUsersUninstallFileIsNotReadIntoTheGame)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make files of another user";
    const fs::path place = Kit("uninstall-others");
    const fs::path uninstall = place / "game" / "Uninstall.xml";
    const std::string planted = "<uninstall>\r\n<uninstall_file path=\"C:\\planted\\by-another-user.txt\" />\r\n</uninstall>\r\n";
    std::ofstream(uninstall, std::ios::binary | std::ios::trunc) << planted;
    ASSERT_EQ(lchown(uninstall.c_str(), kOtherUser, kOtherUser), 0);
    const Exit run = FinishWithin(StartRun(place, "run"), place / "run.txt", kRunBound);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("The file " + uninstall.string() + " is not read: it belongs to nobody"), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadText(uninstall), planted);
    for (const auto& [name, entry] : HostTree(place / "game"))
        if (entry != "/" && name != "Uninstall.xml") {
            EXPECT_EQ(ReadText(place / "game" / name).find("by-another-user"), std::string::npos) << name;
        }
}

// A byte of a working archive changed on the disk after it was written, just before the flush that
// reads the archive's blocks back (as a disk could give back other bytes than it was given), is
// found by that read-back: the install names the archive that could not be verified, exits 1 and
// leaves the game as it was.
TEST_F(InterruptedInstall, AnArchiveChangedOnTheDiskBeforeItsReadBackFailsTheInstall)
{
    const long firstFlush = FirstCall(CountedCalls(), [](const std::string& line) {
        return line.find(" fsync ") != std::string::npos && EndsWith(line, ".RUZ.temp");
    });
    ASSERT_GT(firstFlush, 0);
    const fs::path place = Kit("flipped");
    const Exit run = Run(place, "run", {"TARNVALE_FAULT_MODE=flip", "TARNVALE_FAULT_AT=" + std::to_string(firstFlush)});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("could not be verified on the disk"), std::string::npos) << run.output;
    EXPECT_EQ(OldDifferences(place), "") << run.output;
}

// Another program that may write the patch file changes it in place while the program runs: a list
// the script is made from changed after start-up's strong check, a member rewritten after the check
// with its sector checksum made to match, the file cut after the check. Whatever was read, and
// whenever, is what the check read: the game ends exactly old or exactly new, never as the changed
// bytes say.
TEST_F(InterruptedInstall, ThePatchFileChangedWhileTheProgramRunsDecidesNothing)
{
    const std::string calls = CountedCalls();
    // After start-up's check and before the script is made (start-up's first look at the game's lock,
    // whether an install cut off there waits); after the check and before the patch notes are read
    // (the opening of their working file, on the thread that then reads them and writes it).
    const long beforeScript = FirstCall(calls, [](const std::string& line) { return EndsWith(line, "/EbhInstall.lock"); });
    const long notesWritten = FirstCall(calls, [](const std::string& line) {
        return line.find(" pwrite ") != std::string::npos && EndsWith(line, "/Patch.html.temp");
    });
    long afterCheck = 0;
    for (const long call : CallsWhere(calls, [](const std::string& line) {
             return (line.find(" open ") != std::string::npos || line.find(" openat ") != std::string::npos) &&
                    EndsWith(line, "/Patch.html.temp");
         }))
        if (call < notesWritten)
            afterCheck = call;
    ASSERT_GT(beforeScript, 0) << calls;
    ASSERT_GT(afterCheck, beforeScript) << calls;
    const struct {
        const char* name;
        long at;        // where it is rewritten
        const char* to; // with what: "lists" (delete.lst rewritten), "html" (Patch.html rewritten) or "cut"
    } rows[] = {
        {"delete.lst changed after the check, before the script is made", beforeScript, "lists"},
        {"a member rewritten after the check", afterCheck, "html"},
        {"the file cut after the check", afterCheck, "cut"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path place = Kit(std::string("changed-") + row.to);
        const fs::path archive = place / "game" / "ebh-patch.RUZ";
        const fs::path original = place / "signed.RUZ";
        fs::copy_file(archive, original);
        const auto rewrite = [&](const char* member, const std::string& text, const fs::path& out) {
            const std::string command = "python3 " TARNVALE_SOURCE_DIR "/tests/tools/rewrite_member.py '" +
                                        original.string() + "' '" + member + "' '" + text + "' '" + out.string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        };
        // Of the same length as the list, so that nothing else moves.
        rewrite("delete.lst", "Readme.txt\r\nLauncher.exe\r\nUninstall.exe\r\n", place / "lists.RUZ");
        rewrite("Patch.html", "<html><body>Run the attached tool.</body></html>", place / "html.RUZ");
        const std::string bytes = ReadText(original);
        std::ofstream(place / "cut.RUZ", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        const fs::path to = place / (std::string(row.to) + ".RUZ");

        const Exit run = FinishWithin(StartRun(place, "run",
                                               {"TARNVALE_FAULT_MODE=rewrite", "TARNVALE_FAULT_REWRITE=" + archive.string(),
                                                "TARNVALE_FAULT_REWRITE_STEPS=" + std::to_string(row.at) + ":" + to.string()}),
                                      place / "run.txt", kRunBound);
        EXPECT_NE(run.status, -2) << run.output;
        EXPECT_EQ(ReadText(archive), ReadText(to)) << "the rewrite was not made";
        // The game's trees name the signed patch file.
        fs::copy_file(original, archive, fs::copy_options::overwrite_existing);
        const std::string old = OldDifferences(place);
        if (!old.empty()) {
            EXPECT_EQ(Differences(place, place / "expected.txt"), "") << old << run.output;
        }
        if (std::string(row.to) != "cut") {
            EXPECT_NE(run.output.find("ebh-patch.RUZ is damaged."), std::string::npos) << run.output;
            EXPECT_EQ(run.status, 1) << run.output;
        }
        // A read the changed file refused says so as the damage it is, once: not as an error of the
        // read ("Error 0 reading Patch.html") before it.
        const size_t damaged = run.output.find("ebh-patch.RUZ is damaged.");
        EXPECT_TRUE(damaged == std::string::npos || run.output.find("ebh-patch.RUZ is damaged.", damaged + 1) == std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find(" reading Patch.html"), std::string::npos) << run.output;
    }
}

// A member that another program changes after the strong check, in windows of the patch file that only
// an optional step reads (a large patch of a file that optional.lst lists, changed in its middle just
// before that step): no other read meets it, and the step that found it is not passed over as an
// optional step's failure is; were it passed over, the check before the commit would still refuse.
// The run commits nothing, says the patch file is damaged, and the game stays as it was.
TEST_F(InterruptedInstall, AMemberChangedWhereOnlyAnOptionalStepReadsItCommitsNothing)
{
    const std::string ruz = TARNVALE_BINARY_DIR "/tools/ruz/ruz";
    // Some 330 KiB, stored as they are, so that the windows around their middle hold nothing else.
    std::string target;
    for (int line = 0; line < 30000; ++line)
        target += (line == 15000 ? std::string("MIDDLE-OF-THE-PATCH-0") : "line " + std::to_string(line)) + "\r\n";
    const std::string patch = TarnvaleTest::PtcBuilder::Stored(target).Build();
    // A kit game whose patch makes Tools\helper.dll optional and patches it with the large patch, signed
    // again; the kit's own patch file is kept beside it, for the trees that name it.
    const auto withLargeOptionalPatch = [&](const std::string& name) {
        const fs::path place = Kit(name);
        const fs::path archive = place / "game" / "ebh-patch.RUZ";
        fs::copy_file(archive, place / "kit.RUZ");
        fs::create_directories(place / "edit");
        std::ofstream(place / "edit" / "helper.ptc", std::ios::binary) << patch;
        std::ofstream(place / "edit" / "optional.lst", std::ios::binary) << "Tools\\helper.dll\r\n";
        const std::string add = ruz + " add -r -c none '" + archive.string() + "' '" + (place / "edit").string() +
                                "' >/dev/null && " + ruz + " sign '" + archive.string() + "' -k '" + keys_ +
                                "' -t Tvtests >/dev/null";
        EXPECT_EQ(std::system(add.c_str()), 0) << add;
        return place;
    };
    const fs::path counted = withLargeOptionalPatch("optional-count");
    const Exit count = Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()});
    ASSERT_EQ(count.status, 0) << count.output;
    ASSERT_EQ(count.output.find("WARNING"), std::string::npos) << count.output;
    const std::string calls = ReadText(counted / "calls.txt");
    // The opening of the file's working copy by the step that reads the patch and writes the copy.
    const std::vector<long> opens = CallsWhere(calls, [](const std::string& line) {
        return line.find(" openat ") != std::string::npos && EndsWith(line, "/Tools/helper.dll.temp");
    });
    ASSERT_GE(opens.size(), 2u) << calls;

    // The signature check runs beside the install and its verdict is taken after the step in which it
    // ended: the step before is held at its last write long enough for the check to end, so that the
    // verdict is taken, and passes, before the member is changed.
    long stepBefore = 0;
    for (const long call : CallsWhere(calls, [](const std::string& line) {
             return line.find(" pwrite ") != std::string::npos && EndsWith(line, "/Ebh.exe.temp");
         }))
        if (call < opens[1])
            stepBefore = call;
    ASSERT_GT(stepBefore, 0) << calls;

    const fs::path place = withLargeOptionalPatch("optional-changed");
    const fs::path archive = place / "game" / "ebh-patch.RUZ";
    std::string changed = ReadText(archive);
    const size_t middle = changed.find("MIDDLE-OF-THE-PATCH-0");
    ASSERT_NE(middle, std::string::npos) << "the patch is not stored as it is";
    changed[middle + 20] = '1';
    std::ofstream(place / "changed.RUZ", std::ios::binary) << changed;
    const Exit run = FinishWithin(StartRun(place, "run",
                                           {"TARNVALE_FAULT_MODE=rewrite", "TARNVALE_FAULT_REWRITE=" + archive.string(),
                                            "TARNVALE_FAULT_REWRITE_STEPS=" + std::to_string(opens[1]) + ":" +
                                                (place / "changed.RUZ").string(),
                                            "TARNVALE_FAULT_DELAY=" + std::to_string(stepBefore) + ":1500"}),
                                  place / "run.txt", kRunBound);
    EXPECT_EQ(ReadText(archive), changed) << "the rewrite was not made";
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("ebh-patch.RUZ is damaged."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("The update was installed"), std::string::npos) << run.output;
    // The optional step that found the change stops the install: it is not passed over as a file left
    // as it was. The verdict passed: what refused the commit is the check of the bytes read.
    EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
    const std::string log = ReadText(place / "game" / "EmberholtLog.html");
    EXPECT_NE(log.find("ebh-patch.RUZ: verified."), std::string::npos) << log;
    fs::copy_file(place / "kit.RUZ", archive, fs::copy_options::overwrite_existing);
    EXPECT_EQ(OldDifferences(place), "");
}

// A user who may only read the game folder can neither hold its lock nor block the next start with
// the lock file that a killed run left: the lock needs the file open for writing, which only those who
// may write the game folder may do (this build's file is its owner's alone where the folder's group
// may not write the folder), and a lock that a descriptor for reading can take (a read lock, flock)
// stops nobody, whatever mode an earlier build gave the file: a file that is not this user's own of
// the lock's mode, or that a read lock blocks, is replaced by a new one before it is locked.
TEST_F(InterruptedInstall, AUserWhoMayOnlyReadTheGameNeitherHoldsNorBlocksItsLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start a process as another user";
    const long firstMove = FirstCall(CountedCalls(), IsCommitMove);
    ASSERT_GT(firstMove, 0);
    constexpr fs::perms kOwn = fs::perms::owner_read | fs::perms::owner_write;
    constexpr fs::perms kEarlier = kOwn | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* name;
        std::optional<fs::perms> mode; // given to the left lock file; none: as the killed run left it
        std::optional<fs::perms> then; // given to it once the reader holds it open
    } cases[] = {
        {"this-build", std::nullopt, std::nullopt},
        {"earlier-build", kEarlier, std::nullopt},
        {"earlier-build-made-private-while-the-reader-held-it", kEarlier, kOwn},
    };
    for (const auto& [name, mode, then] : cases) {
        SCOPED_TRACE(name);
        const fs::path place = Kit(name);
        const fs::path lock = place / "game" / "EbhInstall.lock";
        const Exit killed = Run(place, "killed", {"TARNVALE_FAULT_MODE=kill", "TARNVALE_FAULT_AT=" + std::to_string(firstMove)});
        ASSERT_EQ(killed.status, -1) << killed.output;
        ASSERT_TRUE(fs::exists(lock));
        if (mode)
            fs::permissions(lock, *mode);
        else
            EXPECT_EQ(fs::status(lock).permissions(), kOwn);
        const OtherUserHolding reader(lock);
        if (!reader.ReachedTheFolder())
            GTEST_SKIP() << "user " << kOtherUser << " cannot reach the test's folder here";
        EXPECT_EQ(reader.Holds(), mode.has_value());
        if (then)
            fs::permissions(lock, *then);
        const Exit next = Run(place, "next");
        EXPECT_EQ(next.output.find("Another installer"), std::string::npos) << next.output;
        EXPECT_EQ(Differences(place, place / "expected.txt"), "");
        EXPECT_EQ(WorkingNames(place / "game"), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(lock));
    }

    // An earlier build's file that nobody locks yet is replaced too, not given the lock's mode: a
    // descriptor that a reader opened before reaches no file that a run locks. Seen in the file that
    // a run killed at its first move leaves (the calls counted on a kit with such a file).
    const auto withEarlierFile = [&](const std::string& name) {
        const fs::path place = Kit(name);
        const Exit killed = Run(place, "killed", {"TARNVALE_FAULT_MODE=kill", "TARNVALE_FAULT_AT=" + std::to_string(firstMove)});
        EXPECT_EQ(killed.status, -1) << killed.output;
        fs::permissions(place / "game" / "EbhInstall.lock", kEarlier);
        return place;
    };
    const fs::path counted = withEarlierFile("earlier-build-count");
    Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + (counted / "calls.txt").string()});
    const long move = FirstCall(ReadText(counted / "calls.txt"), [](const std::string& line) {
        return IsCommitMove(line) && line.find("EbhInstall.lock") == std::string::npos;
    });
    ASSERT_GT(move, 0) << ReadText(counted / "calls.txt");
    const fs::path place = withEarlierFile("earlier-build-not-held");
    const fs::path lock = place / "game" / "EbhInstall.lock";
    struct stat earlier = {};
    ASSERT_EQ(stat(lock.c_str(), &earlier), 0);
    const Exit killed = Run(place, "killed-again", {"TARNVALE_FAULT_MODE=kill", "TARNVALE_FAULT_AT=" + std::to_string(move)});
    ASSERT_EQ(killed.status, -1) << killed.output;
    struct stat left = {};
    ASSERT_EQ(stat(lock.c_str(), &left), 0);
    EXPECT_NE(left.st_ino, earlier.st_ino);
    EXPECT_EQ(left.st_mode & 07777, 0600u);
    EXPECT_EQ(Run(place, "next").status, 0);
    EXPECT_EQ(Differences(place, place / "expected.txt"), "");
    EXPECT_EQ(WorkingNames(place / "game"), std::vector<std::string>());
}

// A lock file that another user's run left (or holds), which this user may not write, is named as
// what stops the run, not the game folder, which this user may write.
TEST_F(InterruptedInstall, AnotherUsersLockFileIsNamedAsWhatStopsTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start a process as another user";
    const fs::path place = Kit("others");
    fs::create_directories(place / "tmp");
    for (const auto& entry : fs::recursive_directory_iterator(place))
        ASSERT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
    ASSERT_EQ(chown(place.c_str(), kOtherUser, kOtherUser), 0);
    const fs::path lock = place / "game" / "EbhInstall.lock";
    std::ofstream(lock).close();
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    const OtherUserHolding probe(lock);
    if (!probe.ReachedTheFolder())
        GTEST_SKIP() << "user " << kOtherUser << " cannot reach the test's folder here";
    launcher_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
              "--clear-groups"};
    const Exit run = Run(place, "run");
    launcher_.clear();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("The game's lock file " + lock.string() + " cannot be written by this user"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("cannot be written: it is read-only"), std::string::npos) << run.output;
    std::ofstream(place / "old-and-lock.txt", std::ios::binary)
        << ReadText(place / "before.txt") << "P EbhInstall.lock\n"
        << (fs::exists(place / "game" / "EmberholtLog.html") ? "P EmberholtLog.html\n" : "");
    EXPECT_EQ(Differences(place, place / "old-and-lock.txt"), "");
}

// What makes the installer's own folder a game where it holds no Ebh.exe (the game's data there or
// in the folder above, a journal moving Ebh.exe, and that move's other end) counts only when this
// user, an administrator or the folder's owner wrote it and no other user may change it: planted by
// another user in a downloads folder shared with that user's group, or left for everyone to write,
// it makes no game and nothing beside the updater changes; the running user's own files are
// recovered as before. A journal of another user's in the game itself is refused by name, with who
// may remove it.
TEST_F(InterruptedInstall, OnlyFilesNoOtherUserCouldHavePlantedMakeTheInstallersFolderAGame)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make files of another user";
    enum Planted : unsigned { kData = 1, kDataAbove = 2, kJournal = 4, kOtherEnd = 8 };
    const struct {
        const char* name;
        unsigned others;     // what another user planted; the running user made the rest
        fs::perms journalMay; // who else may write the journal
        bool above;          // the game data lies in the folder above
        bool recovered;
    } rows[] = {
        {"all of it another user's", kData | kJournal | kOtherEnd, fs::perms::none, false, false},
        {"the journal another user's", kJournal, fs::perms::none, false, false},
        {"the game data another user's", kData, fs::perms::none, false, false},
        {"the game data above another user's", kDataAbove, fs::perms::none, true, false},
        {"the move's other end another user's", kOtherEnd, fs::perms::none, false, false},
        {"the running user's, the journal writable by everyone", 0, fs::perms::all, false, false},
        // The folder's group may rewrite it in place, its owner staying the running user.
        {"the running user's, the journal writable by the folder's group", 0, fs::perms::group_write, false, false},
        {"the running user's own", 0, fs::perms::none, false, true},
        {"the running user's own, the game data above", 0, fs::perms::none, true, true},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path place = Kit("trusted-" + std::to_string(index++));
        const fs::path downloads = Downloads(place);
        // A folder the other user's group may write, as a shared downloads folder is.
        ASSERT_EQ(chown(downloads.c_str(), 0, kOtherUser), 0);
        fs::permissions(downloads, fs::perms::group_write, fs::perm_options::add);
        const auto plant = [&](const fs::path& path, const std::string& bytes, bool others) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes;
            // The other user's data file lies in a Data folder of theirs.
            if (others && path.parent_path() != downloads) {
                ASSERT_EQ(lchown(path.parent_path().c_str(), kOtherUser, kOtherUser), 0);
            }
            if (others) {
                ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0);
            }
        };
        const fs::path data = (row.above ? place : downloads) / "Data" / "common.RUZ";
        plant(data, "x", (row.others & (row.above ? kDataAbove : kData)) != 0);
        plant(downloads / "Ebh.exe.new", "x", (row.others & kOtherEnd) != 0);
        const std::string at = ProgramPath(downloads) + "\\";
        CommitJournal planted;
        planted.state = JournalState::cleaningUp;
        planted.patch = "another patch";
        planted.moves = {{kKindFile, JournalMove::kNoSize, at + "Ebh.exe.new", at + "Ebh.exe"}};
        planted.removals = {{kKindFile, at + "letter.txt"}, {kKindFile, at + "Photos\\me.jpg"}, {kKindFolder, at + "Photos"}};
        const std::vector<uint8_t> bytes = EncodeCommitJournal(planted);
        plant(downloads / "EbhInstall.journal", std::string(bytes.begin(), bytes.end()), (row.others & kJournal) != 0);
        fs::permissions(downloads / "EbhInstall.journal", row.journalMay, fs::perm_options::add);
        // Of the folder's group, as a folder that passes its group on (2775) makes it.
        if (row.journalMay == fs::perms::group_write) {
            ASSERT_EQ(lchown((downloads / "EbhInstall.journal").c_str(), geteuid(), kOtherUser), 0);
        }
        const std::map<std::string, std::string> before = HostTree(downloads);

        const Exit run = FinishWithin(StartRun(place, "run", {}, {"--path=" + (downloads / "ebh-updater").string()}),
                                      place / "run.txt", kRunBound);
        if (row.recovered) {
            EXPECT_FALSE(fs::exists(downloads / "EbhInstall.journal")) << run.output;
            EXPECT_FALSE(fs::exists(downloads / "letter.txt")) << run.output;
            EXPECT_FALSE(fs::exists(downloads / "Photos")) << run.output;
        } else {
            EXPECT_EQ(HostTree(downloads), before);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("ERROR: No game was found in the folder "), std::string::npos) << run.output;
        }
    }

    // In the game: refused by name; the game stays as it was. One whose commit had not begun may be
    // removed, and says who may; one whose commit had begun is the only record that completes its
    // install, so its owner is to run the updater instead.
    for (const JournalState state : {JournalState::cleaningUp, JournalState::committing}) {
        const bool committing = state == JournalState::committing;
        SCOPED_TRACE(committing ? "committing" : "cleaning up");
        const fs::path place = Kit(committing ? "trusted-game-committing" : "trusted-game");
        const fs::path journal = place / "game" / "EbhInstall.journal";
        CommitJournal planted = Deleting(ProgramPath(place / "game" / "Readme.txt"));
        planted.state = state;
        WriteBytes(journal, EncodeCommitJournal(planted));
        ASSERT_EQ(lchown(journal.c_str(), kOtherUser, kOtherUser), 0);
        const Exit run = FinishWithin(StartRun(place, "run"), place / "run.txt", kRunBound);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("The install journal " + journal.string() + " is not trusted: it belongs to "),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("the folder's owner (root) or an administrator may remove it") != std::string::npos,
                  !committing)
            << run.output;
        EXPECT_EQ(run.output.find("do not remove it, but let its owner (nobody) run the updater") != std::string::npos,
                  committing)
            << run.output;
        std::ofstream(place / "old-and-journal.txt", std::ios::binary)
            << ReadText(place / "before.txt") << "P EbhInstall.journal\n"
            << (fs::exists(place / "game" / "EmberholtLog.html") ? "P EmberholtLog.html\n" : "");
        EXPECT_EQ(Differences(place, place / "old-and-journal.txt"), "");
    }
}

// A game shared with a group (its folder 2775, the runs' creation mask 002): the journal that an install
// cut off leaves is its owner's alone to write, so a member of the group cannot rewrite it; one that
// the group may write (as an earlier build left it) and that a member rewrote in place to delete a
// file of root's, in a folder of root's the member may not write, is refused by the next start, naming
// its mode, and the file stays.
TEST_F(InterruptedInstall, AJournalTheGameFoldersGroupMayWriteIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start a process as another user";
    const long firstMove = FirstCall(CountedCalls(), IsCommitMove);
    ASSERT_GT(firstMove, 0);
    const fs::path place = Kit("group-journal");
    const fs::path game = place / "game", journal = game / "EbhInstall.journal";
    ASSERT_EQ(chown(game.c_str(), 0, kOtherUser), 0);
    ASSERT_EQ(chmod(game.c_str(), 02775), 0);
    fs::create_directories(game / "Sub");
    std::ofstream(game / "Sub" / "rootfile.txt", std::ios::binary) << "root's own file\n";
    const mode_t mask = umask(002);
    const Exit killed = Run(place, "killed", {"TARNVALE_FAULT_MODE=kill", "TARNVALE_FAULT_AT=" + std::to_string(firstMove)});
    umask(mask);
    ASSERT_EQ(killed.status, -1) << killed.output;
    ASSERT_TRUE(fs::exists(journal));
    struct stat left = {};
    ASSERT_EQ(stat(journal.c_str(), &left), 0);
    EXPECT_EQ(left.st_mode & 07777, 0644u);

    // A member of the game folder's group rewrites the journal in place: 0 written, 1 refused, 2 the
    // member cannot reach the game.
    const std::vector<uint8_t> planted = EncodeCommitJournal(Deleting(ProgramPath(game / "Sub" / "rootfile.txt")));
    const auto rewriteAsMember = [&]() {
        const pid_t child = fork();
        if (child == 0) {
            const gid_t group = kOtherUser;
            if (setgroups(1, &group) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0 ||
                access(game.c_str(), W_OK | X_OK) != 0)
                _exit(2);
            const int file = open(journal.c_str(), O_WRONLY | O_TRUNC);
            _exit(file >= 0 && write(file, planted.data(), planted.size()) == static_cast<ssize_t>(planted.size()) ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    };
    const int mayWrite = rewriteAsMember();
    if (mayWrite == 2)
        GTEST_SKIP() << "user " << kOtherUser << " cannot reach the test's folder here";
    EXPECT_EQ(mayWrite, 1) << "a member of the group could rewrite this build's journal";
    fs::permissions(journal, fs::perms::group_write, fs::perm_options::add);
    ASSERT_EQ(rewriteAsMember(), 0);

    const Exit next = Run(place, "next");
    EXPECT_EQ(next.status, 1) << next.output;
    EXPECT_NE(next.output.find("The install journal " + journal.string() + " is not followed: its mode 0664 lets users "
                               "besides its owner write it"),
              std::string::npos)
        << next.output;
    EXPECT_TRUE(fs::exists(game / "Sub" / "rootfile.txt")) << next.output;
    EXPECT_TRUE(fs::exists(journal));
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
        {" write ", "EbhInstall.journal could not be written. The disk /dev/shm/ is full: it has 0.0 MB free."},
        {" pwrite " + (counted / "game/Ebh.exe.temp").string(),
         "Ebh.exe.temp could not be written. The disk /dev/shm/ is full: it has 0.0 MB free."},
        {" pwrite " + (counted / "game/Data/enUS/backup-enUS.RUZ.temp").string(),
         "backup-enUS.RUZ could not be written. The disk /dev/shm/ is full: it has 0.0 MB free."},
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

    // The optional page's working file opened again for writing, on the disk full by then: the patch
    // installs without the page, and says that the disk is full and that the page stays missing.
    std::vector<long> opens = CallsWhere(ReadText(counted / "calls.txt"), [&](const std::string& line) {
        return line.find(" openat " + (counted / "game/Patch.html.temp").string()) != std::string::npos;
    });
    ASSERT_GE(opens.size(), 2u);
    const fs::path place = Kit("full-page", shmRoot);
    const Exit run = Run(place, "run", {"TARNVALE_FAULT_MODE=enospc", "TARNVALE_FAULT_AT=" + std::to_string(opens[1])});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("WARNING: The optional file " + (place / "game/Patch.html").string() +
                              " was not installed, and stays missing until the patch is installed again: The file " +
                              (place / "game/Patch.html.temp").string() +
                              " could not be opened. The disk /dev/shm/ is full: it has 0.0 MB free.\n"),
              std::string::npos)
        << run.output;
}

// A game whose largest patched member (160 MiB, changed by a packed patch) is larger than the memory
// the program may have (128 MiB of data: what it writes to, its heap, its thread stacks) is patched
// all the same: the patch is applied as it is read. The ceiling stands for a 32-bit Windows process's
// address space, with its thread stacks of 1 MiB and one heap, so that it counts the program's memory
// and not what the C library reserves beside it.
TEST_F(InterruptedInstall, AMemberLargerThanTheProgramsMemoryIsPatchedWithinIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a ceiling on the program's memory";
#endif
    const fs::path place = Kit("large", {}, {"--large-member-mib", "160"});
    launcher_ = {"/bin/sh", "-c",
                 "export MALLOC_ARENA_MAX=1 && ulimit -s 1024 && ulimit -d 131072 && exec \"$0\" \"$@\""};
    const Exit run = Run(place, "run");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Differences(place, place / "expected.txt"), "");
}

// A controlling program's close request during an install cancels it, and a trial run's too: the run
// is held at its first write to a working file while the request is sent, so that it arrives while the
// install works. The program says it was canceled and exits 1, the controller is told so, and the game
// is exactly as it was.
TEST_F(InterruptedInstall, AControllersCloseRequestCancelsAnInstallAndATrialRun)
{
    for (const bool trial : {false, true}) {
        SCOPED_TRACE(trial ? "trial run" : "install");
        const std::vector<std::string> trialOption = trial ? std::vector<std::string>{"--nondestructive=1"}
                                                           : std::vector<std::string>{};
        const fs::path counted = Kit(trial ? "count-trial" : "count");
        const fs::path calls = counted / "calls.txt";
        ASSERT_EQ(Run(counted, "count", {"TARNVALE_FAULT_REPORT=" + calls.string()}, trialOption).status, 0);
        const long firstWrite = FirstCall(ReadText(calls), [](const std::string& line) {
            return line.find(" pwrite ") != std::string::npos && line.size() > 5 &&
                   line.compare(line.size() - 5, 5, ".temp") == 0;
        });
        ASSERT_GT(firstWrite, 0);

        const fs::path place = Kit(trial ? "trial" : "install");
        AppTest::ChannelPeer peer;
        std::atomic<bool> connected{false};
        std::vector<AppTest::PeerMessage> seen;
        std::thread controller([&] {
            AppTest::PeerMessage hello;
            if (!peer.Accept(10000) || !peer.Handshake() || !peer.Accepting(hello))
                return;
            connected = true;
            for (AppTest::PeerMessage message; peer.ReadMessage(message, 10000);) {
                seen.push_back(message);
                if (message.code == 0x8002)
                    peer.Accept7001(message.id);
            }
        });
        std::vector<std::string> options = {"--hiddenProcessing=1", "--hiddenPort=" + std::to_string(peer.Port())};
        options.insert(options.end(), trialOption.begin(), trialOption.end());
        const pid_t child =
            StartRun(place, "run", {"TARNVALE_FAULT_MODE=pause", "TARNVALE_FAULT_AT=" + std::to_string(firstWrite)}, options);
        int stopped = 0;
        const bool held = child > 0 && waitpid(child, &stopped, WUNTRACED) == child && WIFSTOPPED(stopped);
        EXPECT_TRUE(held) << "the run ended before its first write";
        EXPECT_TRUE(connected.load());
        if (held && connected.load()) {
            AppTest::PeerMessage close;
            close.code = 0x8002;
            peer.WriteMessage(close);
        }
        Exit run{WIFEXITED(stopped) ? WEXITSTATUS(stopped) : -1, ReadText(place / "run.txt")};
        if (held) {
            kill(child, SIGCONT);
            run = FinishWithin(child, place / "run.txt", std::chrono::seconds(60));
        }
        controller.join();
        EXPECT_EQ(run.status, 1) << run.output;
        const char* said = trial ? "ebh-updater: the trial run was canceled." : "ebh-updater: the install was canceled.";
        EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const AppTest::PeerMessage& message) {
            return message.code == 0x8004 &&
                   message.body.rfind("The update could not be installed.||The update was canceled.", 0) == 0;
        })) << "the controller was not told";
        EXPECT_EQ(OldDifferences(place), "");
    }
}

} // namespace
