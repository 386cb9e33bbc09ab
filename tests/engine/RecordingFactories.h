// Recording factories for the script parser's tests: every operation class creates an operation that
// remembers its class and its attributes (values expanded through the script symbols, as the real
// classes read them). The classes that take no attributes refuse any, as the real ones do.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/InstallerEngine.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"

#include <string>
#include <utility>
#include <vector>

namespace TarnvaleTest {

// Registration walks the OperationClass values from zero up to Count and hands the engine one
// RecordingFactory instantiation for each. An engine that parses a script afterwards builds
// RecordedOp objects, and Described reads them back in order as texts to compare. The factories
// are state shared between tests, set through SetOperationFactory and kept until ClearFactories
// puts null in their place, so registration has to come before the parsing.
inline const char* ClassName(OperationClass type)
{
    static const char* const kNames[] = {
        "BeginInstall", "FinishInstall", "OpenPass", "RequestCD", "CloseCD", "OpenBasePath", "CloseBasePath",
        "OpenTargetPath", "CloseTargetPath", "OpenSourcePath", "CloseSourcePath", "OpenArchive", "CloseArchive",
        "OpenRepackTarget", "CloseRepackTarget", "BeginNonfatal", "EndNonfatal", "Repack", "CreateShortcut",
        "CreateRegistryKey", "RemoveRegistryKey", "InstallDirectX", "CreateAddRemoveProgramsEntry", "MustExist",
        "CreateFolder", "Flunk", "Warn", "Log", "ProgressMessage", "DeleteFile", "LaunchOnShutdown",
        "PadInstallSize", "CreateUninstallData", "UpdateUninstallData", "RegisterInGamesExplorer",
        "GamesExplorerPlayTask", "GamesExplorerSupportTask",
    };
    // Only the number of names is checked here. Their order must follow the enumeration by hand,
    // because the value itself is the index.
    static_assert(std::size(kNames) == static_cast<size_t>(OperationClass::Count));
    return kNames[static_cast<size_t>(type)];
}

class RecordedOp : public FileOperation {
public:
    RecordedOp(OperationClass type, const char* const* attributes) : type_(type)
    {
        // The list holds name and value pairs and ends at a null name; a name with a null value
        // ends it too. The name is tested first, so nothing behind the terminator is read. Values
        // are expanded now, so a symbol changed later does not alter the text.
        for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2)
            description_ += std::string(" ") + attributes[0] + "=" + Symbols::Get().Substitute(attributes[1]);
    }
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override { return result = Result::Ok(); }
    // "Class name=value ...".
    std::string Describe() const { return ClassName(type_) + description_; }

private:
    OperationClass type_;
    std::string description_;
};

template <OperationClass type>
Result& RecordingFactory(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    constexpr bool takesNone = type == OperationClass::BeginInstall || type == OperationClass::OpenPass ||
                               type == OperationClass::BeginNonfatal;
    // The list itself must not be null, since its first element is read. A refusal returns before
    // operation is touched.
    if (takesNone && attributes[0] != nullptr) {
        const std::string format = std::string("Unrecognized attribute. {ContactTechSupport} (") + ClassName(type) +
                                   "::Create)";
        return result = Result::Error(Localize(format.c_str()));
    }
    operation = std::make_unique<RecordedOp>(type, attributes);
    return result = Result::Ok();
}

template <size_t... index>
void RegisterRecordingFactories(std::index_sequence<index...>)
{
    (SetOperationFactory(static_cast<OperationClass>(index), &RecordingFactory<static_cast<OperationClass>(index)>),
     ...);
}

inline void RegisterRecordingFactories()
{
    // The class is a template argument of the factory, so the values must be known at compile
    // time; a run-time loop could not choose the instantiation.
    RegisterRecordingFactories(std::make_index_sequence<static_cast<size_t>(OperationClass::Count)>());
}

inline void ClearFactories()
{
    for (size_t i = 0; i < static_cast<size_t>(OperationClass::Count); ++i)
        SetOperationFactory(static_cast<OperationClass>(i), nullptr);
}

// The engine's operations as "Class name=value ..." texts.
inline std::vector<std::string> Described(const InstallerEngine& engine)
{
    std::vector<std::string> texts;
    // The cast is unchecked: every operation in the engine must come from a RecordingFactory.
    for (const std::unique_ptr<FileOperation>& operation : engine.GetOps())
        texts.push_back(static_cast<const RecordedOp&>(*operation).Describe());
    return texts;
}

} // namespace TarnvaleTest
