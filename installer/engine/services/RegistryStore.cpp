// RegistryStore.cpp - hive files of one line per value:
//   key <TAB> name <TAB> type <TAB> data
// type is "sz", "dword" or "other"; backslash, tab, CR and LF inside fields are escaped as \\, \t, \r
// and \n, so that every value keeps to one line.
#include "engine/services/RegistryStore.h"

#include "engine/text/StringUtilities.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Backslashes are doubled so that Unescape can tell them from its own marks: the key
// "Software\test" would otherwise come back with a tab in place of "\t".
std::string Escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string Unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is; the test also keeps the
        // ++i below inside the text.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        // Turns a doubled backslash into one. An unknown pair such as "\x" loses its backslash and
        // gives "x".
        default: out += text[i]; break;
        }
    }
    return out;
}

// Callers may write a key with or without trailing backslashes; both must reach the same entry, so
// each public method and Load pass keys through here.
std::string KeyOf(std::string_view key)
{
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return std::string(key);
}

// Whether the entry's key is the key or lies below it.
bool IsAtOrBelow(std::string_view entryKey, std::string_view key)
{
    // The character after the prefix must be a separator: for the key "Software\Game",
    // "Software\Game2" has '2' at index 13 and is a sibling, not a subkey. An empty key therefore
    // does not match ordinary keys such as "Software".
    if (entryKey.size() > key.size() && entryKey[key.size()] != '\\')
        return false;
    return entryKey.size() >= key.size() && CompareIgnoringCase(entryKey.substr(0, key.size()), key) == 0;
}

// The words written here are the ones Load compares with; change both together.
const char* TypeName(RegistryValue::Type type)
{
    switch (type) {
    case RegistryValue::Type::String: return "sz";
    case RegistryValue::Type::Number: return "dword";
    default: return "other";
    }
}

} // namespace

// Entries that differ only in case are equal to the map, so "Path" and "PATH" are one value.
// Writing the second replaces the data and keeps the first spelling of the name.
bool RegistryStore::EntryLess::operator()(const Entry& a, const Entry& b) const
{
    const int byKey = CompareIgnoringCase(a.key, b.key);
    return byKey != 0 ? byKey < 0 : CompareIgnoringCase(a.name, b.name) < 0;
}

RegistryStore::RegistryStore(std::string folder) : folder_(std::move(folder)) {}

std::string RegistryStore::FileOf(RegistryHive hive) const
{
    return (std::filesystem::path(folder_) / (hive == RegistryHive::User ? "user.hive" : "machine.hive")).string();
}

// Call under lock_. The hive's file is read on first use and the map in memory serves from then
// on; the returned reference is to that map, so it too is for use under the lock.
RegistryStore::Hive& RegistryStore::Load(RegistryHive hive)
{
    const int index = hive == RegistryHive::User ? 0 : 1;
    Hive& values = hives_[index];
    if (loaded_[index] || folder_.empty())
        return values;
    // Set before the file is opened: a file that does not exist yet counts as a loaded, empty
    // hive.
    loaded_[index] = true;
    std::ifstream in(FileOf(hive), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Four tab-separated fields; a line of another shape is skipped.
        size_t tabs[3];
        size_t from = 0;
        bool complete = true;
        // Splitting comes before unescaping, since escaped fields hold no real tabs. For key
        // "Software", name "Path" and type "sz" the tabs are at 8, 13 and 16, so the name is 4
        // characters from 9 and the data starts at 17.
        for (size_t& tab : tabs) {
            tab = line.find('\t', from);
            if (tab == std::string::npos) {
                complete = false;
                break;
            }
            from = tab + 1;
        }
        if (!complete)
            continue;
        const std::string key = Unescape(std::string_view(line).substr(0, tabs[0]));
        const std::string name = Unescape(std::string_view(line).substr(tabs[0] + 1, tabs[1] - tabs[0] - 1));
        const std::string_view type = std::string_view(line).substr(tabs[1] + 1, tabs[2] - tabs[1] - 1);
        RegistryValue value;
        const std::string data = Unescape(std::string_view(line).substr(tabs[2] + 1));
        if (type == "dword") {
            value.type = RegistryValue::Type::Number;
            // Base 10, as Save writes it; text that is no number reads as 0.
            value.number = static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
        } else {
            value.type = type == "sz" ? RegistryValue::Type::String : RegistryValue::Type::Other;
            value.data = data;
        }
        // Of two lines for the same place, the later one wins.
        values.insert_or_assign(Entry{KeyOf(key), name}, value);
    }
    return values;
}

// Call under lock_, which it does not take itself. Without a folder there is nothing to write, and
// that counts as success.
bool RegistryStore::Save(RegistryHive hive)
{
    if (folder_.empty())
        return true;
    std::ostringstream text;
    for (const auto& [entry, value] : Load(hive)) {
        text << Escape(entry.key) << '\t' << Escape(entry.name) << '\t'
             << TypeName(value.type) << '\t'
             << (value.type == RegistryValue::Type::Number ? std::to_string(value.number) : Escape(value.data))
             << '\n';
    }
    const std::string path = FileOf(hive);
    const std::string temporary = path + ".new";
    std::error_code error;
    // The error is not looked at here: if the folder could not be made, opening the temporary file
    // fails and is caught below.
    std::filesystem::create_directories(folder_, error);
    {
        // The block closes the stream before the rename, which Windows may refuse for an open
        // file. On a failed write the old hive file is still in place.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.flush();
        if (!out)
            return false;
    }
    std::filesystem::rename(temporary, path, error);
    return !error;
}

bool RegistryStore::Read(RegistryHive hive, std::string_view key, std::string_view name, RegistryValue& value)
{
    // Reading needs the lock too, because the first access fills the map from the file.
    std::lock_guard<std::mutex> guard(lock_);
    const Hive& values = Load(hive);
    const auto found = values.find(Entry{KeyOf(key), std::string(name)});
    if (found == values.end())
        return false;
    value = found->second;
    return true;
}

// False means that the file was not updated; the value is in memory by then, and Read returns it.
bool RegistryStore::Write(RegistryHive hive, std::string_view key, std::string_view name, const RegistryValue& value)
{
    std::lock_guard<std::mutex> guard(lock_);
    Load(hive).insert_or_assign(Entry{KeyOf(key), std::string(name)}, value);
    return Save(hive);
}

bool RegistryStore::DeleteValue(RegistryHive hive, std::string_view key, std::string_view name)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Load(hive).erase(Entry{KeyOf(key), std::string(name)}) == 0)
        return false;
    return Save(hive);
}

bool RegistryStore::DeleteKey(RegistryHive hive, std::string_view key)
{
    std::lock_guard<std::mutex> guard(lock_);
    Hive& values = Load(hive);
    // The key's own values, and those of every key below it.
    const std::string own = KeyOf(key);
    size_t removed = 0;
    // The whole map is walked because a key's subkeys need not follow it directly: "Game 2" can
    // sort between "Game" and "Game\Sub", as a space comes before a backslash.
    for (auto it = values.begin(); it != values.end();) {
        if (IsAtOrBelow(it->first.key, own)) {
            it = values.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    // When nothing matched, the file is not rewritten.
    return removed != 0 && Save(hive);
}

bool RegistryStore::HasKey(RegistryHive hive, std::string_view key)
{
    std::lock_guard<std::mutex> guard(lock_);
    const std::string own = KeyOf(key);
    for (const auto& [entry, value] : Load(hive))
        if (IsAtOrBelow(entry.key, own))
            return true;
    return false;
}
