// Tests of version numbers and of the executable version reader.
#include "engine/version/PEVersionReader.h"
#include "engine/version/VersionNumber.h"

#include "support/PEFixture.h"

#include <gtest/gtest.h>

// Checks the parsing and ordering of four-part version numbers, then the reader that finds the
// version record in an executable image. The reader tests share one path: BuildPEFixture makes the
// bytes in memory, PEMemorySource serves them with their exact length, and ReadPEFixedVersion
// fills a PEFixedVersion. Complete images must give back the values in the options, while
// shortened or foreign input must fail.
TEST(VersionNumberTest, Parse)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"3.0.2.17", "3.0.2.17"},
        {"3.0.2", "-1.-1.-1.-1"},
        {"1.2.3.-4", "-1.-1.-1.-1"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"  1.2.3.4", "1.2.3.4"},
        {"1. 2.\t3.+4", "1.2.3.4"},
        {"1 .2.3.4", "-1.-1.-1.-1"},
        {"", "-1.-1.-1.-1"},
        {"1.2.3.", "-1.-1.-1.-1"},
        {"1.2.3.4294967296", "-1.-1.-1.-1"},
        {"2147483647.0.0.0", "2147483647.0.0.0"},
        {"1.2.3.4x", "1.2.3.4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionNumber::Parse(c.text).ToString(), c.expected) << '"' << c.text << '"';
    EXPECT_FALSE(VersionNumber::Parse(nullptr).IsValid());
}

TEST(VersionNumberTest, Compare)
{
    const VersionNumber invalid;
    EXPECT_EQ(invalid.ToString(), "-1.-1.-1.-1");
    EXPECT_TRUE(VersionNumber(2, 0, 0, 0).IsGreaterThan(VersionNumber(1, 99, 99, 99)));
    EXPECT_FALSE(VersionNumber(1, 2, 3, 4).IsGreaterThan(VersionNumber(1, 2, 3, 4)));
    EXPECT_FALSE(VersionNumber(1, 2, 3, 4).IsLessThan(VersionNumber(1, 2, 3, 4)));
    // An invalid version has -1 in each part, so it sorts below 0.0.0.0.
    EXPECT_TRUE(invalid.IsLessThan(VersionNumber(0, 0, 0, 0)));
    // Parts compare as numbers: 10 beats 9 here, although "10" sorts before "9" as text.
    EXPECT_TRUE(VersionNumber(1, 10, 0, 0).IsGreaterThan(VersionNumber(1, 9, 9, 9)));
    EXPECT_EQ(VersionNumber::Compare(VersionNumber(1, 2, 3, 5), VersionNumber(1, 2, 3, 4)), 1);
    EXPECT_EQ(VersionNumber(1, 2, 3, 4).GetPart(3), 4);
}

TEST(PEVersionReaderTest, ReadsBothVersionsOfNarrowAndWideImages)
{
    for (bool wide : {false, true}) {
        PEFixtureOptions options;
        options.wide = wide;
        const auto file = BuildPEFixture(options);
        PEMemorySource source(file.data(), file.size());
        PEFixedVersion version;
        ASSERT_TRUE(ReadPEFixedVersion(source, version)) << wide;
        EXPECT_EQ(version.fileVersionMS, options.fileVersionMS);
        EXPECT_EQ(version.fileVersionLS, options.fileVersionLS);
        EXPECT_EQ(version.productVersionMS, options.productVersionMS);
        EXPECT_EQ(version.productVersionLS, options.productVersionLS);
    }
}

TEST(PEVersionReaderTest, RefusesFilesWithoutACompleteVersionRecord)
{
    PEFixtureOptions noVersion;
    noVersion.resourceType = 3; // icons only
    PEFixtureOptions shortValue;
    // The fixed version record of Windows takes 52 bytes, so a value of 51 is one byte short.
    shortValue.valueLength = 51;
    for (const auto& options : {noVersion, shortValue}) {
        const auto file = BuildPEFixture(options);
        PEMemorySource source(file.data(), file.size());
        PEFixedVersion version;
        EXPECT_FALSE(ReadPEFixedVersion(source, version));
        EXPECT_EQ(version.fileVersionMS, 0u);
    }
    const uint8_t notAnImage[] = "plain text, no executable header";
    PEMemorySource source(notAnImage, sizeof notAnImage);
    PEFixedVersion version;
    EXPECT_FALSE(ReadPEFixedVersion(source, version));
}

TEST(PEVersionReaderTest, EveryTruncationFailsCleanly)
{
    const auto file = BuildPEFixture();
    for (size_t length = 0; length < kPEFixtureVersionEnd; ++length) {
        // A copy of exactly the prefix, so that a read past it is caught by the sanitizers too.
        const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
        PEMemorySource source(prefix.data(), prefix.size());
        PEFixedVersion version;
        EXPECT_FALSE(ReadPEFixedVersion(source, version)) << length;
    }
    // The shortest prefix that succeeds: one byte less was refused by the loop's last pass.
    PEMemorySource source(file.data(), kPEFixtureVersionEnd);
    PEFixedVersion version;
    EXPECT_TRUE(ReadPEFixedVersion(source, version));
}
