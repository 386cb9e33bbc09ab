// The ARC4 unit: the published cipher's known answer, a sequential round trip, and its refusals.
#include "packages/iounit/IOARC4Unit.h"
#include "packages/iounit/IOMemoryUnit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace Tarnvale;

const uint8_t kKey[] = {'K', 'e', 'y'};

std::string Stored(IOUnit* memory)
{
    int64_t size = 0;
    EXPECT_TRUE(memory->GetSize(&size));
    std::string bytes(size_t(size), '\0');
    EXPECT_TRUE(memory->Read(bytes.data(), 0, uint32_t(size), nullptr));
    return bytes;
}

TEST(IOARC4Unit, WritesTheCiphersKnownAnswerAndReadsItBack)
{
    IOUnit* memory = IOMemoryUnit::Create();
    IOUnit::AddRef(memory);
    IOARC4Unit* writer = IOARC4Unit::Create(kKey, sizeof kKey, 16, memory);
    ASSERT_NE(writer, nullptr);
    // Key "Key", plain text "Plaintext": BB F3 16 E8 D9 40 AF 0A D3. Written in two calls, the
    // keystream runs on from the first to the second.
    const std::string plain = "Plaintext";
    EXPECT_TRUE(writer->Write(plain.data(), 0, 4));
    EXPECT_TRUE(writer->Write(plain.data() + 4, 4, 5));
    EXPECT_EQ(plain, "Plaintext"); // the caller's bytes stay as they are
    EXPECT_EQ(Stored(memory), std::string("\xBB\xF3\x16\xE8\xD9\x40\xAF\x0A\xD3", 9));
    // A write larger than the scratch buffer fails and consumes no keystream.
    const std::string large(17, 'x');
    EXPECT_FALSE(writer->Write(large.data(), 9, 17));
    int64_t size = 0;
    EXPECT_TRUE(writer->GetSize(&size));
    EXPECT_EQ(size, 9);
    EXPECT_TRUE(IOUnit::Release(writer));

    IOUnit::AddRef(memory);
    IOARC4Unit* reader = IOARC4Unit::Create(kKey, sizeof kKey, 0, memory);
    ASSERT_NE(reader, nullptr);
    char back[16] = {};
    uint32_t count = 0;
    EXPECT_TRUE(reader->Read(back, 0, 6, &count));
    EXPECT_EQ(count, 6u);
    EXPECT_TRUE(reader->Read(back + 6, 6, 10, &count)); // cut at the end: only 3 bytes deciphered
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(back, 9), plain);
    EXPECT_TRUE(IOUnit::Release(reader));
    EXPECT_TRUE(IOUnit::Release(memory));
}

TEST(IOARC4Unit, NeedsAnInnerUnitAndAKeyOfOneTo256Bytes)
{
    EXPECT_EQ(IOARC4Unit::Create(kKey, sizeof kKey, 16, nullptr), nullptr);
    const uint8_t longKey[257] = {};
    for (uint32_t length : {0u, 257u}) {
        // The inner unit is released with the refusal; the sanitized build sees it go.
        EXPECT_EQ(IOARC4Unit::Create(longKey, length, 16, IOMemoryUnit::Create()), nullptr) << length;
    }
    IOARC4Unit* unit = IOARC4Unit::Create(longKey, 256, 16, IOMemoryUnit::Create());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetIdentifier(), FourCC("arc4"));
    EXPECT_TRUE(IOUnit::Release(unit));
}

} // namespace
