// RemoveRegistryKey.cpp - the deletion of remove_registry_key.
#include "operations/shell/RemoveRegistryKey.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/services/ShellServices.h"

// Deletes one registry value, in Postflight; Execute leaves the registry alone. The setters fill
// the fields, Validate refuses a script that lacks the flags, the key or the value name, and
// Postflight passes all three to DeleteRegValue.
Result& RemoveRegistryKey::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                  const char* const* attributes)
{
    static const AttributeParser<RemoveRegistryKey> table{
        {"key", &RemoveRegistryKey::SetKey},
        {"value", &RemoveRegistryKey::SetValue},
        {"flags", &RemoveRegistryKey::SetFlags},
        {"optional", &RemoveRegistryKey::SetOptional},
    };
    return CreateAndParse<RemoveRegistryKey>(result, operation, attributes, table);
}

Result RemoveRegistryKey::SetKey(const char* value)
{
    return SetTextAttribute(key_, value);
}

Result RemoveRegistryKey::SetValue(const char* value)
{
    return SetTextAttribute(value_, value);
}

Result RemoveRegistryKey::SetFlags(const char* value)
{
    return SetNumberAttribute(flags_, value);
}

Result RemoveRegistryKey::SetOptional(const char* value)
{
    return SetFlagAttribute(optional_, value);
}

Result& RemoveRegistryKey::Validate(Result& result)
{
    // 0 is the default, so flags left out and flags given as 0 are refused alike.
    if (flags_ == 0)
        return result = Result::Error(
                   Localize("Registry key flags left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
    if (key_.empty())
        return result = Result::Error(
                   Localize("Registry key name left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
    // A key's default value has an empty name, so it cannot be named for deletion here.
    if (value_.empty())
        return result = Result::Error(
                   Localize("Registry value name left unspecified. {ContactTechSupport} (RemoveRegistryKey::Validate)"));
    return result = Result::Ok();
}

Result& RemoveRegistryKey::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& RemoveRegistryKey::Postflight(Result& result)
{
    // The deletion stands first in the condition: with optional_ in front, an optional value would
    // never be deleted. The cast keeps the bits of a negative number, so -1 becomes 0xFFFFFFFF.
    if (DeleteRegValue(key_, value_, static_cast<uint32_t>(flags_)) || optional_)
        return result = Result::Ok();
    return result = Result::Warning(Localize("{ErrorRemovingRegistryKey%s%s}", key_.c_str(), value_.c_str()));
}
