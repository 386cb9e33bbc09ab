// Drive C: mapped to a test folder, with archives written there by the independent fixture tool
// (tests/tools/ruzfix.py) and the shell services of the test.
#pragma once

#include "engine/base/SymbolTable.h"
#include "engine/services/ScriptedShellServices.h"

#include "packages/ruzak/KFile.h"
#include "support/HostTools.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace EngineTest {

// One archived file: its name, its bytes and the tool's entry options ("zlib", "unlisted", ...).
struct ArchiveEntry {
    std::string name;
    std::string data;
    std::string options;
};

class ArchiveFixture : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        SetShellServices(&services_);
    }
    void TearDown() override
    {
        SetShellServices(nullptr);
        InstallerLocalization::Get().Clear();
        InstallerProductData::Get().Clear();
        EXPECT_EQ(Tarnvale::KFileGetNextArchive(nullptr), nullptr) << "an archive was left open";
        DriveFixture::TearDown();
    }

    // Writes the archive `name` into the test folder; answers its path on drive C:. Delete markers
    // are entries with the option "marker".
    std::string MakeArchive(const std::string& name, const std::vector<ArchiveEntry>& entries,
                            const std::string& toolOptions = "")
    {
        std::filesystem::create_directories(std::filesystem::path(Host(name)).parent_path());
        std::filesystem::create_directories(Host("entries"));
        std::string command = "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/ruzfix.py' create '" + Host(name) + "' " +
                              toolOptions;
        for (const ArchiveEntry& entry : entries) {
            if (entry.options == "marker") {
                command += " --marker '" + entry.name + "'";
                continue;
            }
            const std::string data = Host("entries/" + std::to_string(entryCount_++));
            TarnvaleTest::WriteHostFile(data, entry.data);
            command += " --file '" + entry.name + "=" + data + (entry.options.empty() ? "" : ";" + entry.options) + "'";
        }
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        EXPECT_EQ(status, 0) << command;
        return "C:\\" + name;
    }

    ScriptedShellServices services_;

private:
    int entryCount_ = 0;
};

} // namespace EngineTest
