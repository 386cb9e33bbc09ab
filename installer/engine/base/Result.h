// Result.h - the status value of every installer step: a level and the text for the user and logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Levels in ascending seriousness; compared as signed integers.
enum class ResultLevel : int32_t {
    SUCCESS = 0, // nothing to report
    MESSAGE = 1, // information for the logs
    WARNING = 2, // collected and shown at the end of a step
    ERROR = 3,   // stops the step or phase that produced it
    CANCEL = 4,  // the user canceled (also the end of a non-destructive run)
};

struct Result {
    ResultLevel level = ResultLevel::SUCCESS;
    std::string message;

    static Result Ok() { return {}; }
    static Result Message(std::string_view text) { return {ResultLevel::MESSAGE, std::string(text)}; }
    static Result Warning(std::string_view text) { return {ResultLevel::WARNING, std::string(text)}; }
    static Result Error(std::string_view text) { return {ResultLevel::ERROR, std::string(text)}; }
    static Result Cancel(std::string_view text) { return {ResultLevel::CANCEL, std::string(text)}; }

    // The combining rule: other replaces this result when its level is greater than or equal, so a
    // tie keeps the newer message.
    void KeepWorst(const Result& other);

    // True for ERROR and CANCEL.
    bool IsError() const { return level >= ResultLevel::ERROR; }
    std::string GetMessage() const { return message; }

    // The label the message log prints: "SUCCESS", "MESSAGE", "WARNING", "  ERROR", " CANCEL".
    static const char* LevelLabel(ResultLevel level);
    const char* Label() const { return LevelLabel(level); }
};
