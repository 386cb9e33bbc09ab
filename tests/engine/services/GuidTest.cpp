// Tests of the GUID text forms.
#include "engine/services/Guid.h"

#include <gtest/gtest.h>

// Parses one dashed GUID with mixed-case digits, checks its fields and its braced upper-case text,
// then feeds malformed strings to the same parser. The braces that StringFromGuid writes are
// refused by UuidFromString, so its output can't be parsed back as it stands.
TEST(GuidTest, OnlyTheDashedHexFormParses)
{
    Guid guid;
    ASSERT_TRUE(UuidFromString("00112233-4455-6677-8899-aAbBcCdDeEfF", guid));
    EXPECT_EQ(guid.data1, 0x00112233u);
    EXPECT_EQ(guid.data2, 0x4455u);
    EXPECT_EQ(guid.data3, 0x6677u);
    const uint8_t tail[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(guid.data4[i], tail[i]) << i;
    EXPECT_EQ(StringFromGuid(guid), "{00112233-4455-6677-8899-AABBCCDDEEFF}");

    const char* const refused[] = {
        "",
        "{00112233-4455-6677-8899-aabbccddeeff}",
        "00112233-4455-6677-8899-aabbccddeef",
        "00112233-4455-6677-8899-aabbccddeeff0",
        "0011223-34455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-8899-aabbccddeefg",
        "00112233+4455-6677-8899-aabbccddeeff",
        "..\\..\\..\\Windows\\System32\\drivers",
        "0x112233-4455-6677-8899-aabbccddeeff",
    };
    for (const char* text : refused) {
        // After the first refusal the GUID is already zero, so a fresh non-zero field makes each
        // pass prove that a failed parse clears it.
        guid.data1 = 7;
        EXPECT_FALSE(UuidFromString(text, guid)) << text;
        EXPECT_EQ(StringFromGuid(guid), "{00000000-0000-0000-0000-000000000000}") << text;
    }
}
