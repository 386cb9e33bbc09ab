// The fixture of start-up's tests: the program as if in C:\Setup\, where the generator finds the game,
// run through start-up in this process with its options; the dialogs it showed as their texts.
#pragma once

#include "AppFixture.h"

#include "support/TestSigningKeys.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace AppTest {

class StartupFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        std::filesystem::create_directories(Host("Setup"));
        TarnvaleTest::WriteHostFile(Host("Setup/ebh-updater"), "not an archive");
        // The generator finds the game beside the program, as start-up names its folder.
        shell_->GetSettings().bootstrapPath = "C:\\Setup\\";
    }
    // Start-up as the program in C:\Setup\ with the given options.
    bool Start(std::vector<std::string> options)
    {
        options.insert(options.begin(), "--path=C:\\Setup\\ebh-updater");
        std::vector<const char*> arguments = {"ebh-updater"};
        for (const std::string& option : options)
            arguments.push_back(option.c_str());
        return RunStartup(static_cast<int>(arguments.size()), arguments.data());
    }
    // The patch archive at the host path, signed as the maker's: with the tests' keys, in force from
    // the first call, and the text of their key file.
    void WriteSignedPatch(const std::string& hostPath, const ArchiveFiles& files)
    {
        WritePatchArchive(hostPath, files);
        if (!keys_)
            keys_.emplace(Host("keys.txt"));
        keys_->Sign(hostPath, "", "Tvtests");
    }
    std::optional<TarnvaleTest::TestSigningKeys> keys_;
    std::vector<std::string> Dialogs() const
    {
        std::vector<std::string> texts;
        for (const auto& call : shell_->GetCalls("ShowErrorDialog"))
            for (const std::string& argument : call.arguments)
                texts.push_back(argument);
        return texts;
    }
};

} // namespace AppTest
