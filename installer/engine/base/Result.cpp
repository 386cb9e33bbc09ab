// Result.cpp - the combining rule and the level labels of the message log.
#include "engine/base/Result.h"

#include <iterator>

void Result::KeepWorst(const Result& other)
{
    if (other.level >= level) {
        level = other.level;
        message = other.message;
    }
}

const char* Result::LevelLabel(ResultLevel level)
{
    // Padded to seven characters so that the log's columns line up.
    static const char* const kLabels[] = {"SUCCESS", "MESSAGE", "WARNING", "  ERROR", " CANCEL"};
    const auto index = static_cast<int32_t>(level);
    if (index < 0 || index >= static_cast<int32_t>(std::size(kLabels)))
        return "UNKNOWN";
    return kLabels[index];
}
