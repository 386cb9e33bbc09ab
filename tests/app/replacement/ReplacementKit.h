// Signed replacement archives for the tests of the replacement installer: written by the ruz tool
// and signed with the tests' keys (tests/tools/sign_archive.py), which stand in for the maker's keys
// while a test runs.
#pragma once

#include "app/AppFixture.h"
#include "support/PEFixture.h"
#include "support/TestSigningKeys.h"

#include "packages/ruzak/signature/SignatureKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace AppTest {

using TarnvaleTest::TestSigningKeys;

// An executable whose file version is major.minor.build.revision.
inline std::string InstallerExecutable(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision)
{
    PEFixtureOptions options;
    options.fileVersionMS = (uint32_t{major} << 16) | minor;
    options.fileVersionLS = (uint32_t{build} << 16) | revision;
    const std::vector<uint8_t> bytes = BuildPEFixture(options);
    return std::string(bytes.begin(), bytes.end());
}

// A replacement archive: the list, the executable and a data file.
inline ArchiveFiles ReplacementFiles(const std::string& list, const std::string& executable)
{
    return {{"prepatch.lst", list}, {"Installer.exe", executable}, {"data/readme.txt", "the new build"}};
}

} // namespace AppTest
