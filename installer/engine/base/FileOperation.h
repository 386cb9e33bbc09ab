// FileOperation.h - the interface of every install-script operation, the attribute tables through
// which operations (and the script parser) read their attributes, and the factory table that turns an
// element into an operation.
#pragma once

#include "engine/base/Result.h"
#include "engine/base/KeywordTable.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One step of an install, created from one element of the install script and owned by the engine's
// operation list. The engine calls one phase at a time on every operation in script order; each phase
// fills the result it is given and returns it.
class FileOperation {
public:
    virtual ~FileOperation() = default;

    virtual Result& Validate(Result& result) = 0;
    // Sets the progress weight and the bytes needed; the default leaves both at 0.
    virtual Result& Estimate(Result& result);
    // Registers the planned file and folder changes with the conflict manager.
    virtual Result& ConflictCheck(Result& result);
    virtual Result& Preflight(Result& result);
    virtual Result& Execute(Result& result) = 0;
    // Runs after the conflict manager has moved the working files into place.
    virtual Result& Postflight(Result& result);
    // The file the operation writes, for messages; empty when it writes none of its own.
    virtual std::string Subject() const { return {}; }

    // The operation's share of the progress of a phase; the engine rescales the weights of all
    // operations so that they add up to 1.
    float progressWeight = 0;
    // Disk space that the operation needs, in bytes.
    uint32_t bytesNeeded = 0;
};

// The ERROR "Unrecognized attribute \"name\". (AttributeParser::Parse)" (not localized).
Result UnrecognizedAttribute(std::string_view name);

// A table from attribute (or element) name to a member handler of T, built once per class from a
// literal list. Names match exactly and case-sensitively; a name listed twice keeps its first handler.
// The default handler takes the attribute's value; the script parser's tag tables take the element's
// attribute list instead.
template <class T, class Argument = const char*>
class AttributeParser {
public:
    using Setter = Result (T::*)(Argument);
    struct Entry {
        const char* name;
        Setter setter;
    };
    static constexpr size_t kMaxEntries = 1024;

    // Entries past the first 1024 are dropped.
    AttributeParser(std::initializer_list<Entry> entries) { AddAll(entries); }
    explicit AttributeParser(const std::vector<Entry>& entries) { AddAll(entries); }

    // The named handler's result, or UnrecognizedAttribute when the table lacks the name.
    Result& Parse(Result& result, T& object, std::string_view name, Argument argument) const
    {
        int32_t index = 0;
        if (names_.Find(name, index))
            result = (object.*setters_[static_cast<size_t>(index)])(argument);
        else
            result = UnrecognizedAttribute(name);
        return result;
    }

    // Parses every (name, value) pair of a null-terminated list in document order, also after a
    // failure; the result is the worst level met, with the text of the last attribute at that level.
    Result& ParseAll(Result& result, T& object, const char* const* attributes) const
    {
        result = Result::Ok();
        for (; attributes != nullptr && attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2) {
            Result one;
            result.KeepWorst(Parse(one, object, attributes[0], attributes[1]));
        }
        return result;
    }

private:
    template <class Entries>
    void AddAll(const Entries& entries)
    {
        setters_.reserve(entries.size() < kMaxEntries ? entries.size() : kMaxEntries);
        for (const Entry& entry : entries) {
            if (setters_.size() == kMaxEntries)
                break;
            names_.Insert(entry.name, static_cast<int32_t>(setters_.size()));
            setters_.push_back(entry.setter);
        }
    }

    KeywordTable names_;
    std::vector<Setter> setters_;
};

// The operation classes that script elements create, one factory each.
enum class OperationClass : uint32_t {
    BeginInstall,
    FinishInstall,
    OpenPass,
    RequestCD,
    CloseCD,
    OpenBasePath,
    CloseBasePath,
    OpenTargetPath,
    CloseTargetPath,
    OpenSourcePath,
    CloseSourcePath,
    OpenArchive,
    CloseArchive,
    OpenRepackTarget,
    CloseRepackTarget,
    BeginNonfatal,
    EndNonfatal,
    Repack,
    CreateShortcut,
    CreateRegistryKey,
    RemoveRegistryKey,
    InstallDirectX,
    CreateAddRemoveProgramsEntry,
    MustExist,
    CreateFolder,
    Flunk,
    Warn,
    Log,
    ProgressMessage,
    DeleteFile,
    LaunchOnShutdown,
    PadInstallSize,
    CreateUninstallData,
    UpdateUninstallData,
    RegisterInGamesExplorer,
    GamesExplorerPlayTask,
    GamesExplorerSupportTask,
    Count,
};

// A class's static Create: fills the result and, normally, stores a new operation (also when an
// attribute failed). attributes is a null-terminated list of alternating names and values; end tags
// get an empty list.
using OperationFactory = Result& (*)(Result& result, std::unique_ptr<FileOperation>& operation,
                                     const char* const* attributes);

// The factories the script parser creates operations with. The operations library registers its
// classes at start-up; tests register recording factories. A class without a factory creates nothing.
void SetOperationFactory(OperationClass type, OperationFactory factory);
OperationFactory GetOperationFactory(OperationClass type);
