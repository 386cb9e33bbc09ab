// MessagePresentation.cpp - the message dialog and the message log of the option "errors".
//
// The message log is UTF-8 text with CR LF line ends, appended to across runs; one call appends one
// block: an empty line, "====  Message Log <date>  ====", one "<label>: <message>" per result, and
// "CLICKED: <button>".
#include "engine/MessagePresentation.h"

#include "engine/files/LineWriter.h"
#include "engine/base/MessageFormatting.h"
#include "engine/OptionStore.h"
#include "engine/services/ShellServices.h"
#include "engine/text/TextFormat.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

bool IsUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool IsLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether the text between a message's parentheses names a place in the code: Class::Method (with an
// optional "/detail"), or a function's name of two or more capitalized words ("TakeGameLock").
bool IsInternalName(std::string_view name)
{
    const size_t slash = name.find('/');
    const std::string_view code = name.substr(0, slash);
    if (slash != std::string_view::npos) {
        const std::string_view detail = name.substr(slash + 1);
        if (detail.empty() || std::find_if_not(detail.begin(), detail.end(), IsWordCharacter) != detail.end())
            return false;
    }
    if (code.empty() || !IsUpper(code[0]))
        return false;
    bool scoped = false;
    bool humped = false;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code.compare(i, 2, "::") == 0 && i + 2 < code.size() && IsWordCharacter(code[i + 2])) {
            scoped = true;
            ++i;
            continue;
        }
        if (!IsWordCharacter(code[i]))
            return false;
        humped = humped || (i > 0 && IsUpper(code[i]) && IsLower(code[i - 1]));
    }
    return scoped || humped;
}

void AppendToMessageLog(const std::string& path, const std::vector<Result>& results, std::string_view button)
{
    LineWriter log;
    Result result;
    if (log.OpenForAppend(result, path).IsError() && log.Create(result, path).IsError())
        return;
    // Write errors are ignored: the log is a record, never a reason to stop.
    log.WriteLine(result, "");
    log.WriteLine(result, FormatString("====  Message Log %s  ====", LocalDateAndTime().c_str()));
    for (const Result& each : results)
        log.WriteLine(result, FormatString("%s: %s", each.Label(), each.message.c_str()));
    log.WriteLine(result, FormatString("CLICKED: %s", std::string(button).c_str()));
    log.Close(result);
}

} // namespace

std::string WithoutInternalNames(std::string_view message)
{
    std::string shown;
    size_t done = 0;
    for (size_t open = message.find(" ("); open != std::string_view::npos; open = message.find(" (", open + 1)) {
        const size_t close = message.find(')', open + 2);
        if (close == std::string_view::npos)
            break;
        const bool last =
            close + 1 == message.size() || std::string_view(" \r\n").find(message[close + 1]) != std::string_view::npos;
        if (!last || !IsInternalName(message.substr(open + 2, close - open - 2)))
            continue;
        shown.append(message.substr(done, open - done));
        done = close + 1;
        open = close;
    }
    return shown.append(message.substr(done));
}

std::vector<Result> WithoutInternalNames(const std::vector<Result>& results)
{
    std::vector<Result> shown = results;
    for (Result& each : shown)
        each.message = WithoutInternalNames(each.message);
    return shown;
}

int ShowMessages(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                 const char* button2, int defaultAnswer)
{
    const std::string& messageLog = GetOption("errors");
    if (!messageLog.empty()) {
        const std::string_view taken = defaultAnswer == 1 || button2 == nullptr ? button1 : std::string_view(button2);
        AppendToMessageLog(messageLog, results, taken);
        return defaultAnswer;
    }
    // A silent cancel (a declined disc prompt, say) needs no dialog.
    if (results.size() == 1 && results[0].level == ResultLevel::CANCEL && results[0].message.empty() &&
        button2 == nullptr)
        return 1;
    return Shell().ShowErrorDialog(results, title, button1, button2);
}

int ShowSingleResult(const Result& result, std::string_view title, std::string_view button1, const char* button2,
                     int defaultAnswer)
{
    return ShowMessages({result}, title, button1, button2, defaultAnswer);
}
