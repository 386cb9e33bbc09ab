// The tests' signing keys (tests/tools/sign_archive.py) in force while an object lives, and the
// signing of archives with their private halves through the ruz tool.
#pragma once

#include "support/HostTools.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include "packages/ruzak/signature/SignatureKeys.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace TarnvaleTest {

// The tests' key pair for as long as it lives: the key file with the private halves at `keyFile` (a
// host path), its public halves in force as the built-in keys.
class TestSigningKeys {
public:
    explicit TestSigningKeys(std::string keyFile) : keyFile_(std::move(keyFile))
    {
        const std::string command =
            "python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keyFile_ + "' --private";
        int status = -1;
        RunHostCommand(command, &status);
        EXPECT_EQ(status, 0) << command;
        const std::string text = ReadHostFile(keyFile_);
        EXPECT_TRUE(Tarnvale::Ruzak::ParseSignatureKeys(text.data(), text.size(), keys_));
        Tarnvale::Ruzak::OverrideSignatureKeys(&keys_);
    }
    ~TestSigningKeys() { Tarnvale::Ruzak::OverrideSignatureKeys(nullptr); }
    TestSigningKeys(const TestSigningKeys&) = delete;
    TestSigningKeys& operator=(const TestSigningKeys&) = delete;

    // Signs the archive at the host path: `which` holds the tool's further options, separated by spaces
    // ("--strong", "--weak", or both when empty); the strong signature binds `text` (by default none,
    // as the maker's replacement archives carry).
    void Sign(const std::string& archive, const std::string& which = "", const std::string& text = "") const
    {
        std::vector<std::string> arguments{"sign", archive, "-k", keyFile_, "-t", text};
        std::istringstream words(which);
        for (std::string word; words >> word;)
            arguments.push_back(word);
        ASSERT_EQ(RunProgram(ProgramFile(TARNVALE_BINARY_DIR "/tools/ruz/ruz"), arguments), 0) << archive;
    }

private:
    std::string keyFile_;
    Tarnvale::Ruzak::SignatureKeys keys_;
};

} // namespace TarnvaleTest
