// Helpers that run the independent Python archive tool from the tests.
#include "ruzak/RuzFix.h"

#include "support/HostTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Tarnvale::TestTools {

// Gives the tests a shell runner, whole-file byte access and a scratch folder per test. RunRuzFix
// only builds a command line and goes through RunCommand, so both report output and status the
// same way. ScratchFolder ties its directory to the object's lifetime, emptying it first and
// deleting it last.
std::string RunRuzFix(const std::string& arguments, int* status)
{
    return RunCommand("python3 " TARNVALE_SOURCE_DIR "/tests/tools/ruzfix.py " + arguments, status);
}

std::string RunCommand(const std::string& command, int* status)
{
    return TarnvaleTest::RunHostCommand(command, status);
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ScratchFolder::ScratchFolder()
{
    // This is null outside a running test, so the object must be built inside one.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(TARNVALE_BINARY_DIR) / "scratch" / info->test_suite_name() / info->name();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace Tarnvale::TestTools
