// Tests of the option table: the parse rule, repeated and unknown options, numbers, and host paths.
#include "AppFixture.h"

#include "engine/OptionStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class CommandLineOptions : public AppTest::AppFixture {
protected:
    Result Parse(std::vector<const char*> arguments)
    {
        arguments.insert(arguments.begin(), "ebh-updater");
        return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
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

// A word the parse cannot take goes alone, "--" too; an empty value is none; a known name in another
// case or with other dashes is that option; in the form --name value a word beginning with '-' is the
// next option, so an option without its value takes nothing from its neighbour.
TEST_F(CommandLineOptions, AWordTheParseCannotTakeIsSkippedAlone)
{
    const struct {
        std::vector<const char*> arguments;
        const char* conditions;
        const char* destination;
        bool withoutValue; // an option that needs a value has none
    } cases[] = {
        {{"--conditions=A", "--bogus", "--destination=X"}, "A", "X", false},
        {{"--bogus=1", "--conditions", "A", "-x", "word", "--destination", "X"}, "A", "X", false},
        {{"--conditions", "--destination=X"}, "", "X", true},
        {{"--conditions", "-x", "--destination", "-", "--bogus"}, "", "", true},
        {{"--conditions=-x", "--destination="}, "-x", "", true},
        {{"--", "-Conditions=A", "---DESTINATION", "X"}, "A", "X", false},
    };
    for (const auto& each : cases) {
        std::string line;
        for (const char* argument : each.arguments)
            line += std::string(argument) + " ";
        SCOPED_TRACE(line);
        ClearOptions();
        EXPECT_EQ(Parse(each.arguments).IsError(), each.withoutValue);
        EXPECT_EQ(GetOption("conditions"), each.conditions);
        EXPECT_EQ(GetOption("destination"), each.destination);
    }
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
