// Tests of the option table: the parse rule, repeated and unknown options, numbers, and host paths.
#include "AppFixture.h"

#include "engine/OptionStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class CommandLineOptions : public AppTest::AppFixture {
protected:
    void Parse(std::vector<const char*> arguments)
    {
        arguments.insert(arguments.begin(), "ebh-updater");
        ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
    }
};

TEST_F(CommandLineOptions, TheDestinationGetsOneTrailingSeparator)
{
    Parse({"--destination=C:\\Games\\X"});
    EXPECT_EQ(DestinationFromOption(GetOption("destination")), "C:\\Games\\X\\");
    EXPECT_EQ(DestinationFromOption("C:\\Games\\X\\"), "C:\\Games\\X\\");
    EXPECT_EQ(DestinationFromOption(""), "");
}

TEST_F(CommandLineOptions, NumbersReadLikeAtoiAndThePortKeepsSixteenBits)
{
    struct Case {
        const char* argument;
        const char* option;
        int32_t number;
    };
    const Case cases[] = {
        {"--hiddenProcessing=abc", "hiddenProcessing", 0},
        {"--hiddenProcessing=0", "hiddenProcessing", 0},
        {"--hiddenProcessing= 12x", "hiddenProcessing", 12},
        {"--toolsPatching=-3", "toolsPatching", -3},
        {"--hiddenPort=70000", "hiddenPort", 70000},
    };
    for (const Case& each : cases) {
        ClearOptions();
        Parse({each.argument});
        EXPECT_EQ(GetOptionNumber(each.option), each.number) << each.argument;
    }
    EXPECT_EQ(GetChannelPort(), 4464);
    ClearOptions();
    EXPECT_EQ(GetChannelPort(), 9111);
}

TEST_F(CommandLineOptions, AnUnknownOptionEndsTheParse)
{
    Parse({"--conditions=A", "--bogus", "--destination=X"});
    EXPECT_EQ(GetOption("conditions"), "A");
    EXPECT_EQ(GetOption("destination"), "");
}

TEST_F(CommandLineOptions, TheLastOfARepeatedOptionWinsInEitherForm)
{
    Parse({"--conditions=A", "--conditions", "B", "--messageAnswer=2", "--directoryAnswer", "cancel"});
    EXPECT_EQ(GetOption("conditions"), "B");
    EXPECT_EQ(GetOption("messageAnswer"), "2");
    EXPECT_EQ(GetOption("directoryAnswer"), "cancel");
}

TEST_F(CommandLineOptions, AHostPathBecomesItsDriveForm)
{
    const std::string host = Host("Games/X");
    const std::string errors = Host("messages.txt");
    Parse({"--destination", host.c_str(), ("--errors=" + errors).c_str(), "--conditions=/not/a/path"});
    EXPECT_EQ(GetOption("destination"), "C:\\Games\\X");
    EXPECT_EQ(GetOption("errors"), "C:\\messages.txt");
    EXPECT_EQ(GetOption("conditions"), "/not/a/path");
}

} // namespace
