// FileListParser.cpp - the start and end tag tables of the install script and the handlers that the
// parser runs itself.
#include "engine/script/FileListParser.h"

#include "engine/base/MessageFormatting.h"
#include "engine/script/Conditions.h"
#include "engine/base/KeywordTable.h"
#include "engine/base/SymbolTable.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An attribute list holding just the terminator, for end tags and for operations made without
// attributes. Readers can loop over it without a null check on the list itself.
const char* const kNoAttributes[] = {nullptr};

// The attributes of an element that the parser makes up, as the null-terminated list a factory takes.
class SynthesizedAttributes {
public:
    // Name and value go in as neighbours, so texts_ alternates between them and List() can copy it
    // straight through. Returning the object lets calls be chained.
    SynthesizedAttributes& Add(const char* name, std::string value)
    {
        texts_.emplace_back(name);
        texts_.push_back(std::move(value));
        return *this;
    }
    // An empty value leaves the attribute out altogether, so the operation sees it as absent and
    // not as present but empty.
    SynthesizedAttributes& AddIfSet(const char* name, const std::string& value)
    {
        return value.empty() ? *this : Add(name, value);
    }
    // Builds the pointers afresh on each call, because a later Add can reallocate texts_ and move
    // the strings. The returned array points into this object: it holds until the next Add or List
    // and must not outlive the object. Adding type=file gives the three entries "type", "file",
    // null.
    const char* const* List()
    {
        pointers_.clear();
        for (const std::string& text : texts_)
            pointers_.push_back(text.c_str());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};

// The replace element's two attributes, taken as written.
struct ReplaceAttributes {
    Result SetSymbol(const char* value)
    {
        symbol = value;
        return Result::Ok();
    }
    Result SetWith(const char* value)
    {
        with = value;
        return Result::Ok();
    }
    std::string symbol;
    std::string with;
};

// Reads the attributes of a deprecated element into slots through a keyword table, each value expanded
// through the script symbols; false and the ERROR of the handler at the first attribute the table lacks.
bool ReadSlots(const KeywordTable& table, const char* const* attributes, std::string* slots, const char* handler,
               Result& error)
{
    // Steps over name and value pairs and stops at the first null of either. Slots filled before
    // an unknown name keep their values, so a caller must drop them when the result is false.
    for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2) {
        int32_t slot = 0;
        if (!table.Find(attributes[0], slot)) {
            // The %s is left in the joined text for Localize to fill with the attribute's name,
            // while the handler's name is already part of the format and so of the key that is
            // localized.
            const std::string format =
                std::string("Unrecognized attribute \"%s\". {ContactTechSupport} (FileListParser::") + handler + ")";
            error = Result::Error(Localize(format.c_str(), attributes[0]));
            return false;
        }
        // The table's numbers index the array directly, so each must lie below the size of the
        // caller's array. When two names share a slot, the later attribute in the element wins.
        slots[slot] = Symbols::Get().Substitute(attributes[1]);
    }
    return true;
}

} // namespace

// The sink is held by reference and must outlive the parser.
FileListParser::FileListParser(OperationSink& operations) : operations_(operations) {}

Result FileListParser::ParseArchiveFile(ArchiveHandle archive, std::string_view name, OperationSink& operations)
{
    // Symbols that a replace element set in an earlier script would otherwise carry over into this
    // one.
    Symbols::Get().ResetToDefaults();
    FileListParser parser(operations);
    return parser.LoadXMLFromArchive(archive, name);
}

Result FileListParser::ParseDiskFile(std::string_view path, OperationSink& operations)
{
    Symbols::Get().ResetToDefaults();
    FileListParser parser(operations);
    return parser.LoadXMLFromFile(path);
}

// Maps each element name to the handler of its start tag. Create<C::...> stamps out one member
// function per operation class, which gives all entries the same signature. An element that
// encloses others, such as disc, base or archive, creates its opening operation here and has the
// closing one in the end table, so the two tables must be changed together.
FileListParser::TagTable FileListParser::BuildStartTable()
{
    using C = OperationClass;
    return TagTable{
        {"if", &FileListParser::If},
        {"then", &FileListParser::Accept},
        {"else", &FileListParser::Else},
        {"replace", &FileListParser::CreateSymbol},
        {"copy", &FileListParser::SynthesizeCopyOp},
        {"extract", &FileListParser::SynthesizeCopyOp},
        {"install", &FileListParser::StartInstallTag},
        {"multipass_install", &FileListParser::Create<C::BeginInstall>},
        {"pass", &FileListParser::Create<C::OpenPass>},
        {"disc", &FileListParser::Create<C::RequestCD>},
        {"base", &FileListParser::Create<C::OpenBasePath>},
        {"target", &FileListParser::Create<C::OpenTargetPath>},
        {"source", &FileListParser::Create<C::OpenSourcePath>},
        {"archive", &FileListParser::Create<C::OpenArchive>},
        {"repack_into", &FileListParser::Create<C::OpenRepackTarget>},
        {"nonfatal", &FileListParser::Create<C::BeginNonfatal>},
        {"repack", &FileListParser::Create<C::Repack>},
        {"create_shortcut", &FileListParser::Create<C::CreateShortcut>},
        {"registry_key", &FileListParser::Create<C::CreateRegistryKey>},
        {"remove_registry_key", &FileListParser::Create<C::RemoveRegistryKey>},
        {"install_directx", &FileListParser::Create<C::InstallDirectX>},
        {"add_remove_programs", &FileListParser::Create<C::CreateAddRemoveProgramsEntry>},
        {"must_exist", &FileListParser::Create<C::MustExist>},
        {"create_folder", &FileListParser::Create<C::CreateFolder>},
        {"flunk", &FileListParser::Create<C::Flunk>},
        {"warn", &FileListParser::Create<C::Warn>},
        {"log", &FileListParser::Create<C::Log>},
        {"progress", &FileListParser::Create<C::ProgressMessage>},
        {"delete", &FileListParser::Create<C::DeleteFile>},
        {"move", &FileListParser::SynthesizeMoveOp},
        {"launch_on_shutdown", &FileListParser::Create<C::LaunchOnShutdown>},
        {"pad_install_size", &FileListParser::Create<C::PadInstallSize>},
        {"create_uninstall_data", &FileListParser::Create<C::CreateUninstallData>},
        {"update_uninstall_data", &FileListParser::Create<C::UpdateUninstallData>},
        {"register_games_explorer", &FileListParser::Create<C::RegisterInGamesExplorer>},
        {"play_task", &FileListParser::Create<C::GamesExplorerPlayTask>},
        {"support_task", &FileListParser::Create<C::GamesExplorerSupportTask>},
    };
}

// Elements whose work is done at the start tag are merely accepted here. The pass element is among
// them: it creates OpenPass at its start and nothing at its end. The closing operations go through
// CreateOp like the opening ones, so a skipped branch drops both halves of a pair.
FileListParser::TagTable FileListParser::BuildEndTable()
{
    using C = OperationClass;
    return TagTable{
        {"if", &FileListParser::EndIf},
        {"then", &FileListParser::Accept},
        {"else", &FileListParser::Else},
        {"replace", &FileListParser::Accept},
        {"copy", &FileListParser::Accept},
        {"extract", &FileListParser::Accept},
        {"install", &FileListParser::FinishInstallTag},
        {"multipass_install", &FileListParser::Create<C::FinishInstall>},
        {"pass", &FileListParser::Accept},
        {"disc", &FileListParser::Create<C::CloseCD>},
        {"base", &FileListParser::Create<C::CloseBasePath>},
        {"target", &FileListParser::Create<C::CloseTargetPath>},
        {"source", &FileListParser::Create<C::CloseSourcePath>},
        {"archive", &FileListParser::Create<C::CloseArchive>},
        {"repack_into", &FileListParser::Create<C::CloseRepackTarget>},
        {"nonfatal", &FileListParser::Create<C::EndNonfatal>},
        {"repack", &FileListParser::Accept},
        {"create_shortcut", &FileListParser::Accept},
        {"registry_key", &FileListParser::Accept},
        {"remove_registry_key", &FileListParser::Accept},
        {"install_directx", &FileListParser::Accept},
        {"add_remove_programs", &FileListParser::Accept},
        {"must_exist", &FileListParser::Accept},
        {"create_folder", &FileListParser::Accept},
        {"flunk", &FileListParser::Accept},
        {"warn", &FileListParser::Accept},
        {"log", &FileListParser::Accept},
        {"progress", &FileListParser::Accept},
        {"delete", &FileListParser::Accept},
        {"move", &FileListParser::Accept},
        {"launch_on_shutdown", &FileListParser::Accept},
        {"pad_install_size", &FileListParser::Accept},
        {"create_uninstall_data", &FileListParser::Accept},
        {"update_uninstall_data", &FileListParser::Accept},
        {"register_games_explorer", &FileListParser::Accept},
        {"play_task", &FileListParser::Accept},
        {"support_task", &FileListParser::Accept},
        {"uninstall_entire_folder", &FileListParser::Accept},
    };
}

Result FileListParser::OnBegin()
{
    return Result::Ok();
}

Result FileListParser::StartElement(const char* name, const char** attributes)
{
    // Built on the first start tag and shared by all parsers. The entries are member pointers
    // without parser state; the object they act on is passed with each call.
    static const TagTable table = BuildStartTable();
    Result result;
    return table.Parse(result, *this, name, attributes);
}

Result FileListParser::CharacterData(const char*, int)
{
    // Text between the elements of the install script has no meaning and is ignored.
    return Result::Ok();
}

Result FileListParser::EndElement(const char* name)
{
    static const TagTable table = BuildEndTable();
    Result result;
    // End tags carry no attributes, but the handlers share one signature with the start tags, so
    // the empty list stands in.
    return table.Parse(result, *this, name, kNoAttributes);
}

Result FileListParser::OnEnd()
{
    return Result::Ok();
}

Result FileListParser::CreateOp(OperationClass type, const char* const* attributes)
{
    // The single point where elements that become operations are dropped in a branch not taken. It
    // comes before the factory call, so the attributes of a skipped element are not read and
    // cannot cause an error.
    if (IsSkipping())
        return Result::Ok();
    Result result;
    std::unique_ptr<FileOperation> operation;
    // A class without a factory leaves operation null and result untouched, which ends in the
    // error below.
    if (OperationFactory factory = GetOperationFactory(type))
        factory(result, operation, attributes != nullptr ? attributes : kNoAttributes);
    if (operation != nullptr) {
        // Ownership passes to the sink. The factory's result is returned beside it, so a warning
        // or error still reaches the caller although the operation was stored.
        operations_.AddOp(std::move(operation));
        return result;
    }
    // No operation and nothing worse than a message would look like success while the element
    // silently vanished, so this becomes an error with the line number. A more severe result from
    // the factory is returned as it is.
    if (result.level <= ResultLevel::MESSAGE)
        return Result::Error(Localize("Unknown XML parse error on line %u. {ContactTechSupport} (FileListParser::CreateOp)",
                                      GetCurrentLine()));
    return result;
}

Result FileListParser::Accept(const char* const*)
{
    return Result::Ok();
}

Result FileListParser::If(const char* const* attributes)
{
    return OnIf(attributes);
}

Result FileListParser::EndIf(const char* const*)
{
    return OnEndIf();
}

Result FileListParser::Else(const char* const*)
{
    return OnElse();
}

Result FileListParser::StartInstallTag(const char* const* attributes)
{
    // The install element stands for an install with a single pass, so both operations come from
    // the same attributes. A multipass_install creates only BeginInstall and leaves the passes to
    // its pass elements. The second operation is created even if the first reports an error, and
    // the worse result is kept.
    Result result = CreateOp(OperationClass::BeginInstall, attributes);
    result.KeepWorst(CreateOp(OperationClass::OpenPass, attributes));
    return result;
}

Result FileListParser::FinishInstallTag(const char* const*)
{
    Result result;
    if (Conditions::Get().Test("Win32")) {
        // Taken before the uninstall steps are added, so that they can be marked as the half-open
        // range [first, count). With 40 operations in the list, the three new ones get the indexes
        // 40 to 42 and the range is [40, 43). Inside a skipped branch CreateOp adds nothing and
        // the range is the empty [40, 40).
        const size_t first = operations_.GetOpCount();
        SynthesizedAttributes location;
        result.KeepWorst(CreateOp(OperationClass::OpenTargetPath, location.Add("location", "uninstall").List()));
        SynthesizedAttributes path;
        // Whether the product data has this symbol decides between updating and creating the
        // uninstall data; its value is not looked at.
        const OperationClass data = InstallerProductData::Get().HasSymbol("BaseUninstallRegistryKey")
                                        ? OperationClass::UpdateUninstallData
                                        : OperationClass::CreateUninstallData;
        // Sits between the opening and closing of the uninstall target path, so the relative file
        // name belongs to that location.
        result.KeepWorst(CreateOp(data, path.Add("path", "Uninstall.xml").List()));
        result.KeepWorst(CreateOp(OperationClass::CloseTargetPath, kNoAttributes));
        operations_.MarkUninstallSteps(first, operations_.GetOpCount());
    }
    // Created last, after the uninstall steps, and also when the Win32 condition is not set.
    result.KeepWorst(CreateOp(OperationClass::FinishInstall, kNoAttributes));
    return result;
}

Result FileListParser::CreateSymbol(const char* const* attributes)
{
    // This handler does not go through CreateOp, so it has to test for skipping itself; otherwise
    // a replace in a branch not taken would still change the symbols.
    if (IsSkipping())
        return Result::Ok();
    static const AttributeParser<ReplaceAttributes> table{
        {"symbol", &ReplaceAttributes::SetSymbol},
        {"with", &ReplaceAttributes::SetWith},
    };
    ReplaceAttributes replace;
    Result result;
    if (table.ParseAll(result, replace, attributes).IsError())
        return result;
    // Catches a symbol attribute that is absent as well as one that is empty. A missing with
    // attribute is allowed and sets the symbol to an empty text.
    if (replace.symbol.empty())
        return Result::Error(
            Localize("A replace tag is missing its symbol. {ContactTechSupport} (FileListParser::CreateSymbol)\n"));
    // Takes effect during parsing, not when the operations run: only elements that come later in
    // the script see the new value. The replacement text is stored as written, without expanding
    // symbols in it here.
    Symbols::Get().SetSymbol(replace.symbol, replace.with);
    return result;
}

Result FileListParser::SynthesizeCopyOp(const char* const* attributes)
{
    // Made before the skipping test, so the deprecation is reported even for an element in a
    // branch not taken.
    Result result = Result::Warning(
        Localize("The <copy> and <extract> tags are deprecated. (Used on line %d of the installer file list.) "
                 "{ContactTechSupport} (FileListParser::SynthesizeCopyOp)",
                 static_cast<int>(GetCurrentLine())));
    if (IsSkipping())
        return result;

    // The enumerators are indexes into slots, and kSlotCount, kept last, gives its size. The names
    // from and input0 fill the same slot.
    enum Slot { kInput, kTo, kSize, kTypeCode, kConflict, kUninstall, kSlotCount };
    static const KeywordTable table = KeywordTable::Build({
        {"from", kInput},
        {"input0", kInput},
        {"to", kTo},
        {"size", kSize},
        {"type_and_creator", kTypeCode},
        {"conflict", kConflict},
        {"uninstall", kUninstall},
    });
    std::string slots[kSlotCount];
    Result error;
    // An unknown attribute ends the element before any operation is created, and the error takes
    // the place of the deprecation warning.
    if (!ReadSlots(table, attributes, slots, "SynthesizeCopyOp", error))
        return error;

    SynthesizedAttributes target;
    target.Add("type", "file").AddIfSet("conflict", slots[kConflict]).AddIfSet("uninstall", slots[kUninstall]);
    // The old attribute becomes an option of the target: a value of X turns into
    // options="type_and_creator/X".
    if (!slots[kTypeCode].empty())
        target.Add("options", FormatString("type_and_creator/%s", slots[kTypeCode].c_str()));
    SynthesizedAttributes repack;
    repack.AddIfSet("input0", slots[kInput]).AddIfSet("to", slots[kTo]).AddIfSet("size", slots[kSize]);

    // The three operations are what a repack_into element around a single repack would create. An
    // element with from="a" and to="b" yields a Repack with input0="a" and to="b". All three are
    // attempted whatever the earlier results, and the deprecation warning remains the least that
    // is returned.
    result.KeepWorst(CreateOp(OperationClass::OpenRepackTarget, target.List()));
    result.KeepWorst(CreateOp(OperationClass::Repack, repack.List()));
    result.KeepWorst(CreateOp(OperationClass::CloseRepackTarget, kNoAttributes));
    return result;
}

Result FileListParser::SynthesizeMoveOp(const char* const* attributes)
{
    Result result = Result::Warning(
        Localize("The <move> tag is deprecated. (Used on line %d of the installer file list.) "
                 "{ContactTechSupport} (FileListParser::SynthesizeMoveOp)",
                 static_cast<int>(GetCurrentLine())));
    if (IsSkipping())
        return result;

    enum Slot { kFrom, kTo, kOptional, kSlotCount };
    static const KeywordTable table = KeywordTable::Build({
        {"from", kFrom},
        {"to", kTo},
        {"optional", kOptional},
    });
    std::string slots[kSlotCount];
    Result error;
    if (!ReadSlots(table, attributes, slots, "SynthesizeMoveOp", error))
        return error;
    // Decimal conversion: "1" counts as optional, while an absent value, "0" or a text without
    // leading digits gives 0 and does not.
    const bool optional = std::strtol(slots[kOptional].c_str(), nullptr, 10) != 0;

    SynthesizedAttributes remove;
    remove.Add("type", "file").AddIfSet("path", slots[kFrom]).AddIfSet("optional", slots[kOptional]);
    remove.Add("__use_source_path__", "1");
    SynthesizedAttributes target;
    target.Add("type", "file");
    SynthesizedAttributes repack;
    // The move element has no size attribute of its own, so a fixed one is supplied.
    repack.AddIfSet("input0", slots[kFrom]).AddIfSet("to", slots[kTo]).Add("size", "1?");

    result.KeepWorst(CreateOp(OperationClass::DeleteFile, remove.List()));
    result.KeepWorst(CreateOp(OperationClass::OpenRepackTarget, target.List()));
    // Only the Repack is wrapped, inside the target's opening and closing, so both pairs nest
    // properly. An optional move creates six operations, any other four. The condition must match
    // the one after the Repack, or BeginNonfatal would stay without its end.
    if (optional)
        result.KeepWorst(CreateOp(OperationClass::BeginNonfatal, kNoAttributes));
    result.KeepWorst(CreateOp(OperationClass::Repack, repack.List()));
    if (optional)
        result.KeepWorst(CreateOp(OperationClass::EndNonfatal, kNoAttributes));
    result.KeepWorst(CreateOp(OperationClass::CloseRepackTarget, kNoAttributes));
    return result;
}
