// The tests' signing keys (tests/tools/sign_archive.py) in force while an object lives, and the
// signing of archives with their private halves through the ruz tool.
#pragma once

#include "support/TempFolder.h"

#include "packages/ruzak/signature/SignatureKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace TarnvaleTest {

// The tests' key pair for as long as it lives: the key file with the private halves at `keyFile` (a
// host path), its public halves in force as the built-in keys.
class TestSigningKeys {
public:
    explicit TestSigningKeys(std::string keyFile) : keyFile_(std::move(keyFile))
    {
        const std::string command =
            "python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py keys '" + keyFile_ + "' --private";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::string text = ReadHostFile(keyFile_);
        EXPECT_TRUE(Tarnvale::Ruzak::ParseSignatureKeys(text.data(), text.size(), keys_));
        Tarnvale::Ruzak::OverrideSignatureKeys(&keys_);
    }
    ~TestSigningKeys() { Tarnvale::Ruzak::OverrideSignatureKeys(nullptr); }
    TestSigningKeys(const TestSigningKeys&) = delete;
    TestSigningKeys& operator=(const TestSigningKeys&) = delete;

    // Signs the archive at the host path: "--strong", "--weak", or both with an empty `which`.
    void Sign(const std::string& archive, const std::string& which = "") const
    {
        const std::string command = "'" TARNVALE_BINARY_DIR "/tools/ruz/ruz' sign '" + archive + "' -k '" + keyFile_ +
                                    "' " + which + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

private:
    std::string keyFile_;
    Tarnvale::Ruzak::SignatureKeys keys_;
};

} // namespace TarnvaleTest
