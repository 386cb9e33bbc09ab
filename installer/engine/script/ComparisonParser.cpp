// ComparisonParser.cpp - the if element's 42 condition attributes and the section bookkeeping.
#include "engine/script/ComparisonParser.h"

#include "engine/base/FileOperation.h"

#include <string>
#include <vector>

using IfTable = AttributeParser<ComparisonParser>;

// The 42 condition attributes. "true_condition" and "false_condition" act as their or_ forms; the
// and_ forms only narrow an accumulator that an earlier attribute made true.
IfTable ComparisonParser::BuildIfTable()
{
    // Two families have one name each and four have ten, the bare name and the name with 1 to 9: 2
    // + 4 × 10 = 42 entries.
    const struct {
        const char* name;
        bool numbered;
        IfTable::Setter action;
    } families[] = {
        {"true_condition", false, &ComparisonParser::OrTrue},
        {"false_condition", false, &ComparisonParser::OrFalse},
        {"or_true_condition", true, &ComparisonParser::OrTrue},
        {"or_false_condition", true, &ComparisonParser::OrFalse},
        {"and_true_condition", true, &ComparisonParser::AndTrue},
        {"and_false_condition", true, &ComparisonParser::AndFalse},
    };
    std::vector<std::string> names; // the table keeps copies; these live while it is built
    std::vector<IfTable::Setter> actions;
    for (const auto& family : families) {
        names.push_back(family.name);
        actions.push_back(family.action);
        // For an unnumbered family the test fails at once, so no digit is added.
        for (char digit = '1'; family.numbered && digit <= '9'; ++digit) {
            names.push_back(family.name + std::string(1, digit));
            actions.push_back(family.action);
        }
    }
    std::vector<IfTable::Entry> entries;
    // The pointers are taken only once names is complete: a push_back that reallocates moves the
    // strings and would leave earlier c_str() results dangling.
    for (size_t i = 0; i < names.size(); ++i)
        entries.push_back({names[i].c_str(), actions[i]});
    return IfTable(entries);
}

Result ComparisonParser::OnIf(const char* const* attributes)
{
    static const IfTable table = BuildIfTable();
    // An if element without condition attributes, or one that starts with an and_ form, therefore
    // stays false and its section is skipped.
    accumulator_ = false;
    Result result;
    table.ParseAll(result, *this, attributes);
    if (!result.IsError())
        stack_.OpenIf(accumulator_);
    return result;
}

Result ComparisonParser::OnEndIf()
{
    stack_.CloseIf();
    return Result::Ok();
}

Result ComparisonParser::OnElse()
{
    stack_.ToggleElse();
    return Result::Ok();
}

Result ComparisonParser::OrTrue(const char* condition)
{
    // Attributes combine strictly left to right, without precedence: or_true A, and_true B,
    // or_true C gives ((A and B) or C). Once the accumulator is true, the name is not looked up.
    accumulator_ = accumulator_ || Conditions::Get().Test(condition);
    return Result::Ok();
}

Result ComparisonParser::OrFalse(const char* condition)
{
    accumulator_ = accumulator_ || !Conditions::Get().Test(condition);
    return Result::Ok();
}

Result ComparisonParser::AndTrue(const char* condition)
{
    accumulator_ = accumulator_ && Conditions::Get().Test(condition);
    return Result::Ok();
}

Result ComparisonParser::AndFalse(const char* condition)
{
    // After or_true A has made the accumulator true, and_false B keeps it true only while B is in
    // neither condition set.
    accumulator_ = accumulator_ && !Conditions::Get().Test(condition);
    return Result::Ok();
}
