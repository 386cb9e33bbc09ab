// Installs cut off at every file-changing call of the real program: ebh-updater patches the kit's
// game under the fault layer (support/FaultLayer.cpp), which kills it, fails the call with a full
// disk, or models a power cut at the chosen call; the game must then be exactly the old or exactly
// the new tree, and one more ordinary start must leave it exactly new with no working name left.
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdater = TARNVALE_BINARY_DIR "/tests/ebh-updater-testkeys";
constexpr const char* kKitTool = TARNVALE_BINARY_DIR "/tests/fixture-game";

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

// Runs a program with the environment given added to this process's, its output into a file.
Exit Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra, const fs::path& output)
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
    Exit result;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = ReadText(output);
    return result;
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

enum class Fault { kill, enospc, power };

class InterruptedInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !defined(TARNVALE_FAULT_LAYER)
        GTEST_SKIP() << "the program is built with sanitizers: their runtime must be the first library of the "
                        "process and intercepts the same file calls, so the preloaded fault layer cannot count them";
#else
        root_ = folder_.Path();
        const std::string keys = (root_ / "keys.txt").string();
        ASSERT_EQ(std::system(("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keys + "' --private")
                                  .c_str()),
                  0);
        ASSERT_EQ(Spawn({kKitTool, "write", (root_ / "kit").string(), "--keys", keys}, {}, root_ / "kit.txt").status, 0)
            << ReadText(root_ / "kit.txt");
        // The old tree as a list that also allows the install log of a failed run.
        std::ofstream(root_ / "old.txt", std::ios::binary)
            << ReadText(root_ / "kit" / "before.txt") << "P EmberholtLog.html\n";
#endif
    }

    // A fresh copy of the kit for one point.
    fs::path Copy(const std::string& name) const
    {
        const fs::path place = root_ / name;
        fs::copy(root_ / "kit", place, fs::copy_options::recursive);
        return place;
    }

    // One run of the program on a copy, under the fault layer when `fault` is given.
    Exit Run(const fs::path& place, const std::string& name, const std::vector<std::string>& fault = {}) const
    {
        std::vector<std::string> environment = {"TARNVALE_DRIVE_C=" + (place / "drive-c").string(),
                                                "TMPDIR=" + (place / "tmp").string(), "LANG=C"};
        fs::create_directories(place / "tmp");
#if defined(TARNVALE_FAULT_LAYER)
        if (!fault.empty()) {
            environment.push_back(std::string("LD_PRELOAD=") + TARNVALE_FAULT_LAYER);
            environment.push_back("TARNVALE_FAULT_ROOT=" + (place / "game").string());
            environment.insert(environment.end(), fault.begin(), fault.end());
        }
#endif
        return Spawn({kUpdater, "--path=" + (place / "game" / "ebh-updater").string(), "--skippostlaunch=1"},
                     environment, place / (name + ".txt"));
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
        const fs::path place = Copy(name);
        const fs::path expected = place / "expected.txt";
        const Exit first = Run(place, "first", {std::string("TARNVALE_FAULT_MODE=") + kModes[static_cast<int>(fault)],
                                                "TARNVALE_FAULT_AT=" + std::to_string(at)});
        std::string problem;
        if (fault == Fault::enospc) {
            const bool journaled = fs::exists(place / "game" / "EbhInstall.journal");
            if (first.status == 0 && !Differences(place, expected).empty())
                problem = "exit 0 without the new tree:\n" + Differences(place, expected);
            else if (first.status == 0 && !WorkingNames(place / "game").empty())
                problem = "exit 0 with working names left: " + WorkingNames(place / "game").front();
            else if (first.status != 0 && !journaled && !Differences(place, root_ / "old.txt").empty() &&
                     !Differences(place, expected).empty())
                problem = "a failed run left neither the old nor the new tree, and no journal:\n" +
                          Differences(place, root_ / "old.txt");
            if (first.status != 0 && first.status != 1)
                problem += "exit status " + std::to_string(first.status);
        }
        const Exit second = Run(place, "second");
        if (problem.empty() && second.status != 0)
            problem = "the next start failed:\n" + second.output;
        if (problem.empty())
            problem = Differences(place, expected);
        if (problem.empty() && !WorkingNames(place / "game").empty())
            problem = "working name left: " + WorkingNames(place / "game").front();
        if (problem.empty())
            fs::remove_all(place);
        else
            problem = name + ": " + problem + "\n(the runs: " + place.string() + ")";
        return problem;
    }

    // Every point of the install in turn, a few at a time.
    void Sweep(Fault fault)
    {
        const fs::path place = Copy("count");
        const Exit counted = Run(place, "count", {"TARNVALE_FAULT_REPORT=" + (place / "calls.txt").string()});
        ASSERT_EQ(counted.status, 0) << counted.output;
        ASSERT_EQ(Differences(place, place / "expected.txt"), "");
        const std::string calls = ReadText(place / "calls.txt");
        const long total = static_cast<long>(std::count(calls.begin(), calls.end(), '\n'));
        ASSERT_GT(total, 20) << "the fault layer counted too few calls:\n" << calls;
        std::atomic<long> next{1};
        std::mutex lock;
        std::vector<std::string> problems;
        const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
        std::vector<std::thread> pool;
        for (unsigned n = 0; n < workers; ++n)
            pool.emplace_back([&] {
                for (long at; (at = next++) <= total + 1;) {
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
        EXPECT_TRUE(problems.empty()) << problems.size() << " of " << total + 1 << " points failed; the calls:\n"
                                      << calls;
    }

    TarnvaleTest::TempFolder folder_;
    fs::path root_;
};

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

} // namespace
