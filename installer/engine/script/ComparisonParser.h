// ComparisonParser.h - conditional sections of the install script: an if element tests condition
// names from its attributes, else turns the test over, and elements in a branch not taken create
// nothing. The decision is made while the script is parsed.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/Result.h"
#include "engine/script/Conditions.h"

class ComparisonParser {
public:
    // True while the current position lies in a branch not taken of any enclosing if element.
    bool IsSkipping() const { return stack_.IsSkipping(); }

    // Start tag of "if": applies the condition attributes in document order to an accumulator that
    // starts false, then opens a section that is skipped unless it ended true. An unrecognized attribute
    // is an ERROR (the others are still applied) and opens no section. Runs also while skipping, so
    // that nesting stays balanced.
    Result OnIf(const char* const* attributes);
    // End tag of "if".
    Result OnEndIf();
    // Start and end tag of "else" alike: the innermost section's branch turns over.
    Result OnElse();

private:
    // The if element's attribute table, and the actions of its attributes on the accumulator.
    static AttributeParser<ComparisonParser> BuildIfTable();
    Result OrTrue(const char* condition);
    Result OrFalse(const char* condition);
    Result AndTrue(const char* condition);
    Result AndFalse(const char* condition);

    ConditionStack stack_;
    bool accumulator_ = false;
};
