// CreateShapes.h - the three forms of an operation class's static Create: a start tag that takes no
// attribute, an end tag, and an element whose attributes are parsed into the new object.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/MessageFormatting.h"

#include <memory>

// Any attribute makes the result the ERROR of the localized refusal (the class's "Unrecognized
// attribute. {ContactTechSupport} (X::Create)") and creates nothing.
template <class T>
Result& CreateWithoutAttributes(Result& result, std::unique_ptr<FileOperation>& operation,
                                const char* const* attributes, const char* refusal)
{
    if (attributes != nullptr && attributes[0] != nullptr)
        return result = Result::Error(Localize(refusal));
    operation = std::make_unique<T>();
    return result = Result::Ok();
}

// End tags: whatever attributes come are ignored.
template <class T>
Result& CreateIgnoringAttributes(Result& result, std::unique_ptr<FileOperation>& operation)
{
    operation = std::make_unique<T>();
    return result = Result::Ok();
}

// The object, every member at its default, is handed over before its attributes are parsed, so the
// caller keeps it also when an attribute failed; the result is the table's ParseAll. Table is T or
// the base class whose table a family shares.
template <class T, class Table>
Result& CreateAndParse(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes,
                       const AttributeParser<Table>& table)
{
    auto object = std::make_unique<T>();
    T& created = *object;
    operation = std::move(object);
    return table.ParseAll(result, created, attributes);
}
