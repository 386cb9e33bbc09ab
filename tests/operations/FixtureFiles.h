// The checked-in fixture files of the operations tests (tests/operations/fixtures), read whole.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace OperationsTest {

// The bytes of fixtures/<name>, for example "ptc/edits.ptc"; a missing file fails the test.
inline std::string FixtureFile(const std::string& name)
{
    std::ifstream in(std::string(TARNVALE_SOURCE_DIR) + "/tests/operations/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace OperationsTest
