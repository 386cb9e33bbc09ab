// CreateRegistryKey.cpp - the registry value of registry_key and its uninstall line.
#include "operations/shell/CreateRegistryKey.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/services/ShellServices.h"
#include "engine/text/StringUtilities.h"

// Gathers a key, a value name, a destination and one typed value from the attributes, then writes
// that value to the registry in Postflight. The setters only fill members; kind_ records which of
// text_ and number_ counts. Validate must pass before Postflight runs, because the write does not
// check the members again. Validate also queues the uninstall line, with the same key, value name
// and flags that the write uses later.
Result& CreateRegistryKey::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                                  const char* const* attributes)
{
    static const AttributeParser<CreateRegistryKey> table{
        {"key_name", &CreateRegistryKey::SetKeyName},
        {"value_name", &CreateRegistryKey::SetValueName},
        {"where", &CreateRegistryKey::SetRegistryDestination},
        {"string", &CreateRegistryKey::SetString},
        {"dword", &CreateRegistryKey::SetDword},
        {"target_path", &CreateRegistryKey::SetTargetPath},
        {"target_alias", &CreateRegistryKey::SetTargetAlias},
    };
    return CreateAndParse<CreateRegistryKey>(result, operation, attributes, table);
}

Result CreateRegistryKey::SetKeyName(const char* value)
{
    return SetTextAttribute(keyName_, value);
}

Result CreateRegistryKey::SetValueName(const char* value)
{
    return SetTextAttribute(valueName_, value);
}

Result CreateRegistryKey::SetRegistryDestination(const char* value)
{
    // The keyword becomes a flag in where_. None of the flags is 0, the starting value of where_,
    // which is how Validate recognises that the attribute was left out.
    static const KeywordTable destinations = KeywordTable::Build({
        {"user", kRegistryUserOnly},
        {"vantrel", kRegistryOtherMaker},
        {"machine", kRegistryMachineOnly},
    });
    return SetKeywordAttribute(
        where_, value, destinations,
        "Unknown registry key destination \"%s\"! {ContactTechSupport} (CreateRegistryKey::SetRegistryDestination)",
        MessageForm::Localized);
}

Result CreateRegistryKey::SetText(const char* value, ValueKind kind)
{
    // The kind changes whether or not the text is accepted. After dword and then string, number_
    // keeps its old number, but nothing reads it because kind_ now selects text_.
    kind_ = kind;
    return SetTextAttribute(text_, value);
}

Result CreateRegistryKey::SetString(const char* value)
{
    return SetText(value, kKindString);
}

Result CreateRegistryKey::SetTargetPath(const char* value)
{
    return SetText(value, kKindTargetPath);
}

Result CreateRegistryKey::SetTargetAlias(const char* value)
{
    return SetText(value, kKindTargetAlias);
}

Result CreateRegistryKey::SetDword(const char* value)
{
    kind_ = kKindDword;
    int32_t number = 0;
    const Result result = SetNumberAttribute(number, value);
    // The number is read as signed and stored with the same 32 bits as unsigned, so a parsed -1
    // becomes 4294967295. The assignment happens on failure too; the returned result is what tells
    // the caller that the number is not valid.
    number_ = static_cast<uint32_t>(number);
    return result;
}

Result& CreateRegistryKey::Validate(Result& result)
{
    if (where_ == 0)
        return result = Result::Error(
                   Localize("Registry key flags left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
    // Only the presence of a value attribute is tested, not its content: an empty string or a
    // dword of 0 is a legitimate value and passes.
    if (kind_ == kKindNone)
        return result = Result::Error(
                   Localize("Registry key type left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
    if (keyName_.empty())
        return result = Result::Error(
                   Localize("Registry key name left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
    // In the Windows registry an empty value name means the key's default value, so this check
    // also means that the element cannot set a default value.
    if (valueName_.empty())
        return result = Result::Error(
                   Localize("Registry value name left unspecified. {ContactTechSupport} (CreateRegistryKey::Validate)"));
    // Queued only after all four checks, once per successful call. Key and value name are escaped
    // because they stand inside quoted attributes; the flags are printed in decimal, so the
    // machine destination gives flags="4".
    InstallerState::Get().uninstallLines.push_back(
        FormatString("<remove_registry_key key=\"%s\" value=\"%s\" flags=\"%u\" />", HtmlEscape(keyName_).c_str(),
                     HtmlEscape(valueName_).c_str(), static_cast<uint32_t>(where_)));
    return result = Result::Ok();
}

Result& CreateRegistryKey::Estimate(Result& result)
{
    // Constants, as a registry value costs about the same whatever it holds.
    progressWeight = 1024.0f;
    bytesNeeded = 256;
    return result = Result::Ok();
}

Result& CreateRegistryKey::Execute(Result& result)
{
    return result = Result::Ok();
}

Result& CreateRegistryKey::Postflight(Result& result)
{
    const auto flags = static_cast<uint32_t>(where_);
    bool written = false;
    // A dword is written from number_; the other three kinds all end up as a string written from
    // text_.
    if (kind_ == kKindDword) {
        written = SaveRegDword(keyName_, valueName_, flags, number_);
    } else {
        // A target path or alias names a place in the target root, in native form.
        if (kind_ == kKindTargetPath || kind_ == kKindTargetAlias) {
            // With root "C:/Game/" and target_path "bin/run.exe" the stored text becomes
            // "C:\Game\bin\run.exe". The root is put in front without a separator of its own.
            text_ = ToNativePath(InstallerState::Get().roots[InstallerState::kRootTarget] + text_);
            // text_ now holds the full path, so the kind must change with it: a second Postflight
            // would otherwise put the root in front again.
            kind_ = kKindString;
        }
        written = SaveRegString(keyName_, valueName_, flags, text_);
    }
    // The message carries the key and value name as given in the script. The uninstall line stays
    // queued when the write fails, since Validate added it earlier.
    if (!written)
        return result = Result::Warning(Localize("{CouldntCreateRegistryKey%s%s} (CreateRegistryKey::Postflight)",
                                                 keyName_.c_str(), valueName_.c_str()));
    return result = Result::Ok();
}
