// KeywordTable.h - the installer's vocabulary lookup: exact, case-sensitive names mapped to numbers.
#pragma once

#include "engine/text/TextHash.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

class KeywordTable {
public:
    struct Entry {
        const char* name;
        int32_t value;
    };

    KeywordTable() = default;
    // Inserts the pairs in list order, so a name listed twice keeps its first value.
    static KeywordTable Build(std::initializer_list<Entry> entries);

    // Adds the pair unless the name is present: the first value stays.
    void Insert(std::string_view name, int32_t value);
    // True and the value when the name is present; otherwise false and value untouched. The whole
    // name is compared byte by byte: no prefix match, no case folding, no trimming.
    bool Find(std::string_view name, int32_t& value) const;

private:
    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> entries_;
};
