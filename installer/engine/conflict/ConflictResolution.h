// ConflictResolution.h - what an operation does when the path it writes is already occupied: its
// "conflict" attribute, a strategy keyword optionally followed by "/" and a text to show.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class ConflictStrategy : int32_t {
    warn = 0,
    already_installed = 1,
    replace = 2,
    overlay_folders = 3,
};

class ConflictResolution {
public:
    ConflictResolution() = default;
    ConflictResolution(ConflictStrategy strategy, std::string text) : strategy_(strategy), text_(std::move(text)) {}

    // Strategy from the first "/"-field (warn when unknown, with an ERROR naming the whole text), text
    // from the second; both are set in every case.
    Result Parse(std::string_view text);

    // The outcome of writing a file over the existing file at the path (readOnly: its attribute).
    Result ReplaceFile(std::string_view path, bool readOnly) const;

    ConflictStrategy GetStrategy() const { return strategy_; }
    const std::string& GetText() const { return text_; }

    // The text, or the localized "{%sAlreadyInstalled}" with the product name when it is empty.
    std::string AlreadyInstalledText() const;

private:
    ConflictStrategy strategy_ = ConflictStrategy::warn;
    std::string text_;
};
