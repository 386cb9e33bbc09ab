// Runs the independent Python archive tool (tests/tools/ruzfix.py) and keeps scratch files for a
// test in a folder of its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Tarnvale::TestTools {

// Runs a shell command and returns its standard output; `status` receives the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);

// Runs "python3 ruzfix.py <arguments>" (the arguments are passed to the shell as they stand).
std::string RunRuzFix(const std::string& arguments, int* status = nullptr);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A folder made fresh for the running test below the build tree, removed when it goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace Tarnvale::TestTools
