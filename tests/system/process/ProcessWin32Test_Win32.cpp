// Process launch on Windows: the arguments a child receives, its end, and executables in use. The child
// is this test program itself, running only the case that writes back its arguments.
#include "system/process/Process.h"
#include "system/thread/Thread.h"
#include "system/time/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using Tarnvale::CommandLineArgs;
using Tarnvale::Process;

namespace {

// Starts this test program a second time as a child and compares the arguments the child saw with
// those it was given. The environment variable carries the output file's path and also marks the
// process as the child, so it is set before Launch and cleared right after. The parent then calls
// TimerProc until the exit callback has run, and only then reads the file. A second test checks
// that use is judged by the file that is running, not by its contents.
constexpr char kOutputVariable[] = "TARNVALE_TEST_CHILD_OUTPUT";

std::string OwnPath()
{
    char path[1024];
    return Tarnvale::System::GetModulePath(path, sizeof path) ? path : "";
}

} // namespace

// Runs in the child: writes every argument after the program name, one per line.
TEST(ProcessChild, WritesItsArguments)
{
    const char* output = std::getenv(kOutputVariable);
    if (output == nullptr)
        GTEST_SKIP() << "runs only as the child of ProcessWin32Test";
    CommandLineArgs arguments;
    // Binary mode keeps each line feed a single byte, so the parent can compare the file byte for
    // byte.
    std::ofstream out(output, std::ios::binary);
    for (int index = 1; index < arguments.Count(); ++index)
        out << arguments[index] << '\n';
}

TEST(ProcessWin32Test, AChildReceivesExactlyItsArguments)
{
    const std::string program = OwnPath();
    ASSERT_FALSE(program.empty());
    const std::filesystem::path output = std::filesystem::temp_directory_path() /
                                         ("tarnvale-child-" + std::to_string(Tarnvale::System::Random()) + ".txt");
    ASSERT_EQ(_putenv_s(kOutputVariable, output.string().c_str()), 0);
    // The first argument makes the child run only the writing case. The others cover spaces, a
    // trailing backslash that ends up before a closing quote, and embedded quotes.
    const std::string arguments[] = {
        "--gtest_filter=ProcessChild.WritesItsArguments", "C:\\my dir\\", "--path=C:\\Program Files\\Game\\",
        "say \"hi\" twice", "plain"};
    std::string text;
    // One text serves as both input and expected output, because Launch splits at line feeds and
    // the child writes one after each argument.
    for (const std::string& argument : arguments)
        text += argument + "\n";
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // function pointer. It is reset below in case the test is repeated in one process.
    static std::atomic<int> ended;
    ended = 0;
    ASSERT_TRUE(Process::Launch(program.c_str(), text.c_str(), [](void*) { ++ended; }, nullptr));
    _putenv_s(kOutputVariable, "");
    // Allows at least 1500 × 20 ms = 30 seconds.
    for (int wait = 0; wait < 1500 && ended == 0; ++wait) {
        Process::TimerProc();
        Tarnvale::Thread::Sleep(20);
    }
    ASSERT_EQ(ended, 1) << "the exit callback runs once, from TimerProc";
    EXPECT_FALSE(Process::IsTimerRunning());
    std::ifstream in(output, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows normally refuses to delete a file that is still open, so the stream is closed first.
    in.close();
    std::filesystem::remove(output);
    EXPECT_EQ(written, text);
}

TEST(ProcessWin32Test, TheRunningProgramIsAnExecutableInUse)
{
    const std::string program = OwnPath();
    EXPECT_TRUE(Process::IsExecutableInUse(program.c_str()));
    // The copy has the same bytes as the running program but is not running itself, so it must not
    // count as in use.
    const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                       ("tarnvale-idle-" + std::to_string(Tarnvale::System::Random()) + ".exe");
    std::filesystem::copy_file(program, copy);
    EXPECT_FALSE(Process::IsExecutableInUse(copy.string().c_str()));
    std::filesystem::remove(copy);
    EXPECT_FALSE(Process::IsExecutableInUse("C:\\nowhere\\missing.exe"));
}
