// Tests of the attribute tables of the operation classes and the script parser.
#include "engine/base/FileOperation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Target records what the setters were given, so the tests can see which table entry ran and with
// which value. Each test builds an AttributeParser table over it, feeds names and values through
// ParseAll or Parse, then compares the level and message of the Result with the strings left in
// Target. An untouched string stays empty, which shows that no setter wrote it.
struct Target {
    Result SetName(const char* value)
    {
        name = value;
        return Result::Ok();
    }
    Result SetOther(const char* value)
    {
        other = value;
        return Result::Ok();
    }
    Result Warn(const char* value) { return Result::Warning(value); }
    std::string name;
    std::string other;
};

} // namespace

TEST(AttributeParser, ParseAllKeepsTheWorstAndTheLastTextAtThatLevel)
{
    const AttributeParser<Target> table{
        {"name", &Target::SetName},
        {"warn", &Target::Warn},
        {"name", &Target::SetOther}, // a name listed twice keeps its first setter
    };
    // The attributes alternate name and value. An unknown name does not stop the parse: in the
    // fourth case "kept" is still stored after "bad" fails. "Name" then fails too, since names are
    // case-sensitive, and its text replaces the one for "bad". In the last case a later warning
    // leaves the error in place.
    struct Case {
        std::vector<const char*> attributes;
        ResultLevel level;
        const char* message;
        const char* name;
    };
    const Case cases[] = {
        {{}, ResultLevel::SUCCESS, "", ""},
        {{"name", "a", "name", "b"}, ResultLevel::SUCCESS, "", "b"},
        {{"warn", "first", "warn", "second"}, ResultLevel::WARNING, "second", ""},
        {{"bad", "x", "name", "kept", "Name", "y"}, ResultLevel::ERROR,
         "Unrecognized attribute \"Name\". (AttributeParser::Parse)", "kept"},
        {{"bad", "x", "warn", "later"}, ResultLevel::ERROR, "Unrecognized attribute \"bad\". (AttributeParser::Parse)",
         ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> list = c.attributes;
        // ParseAll gets a bare pointer without a length, so the null entry marks the end of the
        // list.
        list.push_back(nullptr);
        Target target;
        Result result;
        table.ParseAll(result, target, list.data());
        EXPECT_EQ(result.level, c.level) << testing::PrintToString(c.attributes);
        EXPECT_EQ(result.message, c.message) << testing::PrintToString(c.attributes);
        EXPECT_EQ(target.name, c.name) << testing::PrintToString(c.attributes);
        EXPECT_EQ(target.other, "");
    }
}

TEST(AttributeParser, ATableHoldsAtMost1024Names)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1030; ++i)
        names.push_back("n" + std::to_string(i));
    // Pointers to the names are taken only once the vector is complete, because growing it can
    // move the characters of short strings.
    std::vector<AttributeParser<Target>::Entry> entries;
    for (const std::string& name : names)
        entries.push_back({name.c_str(), &Target::SetName});
    const AttributeParser<Target> table(entries);
    Target target;
    Result result;
    // The names count from n0, so n1023 is the 1024th and last one held; n1024 is unknown and
    // leaves the target as it was.
    EXPECT_EQ(table.Parse(result, target, "n1023", "last").level, ResultLevel::SUCCESS);
    EXPECT_EQ(target.name, "last");
    EXPECT_EQ(table.Parse(result, target, "n1024", "dropped").level, ResultLevel::ERROR);
    EXPECT_EQ(target.name, "last");
}
