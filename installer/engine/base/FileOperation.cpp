// FileOperation.cpp - the default phases of an operation, the unknown-attribute error and the factory
// table.
#include "engine/base/FileOperation.h"

#include "engine/base/MessageFormatting.h"

#include <array>
#include <string>

// Lets an operation override only the phases it needs: the defaults here report Ok and change
// nothing else. The rest builds the unknown-attribute error and keeps one factory per operation
// class, registered before the parser asks for it.
Result& FileOperation::Estimate(Result& result)
{
    return result = Result::Ok();
}

Result& FileOperation::ConflictCheck(Result& result)
{
    return result = Result::Ok();
}

Result& FileOperation::Preflight(Result& result)
{
    return result = Result::Ok();
}

Result& FileOperation::Postflight(Result& result)
{
    return result = Result::Ok();
}

Result UnrecognizedAttribute(std::string_view name)
{
    // The name is copied because "%s" needs a terminating NUL, which a string_view does not
    // promise.
    return Result::Error(FormatString("Unrecognized attribute \"%s\". (AttributeParser::Parse)", std::string(name).c_str()));
}

namespace {

std::array<OperationFactory, static_cast<size_t>(OperationClass::Count)>& Factories()
{
    // The empty braces set every slot to null, which is how a class without a factory is
    // recognized.
    static std::array<OperationFactory, static_cast<size_t>(OperationClass::Count)> factories{};
    return factories;
}

} // namespace

void SetOperationFactory(OperationClass type, OperationFactory factory)
{
    // Count is the table's size, not a class; it and anything above are ignored here and answered
    // with null by GetOperationFactory.
    if (type < OperationClass::Count)
        Factories()[static_cast<size_t>(type)] = factory;
}

OperationFactory GetOperationFactory(OperationClass type)
{
    return type < OperationClass::Count ? Factories()[static_cast<size_t>(type)] : nullptr;
}
