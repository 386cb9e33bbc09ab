// CreateRegistryKey.h - registry_key: writes one registry value under the maker's key once the files
// are in place, and leaves the line that removes it again in the uninstall data.
#pragma once

#include "engine/base/FileOperation.h"

#include <cstdint>
#include <string>

class CreateRegistryKey : public FileOperation {
public:
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // The where flags, the value, the key and the value name are needed; adds the uninstall line.
    Result& Validate(Result& result) override;
    Result& Estimate(Result& result) override;
    Result& Execute(Result& result) override;
    // Writes the value; a failure is a WARNING.
    Result& Postflight(Result& result) override;

    Result SetKeyName(const char* value);
    Result SetValueName(const char* value);
    Result SetRegistryDestination(const char* value);
    // Each of the four value attributes also sets the kind: the last one given decides.
    Result SetString(const char* value);
    Result SetDword(const char* value);
    Result SetTargetPath(const char* value);
    Result SetTargetAlias(const char* value);

private:
    enum ValueKind : int32_t { kKindNone, kKindString, kKindDword, kKindTargetPath, kKindTargetAlias };

    Result SetText(const char* value, ValueKind kind);

    std::string keyName_;
    std::string valueName_;
    int32_t where_ = 0; // 1 user, 2 the online service's key, 4 machine
    std::string text_;
    uint32_t number_ = 0;
    int32_t kind_ = kKindNone;
};
