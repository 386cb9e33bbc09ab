// UninstallInfo.cpp - uninstall settings of installed objects.
#include "engine/base/UninstallInfo.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/KeywordTable.h"
#include "engine/text/StringUtilities.h"

namespace {

// Turns the uninstall keyword of an installed object into a type, checks that type and its message
// against the kind of object, and writes both as attribute text. The setters accept any
// combination; only ValidateForFile and ValidateForFolder reject the ones that make no sense.
// GetAttributeText does not call them, so the caller has to validate first.
const KeywordTable& UninstallTypes()
{
    static const KeywordTable table = KeywordTable::Build({
        {"normal", static_cast<int32_t>(UninstallType::normal)},
        {"skip", static_cast<int32_t>(UninstallType::skip)},
        {"defer", static_cast<int32_t>(UninstallType::defer)},
        {"recursive", static_cast<int32_t>(UninstallType::recursive)},
    });
    return table;
}

} // namespace

Result UninstallInfo::SetUninstallType(std::string_view text)
{
    int32_t value = static_cast<int32_t>(UninstallType::normal);
    const bool found = UninstallTypes().Find(text, value);
    // The type is assigned even when the keyword is unknown, so a type set earlier is not kept.
    type_ = static_cast<UninstallType>(value);
    if (found)
        return Result::Ok();
    return Result::Error(Localize("Unrecognized uninstall type \"%s\". {ContactTechSupport} (UninstallInfo::SetUninstallType)",
                                  std::string(text).c_str()));
}

Result UninstallInfo::ValidateForFile() const
{
    // This test comes first, so a recursive file that also has a message gets the error about the
    // type.
    if (type_ == UninstallType::recursive)
        return Result::Error(Localize("You can only use recursive uninstallation on folders. {ContactTechSupport} (UninstallInfo::ValidateForFile)"));
    if (HasMessage())
        return Result::Error(Localize("You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} (UninstallInfo::ValidateForFile)",
                                      optionMessage_.c_str()));
    return Result::Ok();
}

Result UninstallInfo::ValidateForFolder() const
{
    // A recursive folder without a message passes, while a message on a folder of type skip, defer
    // or normal fails.
    if (HasMessage() && type_ != UninstallType::recursive)
        return Result::Error(Localize("You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} (UninstallInfo::ValidateForFolder)",
                                      optionMessage_.c_str()));
    return Result::Ok();
}

std::string UninstallInfo::GetAttributeText() const
{
    // Only the recursive case looks at the message; with the other types it is left out silently.
    // A recursive folder with the message "Remove saves" gives type="recursive"
    // option_message="Remove saves".
    switch (type_) {
    case UninstallType::skip:
        return "type=\"skip\"";
    case UninstallType::defer:
        return "type=\"defer\"";
    case UninstallType::recursive:
        // The line is XML: a quote or an ampersand in the message must not end or break the
        // attribute, and the text is never cut, which would lose the closing quote.
        if (HasMessage())
            return "type=\"recursive\" option_message=\"" + HtmlEscape(optionMessage_) + "\"";
        return "type=\"recursive\"";
    case UninstallType::normal:
        break;
    }
    return "";
}
