// InstallLog.cpp - the HTML install log: template parts, reuse of the previous log, and the write.
#include "engine/InstallLog.h"

#include "engine/files/InstallerFile.h"
#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/file/WindowsPath.h"

#include <iterator>
#include <vector>

namespace {

// Gathers the lines of one install as an HTML entry and writes a page that has this entry first
// and the earlier entries below it. LoadTemplates fills the page's parts and the previous log's
// content, Log and LogStatus add escaped text to the entry, and Write joins it all into a working
// file that replaces the log. LoadTemplates must run before Write, which finds the earlier entries
// by skipping the header's length in the loaded content. The log's path comes from the product
// data and is empty when the name is refused.
constexpr const char* kTemplateNames[] = {
    "InstallLogTemplate/BaseHeader.html",          "InstallLogTemplate/EntryStartToTitle.html",
    "InstallLogTemplate/EntryTitleToContent.html", "InstallLogTemplate/EntryContentToEnd.html",
    "InstallLogTemplate/BaseFooter.html",
};

bool EndsWith(std::string_view text, std::string_view tail)
{
    // The size test comes first: for a shorter text the unsigned subtraction would wrap around and
    // substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The file-name part of a path: after its last '/' or '\'.
std::string_view FileNamePart(std::string_view path)
{
    const size_t separator = path.find_last_of("/\\");
    // "logs/Setup" gives "Setup"; a path that ends in a separator gives an empty name.
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

} // namespace

InstallLog& InstallLog::Get()
{
    static InstallLog log;
    return log;
}

void InstallLog::Reset()
{
    // The template parts and templatesLoaded_ stay, so a later install in the same process uses
    // the parts already loaded.
    entry_.clear();
    content_.clear();
    content_.shrink_to_fit();
}

namespace {

// The log's name below the install folder; empty without a LogFileName or when it leads outside.
std::string LogName()
{
    const InstallerProductData& data = InstallerProductData::Get();
    if (!data.HasSymbol("LogFileName"))
        return {};
    // The check needs the substituted name, because the symbol's value decides where the path
    // leads.
    const std::string name = data.Substitute("{LogFileName}.html");
    return Tarnvale::WindowsPath::StaysInside(name) ? name : std::string();
}

} // namespace

std::string InstallLog::GetLogPath() const
{
    return LogPathIn(InstallerState::Get().roots[InstallerState::kRootInstall]);
}

std::string InstallLog::LogPathIn(std::string_view folder)
{
    const std::string name = LogName();
    // No separator is added, so the folder must end in one: "Game/" and "Patch.html" give
    // "Game/Patch.html", but "Game" would give "GamePatch.html".
    return name.empty() ? name : std::string(folder) + name;
}

Result InstallLog::CheckLogFileName()
{
    const InstallerProductData& data = InstallerProductData::Get();
    // LogName is empty both without a LogFileName and for a refused one; testing the symbol first
    // leaves only the refused name for the error.
    if (!data.HasSymbol("LogFileName") || !LogName().empty())
        return Result::Ok();
    return Result::Error(FormatString("The product data names the install log \"%s\", which lies outside the game "
                                      "folder: the install log is written only inside the game folder.",
                                      data.Substitute("{LogFileName}.html").c_str()));
}

void InstallLog::UseBuiltInTemplates()
{
    const std::string name = InstallerProductData::Get().Substitute("{LogFileName}");
    // All five parts are replaced together, even those that were read, so that the opening and
    // closing tags match.
    header_ = FormatString("<html>\r\n<head>\r\n"
                           "  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
                           "  <title>%s</title>\r\n"
                           "  <style type=\"text/css\">\r\n     pre { font-family: serif }\r\n  </style>\r\n"
                           "</head>\r\n<body>\r\n",
                           HtmlEscape(FileNamePart(name)).c_str());
    entryStartToTitle_ = "<h2>";
    entryTitleToContent_ = "</h2>\r\n<pre>\r\n";
    entryContentToEnd_ = "</pre>\r\n";
    footer_ = "</body>\r\n</html>\r\n";
}

Result& InstallLog::LoadTemplates(Result& result, std::string_view logPath)
{
    if (!templatesLoaded_) {
        // Set before the reading, so a failed load is not tried again: the built-in texts then
        // stay until the process ends.
        templatesLoaded_ = true;
        // In the order of kTemplateNames: the same index pairs a file with its part, so both lists
        // must change together.
        std::string* const parts[] = {&header_, &entryStartToTitle_, &entryTitleToContent_, &entryContentToEnd_,
                                      &footer_};
        Result worst;
        for (size_t i = 0; i < std::size(parts); ++i) {
            std::vector<uint8_t> bytes;
            Result read;
            // The failure stays in the local worst and only selects the built-in texts; the
            // caller's result is not touched by it.
            worst.KeepWorst(ReadDiskFile(read, LocateExternalFile(kTemplateNames[i]), bytes));
            parts[i]->assign(bytes.begin(), bytes.end());
        }
        if (worst.IsError())
            UseBuiltInTemplates();
    }

    InstallerFile file;
    uint32_t size = 0;
    // A log that can't be opened is no failure here: StartFresh sets the result back to Ok.
    if (file.Open(result, logPath).IsError() || file.GetFileSize(result, size).IsError())
        return StartFresh(result);
    const size_t parts = header_.size() + entryStartToTitle_.size() + entryTitleToContent_.size() +
                         entryContentToEnd_.size() + footer_.size();
    // A page with an entry is longer than its five parts. With 300 bytes of parts, a file of 300
    // bytes starts a new log and one of 301 is read; at the upper end 262143 bytes are still read
    // and 262144 are not.
    if (size <= parts || size >= kMaxReusedSize)
        return StartFresh(result);
    content_.resize(size);
    if (file.Read(result, 0, size, content_.data()).IsError()) {
        // The earlier entries are lost, but the next write still gets a whole page.
        Result fresh;
        // A separate Result is passed because StartFresh sets its argument to Ok, which would hide
        // the read error from the caller.
        StartFresh(fresh);
        return result;
    }
    // The page must begin and end with the current parts, since Write cuts off exactly
    // header_.size() bytes. A log written with other templates therefore starts anew.
    if (content_.compare(0, header_.size(), header_) != 0 || !EndsWith(content_, footer_))
        return StartFresh(result);
    return result;
}

Result& InstallLog::StartFresh(Result& result)
{
    // The header is included although Write skips it, so new and reused content have the same
    // layout.
    content_ = header_ + footer_;
    return result = Result::Ok();
}

void InstallLog::Log(std::string_view text)
{
    // Escaping happens here, once per line, so Write can copy the entry unchanged.
    entry_ += HtmlEscape(text);
    entry_ += "\r\n";
}

void InstallLog::LogStatus(const Result& result)
{
    if (result.message.empty())
        return;
    switch (result.level) {
    case ResultLevel::WARNING: Log(Localize("{Warning}: %s", result.message.c_str())); break;
    case ResultLevel::ERROR: Log(Localize("{Error}: %s", result.message.c_str())); break;
    default: Log(result.message); break;
    }
}

std::string WorkingLogPath(std::string_view logPath)
{
    return ToNativePath(logPath) + ".temp";
}

Result& InstallLog::Write(Result& result, std::string_view logPath)
{
    // Written whole under the working name, flushed, then moved over the log: a kill or a power cut
    // leaves the old log or the new one. A working file left by an earlier cut is written over, and
    // recovery deletes it at the next start (WorkingLogPath).
    const std::string path = ToNativePath(logPath);
    const std::string working = WorkingLogPath(path);
    const std::string title = titleSource_ != nullptr ? titleSource_() : std::string();
    // Content of 500 bytes under a header of 200 leaves the last 300. The start is limited to the
    // content's size because substr throws beyond the end.
    const std::string_view earlier =
        std::string_view(content_).substr(content_.size() < header_.size() ? content_.size() : header_.size());

    InstallerFile file;
    if (file.Create(result, working).IsError())
        return result;
    uint32_t offset = 0;
    // footer_ is not in the list: the earlier content already ends with it.
    for (std::string_view part : {std::string_view(header_), std::string_view(entryStartToTitle_),
                                  std::string_view(title), std::string_view(entryTitleToContent_),
                                  std::string_view(entry_), std::string_view(entryContentToEnd_), earlier}) {
        Result written;
        // Each part gets its own result, so a later success can't hide an earlier failure; the sum
        // of the sizes so far is the offset of the next part.
        result.KeepWorst(file.Overwrite(written, offset, static_cast<uint32_t>(part.size()), part.data()));
        offset += static_cast<uint32_t>(part.size());
    }
    Result flushed;
    result.KeepWorst(file.Flush(flushed));
    Result closed;
    result.KeepWorst(file.Close(closed));
    if (result.IsError()) {
        Tarnvale::File::Delete(working.c_str());
        return result;
    }
    if (!Tarnvale::File::Replace(working.c_str(), path.c_str())) {
        Tarnvale::File::Delete(working.c_str());
        result.KeepWorst(Result::Error(Localize("{CouldntRename%sTo%s} {ContactTechSupport} (InstallLog::Write)",
                                                working.c_str(), path.c_str())));
        return result;
    }
    // Flushing the file covers its data; flushing the folder is for the changed directory entry.
    Tarnvale::File::FlushDirectory(GetFolderOfPath(path).c_str());
    return result;
}
