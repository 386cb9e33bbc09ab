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

#include <string>

namespace {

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
