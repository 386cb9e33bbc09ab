// MustExist.cpp - the precondition check on the disk.
#include "operations/MustExist.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"

#include "system/file/File.h"

using Tarnvale::File;

// Collects a path, an item type and a failure result from the element's attributes, then tests the
// disk in ConflictCheck. Validate has to run first: it rejects a missing path or type and fills in
// the failure that ConflictCheck later returns unchanged. Execute has nothing left to do.
Result& MustExist::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<MustExist> table{
        {"path", &MustExist::SetPath},
        {"type", &MustExist::SetItemType},
        {"warning", &MustExist::SetWarning},
        {"error", &MustExist::SetError},
    };
    return CreateAndParse<MustExist>(result, operation, attributes, table);
}

Result MustExist::SetPath(const char* value)
{
    return SetTextAttribute(path_, value);
}

Result MustExist::SetItemType(const char* value)
{
    static const KeywordTable types = KeywordTable::Build({{"file", kTypeFile}, {"folder", kTypeFolder}});
    return SetKeywordAttribute(type_, value, types,
                               "Unrecognized item type \"%s\". {ContactTechSupport} (MustExist::SetItemType)",
                               MessageForm::Localized);
}

Result MustExist::SetWarning(const char* value)
{
    return SetFailureLevelAttribute(failure_, ResultLevel::WARNING, value);
}

Result MustExist::SetError(const char* value)
{
    return SetFailureLevelAttribute(failure_, ResultLevel::ERROR, value);
}

Result& MustExist::Validate(Result& result)
{
    if (path_.empty())
        return result = Result::Error(Localize("Path not specified. {ContactTechSupport} (MustExist::Validate)"));
    if (type_ == kTypeNone)
        return result = Result::Error(Localize("Type not specified. {ContactTechSupport} (MustExist::Validate)"));
    // A level of MESSAGE or below means that neither warning nor error set the failure. The
    // default is built here and not in a setter because its text needs both type and path, which
    // may arrive in either order.
    if (failure_.level <= ResultLevel::MESSAGE)
        failure_ = Result::Error(Localize(type_ == kTypeFile ? "{RequiredFile%sMissing}" : "{RequiredFolder%sMissing}",
                                          ToNativePath(path_).c_str()));
    return result = Result::Ok();
}

Result& MustExist::ConflictCheck(Result& result)
{
    // Also inside an archive element the disk is what is checked: archives are opened only in Execute
    // and closed at the end of every phase, so in this phase none is open to look the path up in.
    const std::string path = InstallerState::Get().roots[InstallerState::kRootTarget] + path_;
    // The root and path_ were joined with no separator added, so one of them has to bring it. For
    // a folder, a plain file at that path counts as missing. A failure from the warning attribute
    // comes back at WARNING, otherwise it is an ERROR.
    if ((type_ == kTypeFile && !File::Exists(path.c_str())) || (type_ == kTypeFolder && !File::IsDirectory(path.c_str())))
        return result = failure_;
    return result = Result::Ok();
}
