// KeywordTable.cpp - name-to-number tables built from literal lists.
#include "engine/base/KeywordTable.h"

// Copies each listed name into the map's own string, so the list need not outlive Build, while
// Find probes with the caller's view directly and writes value only on a hit.
KeywordTable KeywordTable::Build(std::initializer_list<Entry> entries)
{
    KeywordTable table;
    for (const Entry& entry : entries)
        table.Insert(entry.name, entry.value);
    return table;
}

void KeywordTable::Insert(std::string_view name, int32_t value)
{
    entries_.try_emplace(std::string(name), value);
}

bool KeywordTable::Find(std::string_view name, int32_t& value) const
{
    const auto found = entries_.find(name);
    if (found == entries_.end())
        return false;
    value = found->second;
    return true;
}
