// A table form for the read cases that every unit shares: with or without a count, cut or failing.
#pragma once

#include "packages/iounit/IOUnit.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace TarnvaleTest {

struct ReadCase {
    int64_t offset;
    uint32_t size;
    bool withCount;
    bool result;
    std::string bytes; // what a successful read delivers; with a count, its length is the count
};

inline void ExpectReads(Tarnvale::IOUnit* unit, std::initializer_list<ReadCase> cases)
{
    for (const ReadCase& c : cases) {
        std::vector<char> buffer(c.size + 1);
        uint32_t count = 99;
        EXPECT_EQ(unit->Read(buffer.data(), c.offset, c.size, c.withCount ? &count : nullptr), c.result)
            << "offset " << c.offset << " size " << c.size;
        uint32_t delivered = c.withCount ? count : c.result ? c.size : 0;
        if (c.withCount) {
            EXPECT_EQ(count, c.bytes.size()) << "offset " << c.offset;
        }
        if (c.result && delivered == c.bytes.size()) {
            EXPECT_EQ(std::string(buffer.data(), delivered), c.bytes) << "offset " << c.offset;
        }
    }
}

} // namespace TarnvaleTest
