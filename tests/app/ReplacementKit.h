// Signed replacement archives for the tests of the replacement installer: written by the ruz tool
// and signed with the tests' keys (tests/tools/sign_archive.py), which stand in for the maker's keys
// while a test runs.
#pragma once

#include "AppFixture.h"
#include "support/HostTools.h"
#include "support/PEFixture.h"

#include "packages/ruzak/signature/SignatureKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace AppTest {

// An executable whose file version is major.minor.build.revision.
inline std::string InstallerExecutable(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision)
{
    PEFixtureOptions options;
    options.fileVersionMS = (uint32_t{major} << 16) | minor;
    options.fileVersionLS = (uint32_t{build} << 16) | revision;
    const std::vector<uint8_t> bytes = BuildPEFixture(options);
    return std::string(bytes.begin(), bytes.end());
}

// The tests' key pair for as long as it lives: the key file with the private halves at `keyFile` (a
// host path), its public halves in force as the built-in keys.
class TestSigningKeys {
public:
    explicit TestSigningKeys(std::string keyFile) : keyFile_(std::move(keyFile))
    {
        const std::string command =
            "python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keyFile_ + "' --private";
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        EXPECT_EQ(status, 0) << command;
        const std::string text = TarnvaleTest::ReadHostFile(keyFile_);
        EXPECT_TRUE(Tarnvale::Ruzak::ParseSignatureKeys(text.data(), text.size(), keys_));
        Tarnvale::Ruzak::OverrideSignatureKeys(&keys_);
    }
    ~TestSigningKeys() { Tarnvale::Ruzak::OverrideSignatureKeys(nullptr); }
    TestSigningKeys(const TestSigningKeys&) = delete;
    TestSigningKeys& operator=(const TestSigningKeys&) = delete;

    // Signs the archive at the host path: "--strong", "--weak", or both with an empty `which`.
    void Sign(const std::string& archive, const std::string& which = "") const
    {
        std::vector<std::string> arguments{"sign", archive, "-k", keyFile_};
        if (!which.empty())
            arguments.push_back(which);
        ASSERT_EQ(TarnvaleTest::RunProgram(TarnvaleTest::ProgramFile(TARNVALE_BINARY_DIR "/tools/ruz/ruz"), arguments), 0)
            << archive;
    }

private:
    std::string keyFile_;
    Tarnvale::Ruzak::SignatureKeys keys_;
};

// A replacement archive: the list, the executable and a data file.
inline ArchiveFiles ReplacementFiles(const std::string& list, const std::string& executable)
{
    return {{"prepatch.lst", list}, {"Installer.exe", executable}, {"data/readme.txt", "the new build"}};
}

} // namespace AppTest
