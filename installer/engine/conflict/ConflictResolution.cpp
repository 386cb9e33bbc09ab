// ConflictResolution.cpp - conflict strategies of file and folder operations.
#include "engine/conflict/ConflictResolution.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/KeywordTable.h"
#include "engine/base/SymbolTable.h"
#include "engine/text/StringUtilities.h"

namespace {

// Turns a conflict attribute into a strategy and a text, and from these gives the outcome of
// writing over an existing file. Parse looks the keyword up in a table built on first use and
// stores both parts, which ReplaceFile and AlreadyInstalledText then read. Nothing here touches
// the disk: the caller passes in the path and the read-only state, and acts on the result itself.
const KeywordTable& Strategies()
{
    static const KeywordTable table = KeywordTable::Build({
        {"warn", static_cast<int32_t>(ConflictStrategy::warn)},
        {"already_installed", static_cast<int32_t>(ConflictStrategy::already_installed)},
        {"replace", static_cast<int32_t>(ConflictStrategy::replace)},
        {"overlay_folders", static_cast<int32_t>(ConflictStrategy::overlay_folders)},
    });
    return table;
}

} // namespace

Result ConflictResolution::Parse(std::string_view text)
{
    // Preset to warn and stored before the lookup's outcome is tested, so an unknown keyword still
    // leaves a usable strategy beside the error.
    int32_t value = static_cast<int32_t>(ConflictStrategy::warn);
    const bool found = Strategies().Find(GetField(text, '/', 0), value);
    strategy_ = static_cast<ConflictStrategy>(value);
    text_ = GetField(text, '/', 1);
    if (found)
        return Result::Ok();
    return Result::Error(Localize("Unrecognized conflict resolution \"%s\". {ContactTechSupport} (ConflictResolution::Parse)",
                                  std::string(text).c_str()));
}

std::string ConflictResolution::AlreadyInstalledText() const
{
    if (!text_.empty())
        return text_;
    const std::string product = InstallerProductData::Get().Substitute("{ProductName}");
    return Localize("{%sAlreadyInstalled}", product.c_str());
}

Result ConflictResolution::ReplaceFile(std::string_view path, bool readOnly) const
{
    // These two strategies refuse before the read-only flag is looked at, so a read-only file
    // under already_installed gives the already-installed text.
    switch (strategy_) {
    case ConflictStrategy::already_installed:
        return Result::Error(AlreadyInstalledText());
    case ConflictStrategy::overlay_folders:
        return Result::Error(Localize("Folder-overlay isn't a valid file conflict resolution strategy. {ContactTechSupport} (ConflictResolution::ReplaceFile)"));
    default:
        break;
    }
    const std::string native = ToNativePath(path);
    if (readOnly)
        return Result::Error(Localize("{File%sIsReadOnly}", native.c_str()));
    // Read-only files were refused above, so even replace does not override the attribute.
    if (strategy_ == ConflictStrategy::replace)
        return Result::Ok();
    if (!text_.empty())
        return Result::Warning(text_);
    return Result::Warning(Localize("{File%sWillBeOverwritten}", native.c_str()));
}
