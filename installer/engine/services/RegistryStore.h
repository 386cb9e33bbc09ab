// RegistryStore.h - the two-hive registry of platforms without one: the user's and the machine's
// values, each hive kept as one text file in a settings folder.
//
// Keys and value names compare ignoring ASCII case, as in the system registry. A key exists while it
// or a key below it holds a value, so deleting the last value of a key also removes every key above
// it that is left empty, as the system's pruning does. Every change rewrites
// the hive's file whole through a temporary file that is then renamed over it, so a crash leaves the
// old or the new hive, never half of one. Without a folder the store lives in memory only.
#pragma once

#include "engine/services/ShellServices.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

class RegistryStore {
public:
    // folder: a host folder for the hive files "user.hive" and "machine.hive", or empty.
    explicit RegistryStore(std::string folder = {});

    bool Read(RegistryHive hive, std::string_view key, std::string_view name, RegistryValue& value);
    bool Write(RegistryHive hive, std::string_view key, std::string_view name, const RegistryValue& value);
    // Removes one value; false when it was not there.
    bool DeleteValue(RegistryHive hive, std::string_view key, std::string_view name);
    // Removes a key with its values and every key below it; false when nothing was there.
    bool DeleteKey(RegistryHive hive, std::string_view key);
    // Whether the key or a key below it holds a value.
    bool HasKey(RegistryHive hive, std::string_view key);

private:
    // A value's place: its key (without trailing "\") and its name.
    struct Entry {
        std::string key;
        std::string name;
    };
    struct EntryLess {
        bool operator()(const Entry& a, const Entry& b) const;
    };
    using Hive = std::map<Entry, RegistryValue, EntryLess>;

    Hive& Load(RegistryHive hive);
    bool Save(RegistryHive hive);
    std::string FileOf(RegistryHive hive) const;

    std::mutex lock_;
    std::string folder_;
    Hive hives_[2];
    bool loaded_[2] = {false, false};
};
