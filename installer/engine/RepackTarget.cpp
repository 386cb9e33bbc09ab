// RepackTarget.cpp - the refusals of targets that hold no archive, and the options reader.
#include "engine/RepackTarget.h"

#include "engine/text/StringUtilities.h"

// Gives targets without an archive their inherited answers, and parses the option texts that
// targets share. The archive calls fail with an ERROR and leave their other arguments untouched,
// so an archive target has to override them.
Result& RepackTarget::DoRUZCopy(Result& result, RUZFile&, std::string_view)
{
    return result = Result::Error("Current target is not an RUZ archive. (RepackTarget::DoRUZCopy)");
}

bool RepackTarget::ReplacesInPlace(std::string_view)
{
    return false;
}

Result& RepackTarget::GetRUZArchive(Result& result, ArchiveHandle&)
{
    return result = Result::Error("Current target is not an RUZ archive. (RepackTarget::GetRUZArchive)");
}

std::vector<std::pair<std::string, std::string>> RepackTarget::ReadOptions(std::string_view options)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Even fields are keys and odd ones values: "a/1/b" yields (a, 1), then stops at b, whose
    // value is empty, and drops it.
    for (int32_t field = 0;; field += 2) {
        std::string key = GetField(options, '/', field);
        std::string value = GetField(options, '/', field + 1);
        if (key.empty() || value.empty())
            return pairs;
        pairs.emplace_back(std::move(key), std::move(value));
    }
}

bool RepackTarget::ReadTypeAndCreator(std::string_view value, uint32_t& type, uint32_t& creator)
{
    if (value.size() != 8)
        return false;
    const auto word = [value](size_t at) {
        uint32_t number = 0;
        // The cast keeps a character above 0x7F from sign-extending over the bytes already shifted
        // in. "TEXTttxt" gives type 0x54455854 and creator 0x74747874.
        for (size_t i = at; i < at + 4; ++i)
            number = (number << 8) | static_cast<uint8_t>(value[i]);
        return number;
    };
    type = word(0);
    creator = word(4);
    return true;
}
