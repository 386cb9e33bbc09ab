// A unique temporary folder per test, removed with everything in it when the test ends, and a fixture
// that maps drive C: of the file interface to it.
//
// A death test's child ends without running its destructors: its folders are made inside the folder
// of the parent's fixture (TARNVALE_TEST_PARENT_FOLDER), which the parent removes with them.
#pragma once

#include "support/DriveRemap.h"
#include "system/Platform.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/file/PathLookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace TarnvaleTest {

// Sets an environment variable of this process, or removes it (null value).
inline void SetEnvironment(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

class TempFolder {
public:
    // A new folder "tarnvale-<random>" in the system's temporary folder, made by this call alone.
    TempFolder()
    {
        std::error_code error;
        const char* parent = InDeathTestChild() ? std::getenv(kParentFolder) : nullptr;
        std::filesystem::path base = parent != nullptr && parent[0] != '\0'
                                         ? std::filesystem::path(parent)
                                         : std::filesystem::temp_directory_path(error);
        if (error)
            return;
        std::mt19937_64 random{std::random_device{}()};
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "tarnvale-%012llx",
                          static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
            std::filesystem::path candidate = base / name;
            if (std::filesystem::create_directory(candidate, error) && !error)
                path_ = std::filesystem::canonical(candidate, error).string();
        }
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
// access check passes), else in this process; the child's failures fail the test. Windows runs it in
// this process.
#if defined(_WIN32)
#define TARNVALE_AS_UNPRIVILEGED(folder, body) \
    do {                                       \
        (void)(folder);                        \
        body;                                  \
    } while (false)
#else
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
#endif

inline void WriteHostFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drive C: is the test's own temporary folder and the working directory is "C:\". On Windows, where
// C: is the system's drive, a file stack layer moves the file interface's C: onto the folder. The
// working directory and drive C: are given back afterwards, so that a later test of the process finds
// them as they were.
class DriveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp_.Path().empty());
        if (!TempFolder::InDeathTestChild())
            SetEnvironment(TempFolder::kParentFolder, temp_.Path().c_str());
        ASSERT_TRUE(Tarnvale::File::GetWorkingDirectory(working_, sizeof working_));
        if constexpr (Tarnvale::Platform::kWin32) {
            ASSERT_TRUE(DriveRemap::Push(temp_.Path()));
        } else {
            if (!Tarnvale::DriveMap::GetRoot('C', driveC_, sizeof driveC_))
                driveC_[0] = '\0';
            ASSERT_TRUE(Tarnvale::DriveMap::SetRoot('C', temp_.Path().c_str()));
        }
        Tarnvale::PathLookup::Clear();
        ASSERT_TRUE(Tarnvale::File::SetWorkingDirectory("C:\\"));
    }
    void TearDown() override
    {
        Tarnvale::PathLookup::Clear();
        if (!TempFolder::InDeathTestChild())
            SetEnvironment(TempFolder::kParentFolder, nullptr);
        if constexpr (Tarnvale::Platform::kWin32)
            DriveRemap::Pop();
        else
            Tarnvale::DriveMap::SetRoot('C', driveC_);
        // Windows keeps the working folder alive: it is left before the folder is removed.
        if (working_[0] != '\0')
            Tarnvale::File::SetWorkingDirectory(working_);
    }

    std::string Host(const std::string& relative) const { return temp_.Host(relative); }
    const std::string& Root() const { return temp_.Path(); }
    // The library's name of a folder of the test given to it from outside (an environment variable,
    // say), with a trailing separator: its drive form on POSIX; on Windows its own path, which lies
    // outside the test's C: layer.
    std::string OutsideName(const std::string& relative) const
    {
        std::string name = Tarnvale::Platform::kWin32 ? Host(relative) : "C:\\" + relative;
        for (char& c : name)
            c = c == '/' ? '\\' : c;
        return name + "\\";
    }

    TempFolder temp_;

private:
    char working_[260] = {};
    char driveC_[1024] = {}; // empty: unmapped
};

} // namespace TarnvaleTest
