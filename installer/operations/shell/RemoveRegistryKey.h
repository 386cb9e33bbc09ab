// RemoveRegistryKey.h - remove_registry_key: deletes a registry value under the maker's key once the
// files are in place, with every key that it leaves empty.
#pragma once

#include "engine/base/FileOperation.h"

#include <cstdint>
#include <string>

class RemoveRegistryKey : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The flags, the key and the value name are needed.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;
    // A value that cannot be deleted is a WARNING, or SUCCESS when optional.
    Result& Postflight(Result& result) override;

    Result SetKey(const char* value);
    Result SetValue(const char* value);
    Result SetFlags(const char* value);
    Result SetOptional(const char* value);

private:
    std::string key_;
    std::string value_;
    int32_t flags_ = 0;
    bool optional_ = false;
};
