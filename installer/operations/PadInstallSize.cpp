// PadInstallSize.cpp - the padding of pad_install_size.
#include "operations/PadInstallSize.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

// Raises only the space estimate: the number is parsed, checked against the limit in Validate and
// turned into bytes in Estimate, while Execute writes nothing.
Result& PadInstallSize::Create(Result& result, std::unique_ptr<FileOperation>& operation,
                               const char* const* attributes)
{
    static const AttributeParser<PadInstallSize> table{
        {"megabytes", &PadInstallSize::SetMegabytes},
    };
    return CreateAndParse<PadInstallSize>(result, operation, attributes, table);
}

// A negative number reads as a huge one, which Validate refuses.
Result PadInstallSize::SetMegabytes(const char* value)
{
    int32_t number = 0;
    const Result result = SetNumberAttribute(number, value);
    megabytes_ = static_cast<uint32_t>(number);
    return result;
}

Result& PadInstallSize::Validate(Result& result)
{
    // The initial 0xFFFFFFFF is above the limit too, so this one comparison also catches an
    // attribute that was not given.
    if (megabytes_ <= kMaxMegabytes)
        return result = Result::Ok();
    return result = Result::Error(
               Localize("Amount of padding is unspecified or too large. {ContactTechSupport} (PadInstallSize::Validate)"));
}

Result& PadInstallSize::Estimate(Result& result)
{
    progressWeight = 0.0f;
    // The product is 32 bits wide and relies on Validate's limit: 4000 gives 4194304000, which
    // fits, while 4096 would wrap to 0.
    bytesNeeded = megabytes_ * 1048576u;
    return result = Result::Ok();
}

Result& PadInstallSize::Execute(Result& result)
{
    return result = Result::Ok();
}
