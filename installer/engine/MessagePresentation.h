// MessagePresentation.h - shows collected results to the user, or with the option "errors" appends
// them to that message log and takes the default answer, so unattended runs never wait.
#pragma once

#include "engine/base/Result.h"

#include <string>
#include <string_view>
#include <vector>

// The message as a player reads it: without the names of places in the program's code that messages
// end with for the logs, " (Class::Method)", " (Class::Method/detail)" or " (FunctionName)". A
// parenthesis a message means, such as "(enUS)" or "(signature)", stays.
std::string WithoutInternalNames(std::string_view message);
// The results with their messages as a player reads them: what the shell's dialogs, the console and
// a controlling program show. The message log and the HTML install log keep each message whole.
std::vector<Result> WithoutInternalNames(const std::vector<Result>& results);

// Answers the button taken: 1 for the first, 2 for the second. button2 is null when there is none.
// The texts are UTF-8 and already localized.
int ShowMessages(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                 const char* button2, int defaultAnswer);
// ShowMessages with a list holding a copy of the one result.
int ShowSingleResult(const Result& result, std::string_view title, std::string_view button1, const char* button2,
                     int defaultAnswer);
