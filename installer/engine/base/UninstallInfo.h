// UninstallInfo.h - how the uninstaller treats one object that the install leaves on disk, and the
// attribute text of its line in the uninstall description file.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class UninstallType : int32_t {
    normal = 0,
    skip = 1,      // the uninstaller leaves the object alone
    defer = 2,
    recursive = 3, // a folder removed with everything in it
};

class UninstallInfo {
public:
    UninstallInfo() = default;
    UninstallInfo(UninstallType type, std::string optionMessage)
        : type_(type), optionMessage_(std::move(optionMessage)) {}

    // Sets the type from its keyword ("normal", "skip", "defer", "recursive"; exact case). An unknown
    // keyword leaves the type normal and answers an ERROR naming the text.
    Result SetUninstallType(std::string_view text);
    void SetOptionMessage(std::string_view message) { optionMessage_ = std::string(message); }

    // The checks of an object that is a file (neither recursive nor a message) and of a folder (a
    // message only on a recursive folder).
    Result ValidateForFile() const;
    Result ValidateForFolder() const;

    UninstallType GetType() const { return type_; }
    const std::string& GetOptionMessage() const { return optionMessage_; }
    bool IsUninstalled() const { return type_ != UninstallType::skip; }
    bool HasMessage() const { return !optionMessage_.empty(); }

    // The attributes of the object's uninstall line: empty for normal, else type="..." and, for a
    // recursive folder with a message, option_message="..." with the message XML-escaped.
    std::string GetAttributeText() const;

private:
    UninstallType type_ = UninstallType::normal;
    std::string optionMessage_;
};
