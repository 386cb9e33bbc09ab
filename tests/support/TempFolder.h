// A unique temporary folder per test, removed with everything in it when the test ends, and a fixture
// that maps drive C: of the file interface to it.
//
// A death test's child ends without running its destructors: its folders are made inside the folder
// of the parent's fixture (TARNVALE_TEST_PARENT_FOLDER), which the parent removes with them.
#pragma once

#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace TarnvaleTest {

class TempFolder {
public:
    TempFolder()
    {
        const char* base = InDeathTestChild() ? std::getenv(kParentFolder) : nullptr;
        if (base == nullptr || base[0] == '\0')
            base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarnvale-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = std::filesystem::canonical(pattern).string();
    }
    ~TempFolder()
    {
        if (path_.empty())
            return;
        // Read-only entries left by a test must not keep the folder alive.
        std::error_code ignored;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            if (!entry.is_symlink())
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Host(const std::string& relative) const { return path_ + "/" + relative; }

    static constexpr const char* kParentFolder = "TARNVALE_TEST_PARENT_FOLDER";

    // True in a death test's child process, also before the test chose its death test style.
    static bool InDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

private:
    std::string path_;
};

// Runs `body` as an unprivileged user in a child process when the tests run as root (where every
// access check passes), else in this process; the child's failures fail the test.
#define TARNVALE_AS_UNPRIVILEGED(folder, body)                                                       \
    do {                                                                                             \
        if (geteuid() != 0) {                                                                        \
            body;                                                                                    \
            break;                                                                                   \
        }                                                                                            \
        chmod((folder).c_str(), 0755);                                                               \
        /* A fresh process, not a fork of one whose other threads may hold locks. */                 \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                              \
        EXPECT_EXIT(                                                                                 \
            {                                                                                        \
                if (setgid(65534) != 0 || setuid(65534) != 0)                                        \
                    _exit(2);                                                                        \
                body;                                                                                \
                /* Ends at once: exit-time checks cannot inspect a process that changed its user. */ \
                std::fflush(nullptr);                                                                \
                _exit(::testing::Test::HasFailure() ? 1 : 0);                                        \
            },                                                                                       \
            ::testing::ExitedWithCode(0), "");                                                       \
    } while (false)

inline void WriteHostFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drive C: is the test's own temporary folder and the working directory is "C:\".
class DriveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp_.Path().empty());
        if (!TempFolder::InDeathTestChild())
            ::setenv(TempFolder::kParentFolder, temp_.Path().c_str(), 1);
        ASSERT_TRUE(Tarnvale::DriveMap::SetRoot('C', temp_.Path().c_str()));
        Tarnvale::PathLookup::Clear();
        ASSERT_TRUE(Tarnvale::File::SetWorkingDirectory("C:\\"));
    }
    void TearDown() override
    {
        Tarnvale::PathLookup::Clear();
        if (!TempFolder::InDeathTestChild())
            ::unsetenv(TempFolder::kParentFolder);
    }

    std::string Host(const std::string& relative) const { return temp_.Host(relative); }
    const std::string& Root() const { return temp_.Path(); }

    TempFolder temp_;
};

} // namespace TarnvaleTest
