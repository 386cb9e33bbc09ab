// Fuzz target: an install script parsed into an operation list. The classes of the operations box
// read their attributes with their own tables; every other class gets a factory that records its
// attributes expanded through the script symbols, as the real classes read them. The condition A holds
// and B does not, so conditional sections take both branches.
#include "engine/InstallerEngine.h"
#include "engine/script/Conditions.h"
#include "engine/script/FileListParser.h"
#include "engine/base/SymbolTable.h"

#include "operations/FileOperations.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace {

class FuzzOp : public FileOperation {
public:
    explicit FuzzOp(const char* const* attributes)
    {
        for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2)
            text_ += Symbols::Get().Substitute(attributes[1]);
    }
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override { return result = Result::Ok(); }

private:
    std::string text_;
};

Result& Record(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    operation = std::make_unique<FuzzOp>(attributes);
    return result = Result::Ok();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        for (size_t i = 0; i < static_cast<size_t>(OperationClass::Count); ++i)
            SetOperationFactory(static_cast<OperationClass>(i), Record);
        RegisterFileOperations();
        Conditions::Get().SetUser("A", true);
        return true;
    }();
    (void)registered;
    if (size > UINT32_MAX)
        return 0;
    Symbols::Get().ResetToDefaults();
    InstallerEngine engine;
    FileListParser parser(engine);
    parser.LoadXMLFromMemory(data, static_cast<uint32_t>(size));
    return 0;
}
