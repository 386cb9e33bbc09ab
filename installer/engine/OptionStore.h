// OptionStore.h - the values of the command-line options, filled once at start-up and read-only
// afterwards.
#pragma once

#include <string>
#include <string_view>

// Stores the value of an option given on the command line (a later value replaces an earlier one).
void SetOption(std::string_view option, std::string_view value);
// The value given, or the empty text when the option was not given.
const std::string& GetOption(std::string_view option);
// Forgets every value (start-up begins with none; tests start afresh).
void ClearOptions();
