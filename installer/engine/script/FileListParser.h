// FileListParser.h - reads the install script into an operation list (the engine's): nearly every start
// tag and many end tags create one operation through the factory of the element's class; if, then and
// else make sections conditional, replace sets a script symbol, the deprecated copy, extract and move
// elements are rewritten into the operations that replace them, and the end of the install element adds
// the uninstall-data steps.
//
// Only element names are checked here; each operation class reads its own attributes.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/RUZArchive.h"
#include "engine/script/ComparisonParser.h"
#include "engine/script/OperationSink.h"
#include "engine/script/XMLParser.h"

#include <string_view>

class FileListParser : public XMLParser, public ComparisonParser {
public:
    explicit FileListParser(OperationSink& operations);

    // Each resets the script symbols to their defaults, then parses the script; the result is the worst
    // of every element's. Operations created before and after a failing element stay in the list.
    static Result ParseArchiveFile(ArchiveHandle archive, std::string_view name, OperationSink& operations);
    static Result ParseDiskFile(std::string_view path, OperationSink& operations);

    // Creates an operation of the class with the attributes (none while skipping) and appends it to
    // the sink's list, also when its factory reported a failure.
    Result CreateOp(OperationClass type, const char* const* attributes);

protected:
    Result OnBegin() override;
    Result StartElement(const char* name, const char** attributes) override;
    Result CharacterData(const char* text, int length) override;
    Result EndElement(const char* name) override;
    Result OnEnd() override;

private:
    using TagTable = AttributeParser<FileListParser, const char* const*>;
    static TagTable BuildStartTable();
    static TagTable BuildEndTable();

    template <OperationClass type>
    Result Create(const char* const* attributes)
    {
        return CreateOp(type, attributes);
    }
    Result Accept(const char* const* attributes);
    Result If(const char* const* attributes);
    Result EndIf(const char* const* attributes);
    Result Else(const char* const* attributes);
    Result StartInstallTag(const char* const* attributes);
    Result FinishInstallTag(const char* const* attributes);
    Result CreateSymbol(const char* const* attributes);
    Result SynthesizeCopyOp(const char* const* attributes);
    Result SynthesizeMoveOp(const char* const* attributes);

    OperationSink& operations_;
};
