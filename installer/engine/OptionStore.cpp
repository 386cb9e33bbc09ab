// OptionStore.cpp - one text per command-line option.
#include "engine/OptionStore.h"

#include "engine/text/TextHash.h"

#include <unordered_map>

namespace {

// Keeps the option texts in one map that is created on first use and shared by the three functions
// below. The hash and equality accept a string_view, so a lookup builds no temporary string.
std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>& Options()
{
    static std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> options;
    return options;
}

} // namespace

void SetOption(std::string_view option, std::string_view value)
{
    Options().insert_or_assign(std::string(option), std::string(value));
}

const std::string& GetOption(std::string_view option)
{
    // Static because the function returns a reference, which must outlive the call for a missing
    // option too.
    static const std::string kNotGiven;
    const auto found = Options().find(option);
    return found != Options().end() ? found->second : kNotGiven;
}

void ClearOptions()
{
    Options().clear();
}
