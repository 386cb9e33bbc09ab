// InstallLog.h - the HTML install log "{LogFileName}.html" in the install folder: one entry per
// install, newest first under the page's header.
//
// During an install the engine and its companions append lines to the entry; at the end the whole file
// is written again with the new entry at the top. The page's parts come from five template files of the
// installer data, or from built-in texts when any of them is missing. No lock: the UI thread and the
// install worker never log at the same time.
#pragma once

#include "engine/base/Result.h"

#include <string>
#include <string_view>

class InstallLog {
public:
    // Files of a log that is reused must be smaller than this; larger ones start a new log.
    static constexpr uint32_t kMaxReusedSize = 0x40000;
    // The title of a new entry (the product and the patch's versions); set by the patch-script
    // generator at start-up. Without one the title is empty.
    using TitleSource = std::string (*)();

    InstallLog() = default;
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;

    static InstallLog& Get();

    bool IsEmpty() const { return entry_.empty(); }
    // Empties the entry and forgets the previous log's content.
    void Reset();
    // Root 0 of the installer state followed by the product data's "{LogFileName}.html"; empty when the
    // product data has no LogFileName, or one that leads outside the install folder.
    std::string GetLogPath() const;
    // The same below the given folder.
    static std::string LogPathIn(std::string_view folder);
    // The refusal of a LogFileName that leads outside the install folder; SUCCESS for any other or none.
    static Result CheckLogFileName();

    // Loads the template parts (once per process), then the existing log at the path into the content
    // that follows the new entry, or starts a new log when the file is missing, foreign or too large.
    Result& LoadTemplates(Result& result, std::string_view logPath);
    // The content of a new log: header and footer.
    Result& StartFresh(Result& result);

    // Appends the HTML-escaped text and CR LF to the entry.
    void Log(std::string_view text);
    // Logs a result's message ("{Warning}: " or "{Error}: " before the text of a WARNING or ERROR);
    // nothing for an empty message.
    void LogStatus(const Result& result);
    const std::string& GetEntry() const { return entry_; }

    // Writes the log with the entry at the top. The page goes to a working file beside the log that
    // then replaces it, so a failed write leaves the previous log as it was.
    Result& Write(Result& result, std::string_view logPath);

    void SetTitleSource(TitleSource source) { titleSource_ = source; }

private:
    void UseBuiltInTemplates();

    std::string entry_;
    bool templatesLoaded_ = false;
    std::string content_;
    std::string header_;
    std::string entryStartToTitle_;
    std::string entryTitleToContent_;
    std::string entryContentToEnd_;
    std::string footer_;
    TitleSource titleSource_ = nullptr;
};

// The working name a log file is written under before it replaces the log.
std::string WorkingLogPath(std::string_view logPath);
