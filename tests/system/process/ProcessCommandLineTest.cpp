// The command line as the child's runtime reads it back, argument lists split from their text, and the
// process's own arguments.
#include "system/process/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tarnvale::Process;

namespace {

// The argument parsing of the Windows runtime, written from its rules: whitespace separates outside
// quotes; 2n backslashes before a quote give n and the quote toggles quoting; 2n+1 give n and a literal
// quote; other backslashes are literal. The program name ends at the next quote when it starts quoted.
std::vector<std::string> ParseCommandLine(const std::string& line)
{
    std::vector<std::string> arguments;
    size_t index = 0;
    std::string program;
    if (line[0] == '"') {
        size_t end = line.find('"', 1);
        program = line.substr(1, end - 1);
        index = end + 1;
    }
    arguments.push_back(program);
    while (index < line.size()) {
        while (index < line.size() && (line[index] == ' ' || line[index] == '\t'))
            ++index;
        if (index >= line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (index < line.size() && (quoted || (line[index] != ' ' && line[index] != '\t'))) {
            size_t backslashes = 0;
            while (index < line.size() && line[index] == '\\') {
                ++backslashes;
                ++index;
            }
            if (index < line.size() && line[index] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    argument += '"';
                else
                    quoted = !quoted;
                ++index;
            } else {
                argument.append(backslashes, '\\');
                if (index < line.size() && (quoted || (line[index] != ' ' && line[index] != '\t')))
                    argument += line[index++];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

} // namespace

TEST(ProcessCommandLine, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(Process::BuildCommandLine("C:\\x\\p.exe", {"a b", "c"}), "\"C:\\x\\p.exe\" \"a b\" c");
    EXPECT_EQ(Process::BuildCommandLine("C:\\p.exe", {}), "\"C:\\p.exe\"");
    EXPECT_EQ(Process::BuildCommandLine("C:\\p.exe", {"C:\\my dir\\"}), "\"C:\\p.exe\" \"C:\\my dir\\\\\"");
    EXPECT_EQ(Process::BuildCommandLine("C:\\p.exe", {"C:\\dir\\"}), "\"C:\\p.exe\" C:\\dir\\");
    EXPECT_EQ(Process::BuildCommandLine("C:\\p.exe", {"-t", "", "x"}), "\"C:\\p.exe\" -t \"\" x");
}

TEST(ProcessCommandLine, TheChildReadsEveryArgumentBackUnchanged)
{
    const std::vector<std::string> cases[] = {
        {"plain", "two words", "tab\there"},
        {"C:\\Program Files\\Game\\", "trailing\\\\", "ends with \\"},
        {"say \"hi\"", "\"", "a\\\"b", "\\\\\"x y\"\\\\"},
        {"--path=C:\\Games\\Emberholt\\", "-x", "\\\\server\\share\\a b"},
        {"-t", "", "after an empty one"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> parsed = ParseCommandLine(Process::BuildCommandLine("C:\\p.exe", arguments));
        std::vector<std::string> expected = arguments;
        expected.insert(expected.begin(), "C:\\p.exe");
        EXPECT_EQ(parsed, expected);
    }
}

TEST(ProcessCommandLine, RunsOfLineFeedsSeparate)
{
    EXPECT_EQ(Process::SplitArguments("a b\n\nc\n"), (std::vector<std::string>{"a b", "c"}));
    EXPECT_TRUE(Process::SplitArguments("\n\n").empty());
    EXPECT_TRUE(Process::SplitArguments(nullptr).empty());
}

TEST(ProcessCommandLine, OwnArgumentsStartWithTheProgram)
{
    Tarnvale::CommandLineArgs args;
    ASSERT_GE(args.Count(), 1);
    EXPECT_NE(std::string(args[0]).find("tarnvale_system_tests"), std::string::npos);
    EXPECT_EQ(args.Vector()[args.Count()], nullptr);
}
