// AttributeSetters.h - what an operation's attribute setters do with a value, one function per kind.
// Each class's named setter hands its member to one of these; the message kind is the class's own
// virtual SetMessage.
//
// Values are expanded once, when the attribute is parsed: a later change of a symbol does not reach
// an operation already built. Keyword values are matched as written.
#pragma once

#include "engine/base/Result.h"
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"
#include "engine/base/KeywordTable.h"

#include <cstdint>
#include <string>

// text: the value with the script symbols expanded; a repeated attribute replaces the earlier value.
Result SetTextAttribute(std::string& member, const char* value);
// product text: the value expanded through the product data instead of the script symbols.
Result SetProductTextAttribute(std::string& member, const char* value);
// flag: true when the expanded value reads as a number other than 0 ("yes" and "true" read as 0).
Result SetFlagAttribute(bool& member, const char* value);
// number: the expanded value's leading decimal number, as atoi reads it, held to the 32-bit range.
Result SetNumberAttribute(int32_t& member, const char* value);

enum class MessageForm { Plain, Localized };
// keyword: the value as written looked up in the class's table (built by the class on first use).
// Unknown: the ERROR of the class's format with the value, member unchanged.
Result SetKeywordAttribute(int32_t& member, const char* value, const KeywordTable& keywords, const char* unknownFormat,
                           MessageForm form);

// conflict and uninstall: the expanded text parsed into the operation's own member; that parse's result.
Result SetConflictAttribute(ConflictResolution& member, const char* value);
Result SetUninstallAttribute(UninstallInfo& member, const char* value);
// failure level: a result of the fixed level with the expanded text, kept for the operation to report.
Result SetFailureLevelAttribute(Result& member, ResultLevel level, const char* value);
// version pair: two hexadecimal numbers "%x,%x" of the expanded value; one not matched keeps its value.
Result SetVersionPairAttribute(uint32_t& first, uint32_t& second, const char* value);
