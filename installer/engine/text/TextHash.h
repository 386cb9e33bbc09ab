// TextHash.h - hashing for maps keyed by std::string that are searched with string views, so that
// lookups need no copy of the name.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
