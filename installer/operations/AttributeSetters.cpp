// AttributeSetters.cpp - the setter kinds of the operation classes.
#include "operations/AttributeSetters.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns the text of script attributes into member values for the operation classes. Most setters
// pass the value through Expanded, which takes null as empty text, and then store, convert or
// parse what comes back; the product text and keyword setters start from the raw value. Setters
// that merely store or convert report success whatever the text says, while the keyword, conflict
// and uninstall setters can return an error.
std::string Expanded(const char* value)
{
    return Symbols::Get().Substitute(value != nullptr ? value : "");
}

// atoi's reading without its undefined overflow: out-of-range numbers stop at the 32-bit limits.
int32_t ReadNumber(const std::string& text)
{
    // strtoll stops at its own limits, so even a very long number reaches the tests below in
    // range. "3000000000" becomes 2147483647, "12abc" becomes 12, and text without a leading
    // number becomes 0.
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

} // namespace

Result SetTextAttribute(std::string& member, const char* value)
{
    member = Expanded(value);
    return Result::Ok();
}

Result SetProductTextAttribute(std::string& member, const char* value)
{
    member = InstallerProductData::Get().Substitute(value != nullptr ? value : "");
    return Result::Ok();
}

Result SetFlagAttribute(bool& member, const char* value)
{
    // "1", "2" and "-1" set the flag; "0" and an empty value clear it.
    member = ReadNumber(Expanded(value)) != 0;
    return Result::Ok();
}

Result SetNumberAttribute(int32_t& member, const char* value)
{
    member = ReadNumber(Expanded(value));
    return Result::Ok();
}

Result SetKeywordAttribute(int32_t& member, const char* value, const KeywordTable& keywords, const char* unknownFormat,
                           MessageForm form)
{
    const char* written = value != nullptr ? value : "";
    if (keywords.Find(written, member))
        return Result::Ok();
    // The format has to hold exactly one string placeholder, which receives the value as written.
    return Result::Error(form == MessageForm::Localized ? Localize(unknownFormat, written)
                                                        : FormatString(unknownFormat, written));
}

Result SetConflictAttribute(ConflictResolution& member, const char* value)
{
    return member.Parse(Expanded(value));
}

Result SetUninstallAttribute(UninstallInfo& member, const char* value)
{
    return member.SetUninstallType(Expanded(value));
}

Result SetFailureLevelAttribute(Result& member, ResultLevel level, const char* value)
{
    member = Result{level, Expanded(value)};
    return Result::Ok();
}

Result SetVersionPairAttribute(uint32_t& first, uint32_t& second, const char* value)
{
    // Starts from the current values so that a number not matched keeps its old one: with 1 and 2
    // stored, "1f" gives 31 and 2.
    unsigned int numbers[2] = {first, second};
    std::sscanf(Expanded(value).c_str(), "%x,%x", &numbers[0], &numbers[1]);
    first = numbers[0];
    second = numbers[1];
    return Result::Ok();
}
