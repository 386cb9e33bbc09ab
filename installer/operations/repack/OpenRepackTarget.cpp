// OpenRepackTarget.cpp - the repack types and the targets they make.
#include "operations/repack/OpenRepackTarget.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"
#include "operations/repack/FileTarget.h"
#include "operations/repack/ForkTarget.h"
#include "operations/repack/RUZTarget.h"

#include "engine/InstallerState.h"
#include "engine/RepackTarget.h"

Result& OpenRepackTarget::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    static const AttributeParser<OpenRepackTarget> table{
        {"type", &OpenRepackTarget::SetRepackType}, {"container", &OpenRepackTarget::SetContainer},
        {"conflict", &OpenRepackTarget::SetConflict}, {"uninstall", &OpenRepackTarget::SetUninstall},
        {"options", &OpenRepackTarget::SetOptions},
    };
    return CreateAndParse<OpenRepackTarget>(result, operation, attributes, table);
}

Result OpenRepackTarget::SetRepackType(const char* value)
{
    // No keyword maps to kTypeNone, so Validate can read that value as a type attribute that was
    // never given.
    static const KeywordTable types = KeywordTable::Build({{"ruz", kTypeRuz}, {"file", kTypeFile}, {"fork", kTypeFork}});
    return SetKeywordAttribute(type_, value, types,
                               "Unrecognized repack type \"%s\". {ContactTechSupport} (OpenRepackTarget::SetRepackType)",
                               MessageForm::Localized);
}

Result OpenRepackTarget::SetContainer(const char* value)
{
    return SetTextAttribute(container_, value);
}

Result OpenRepackTarget::SetConflict(const char* value)
{
    return SetConflictAttribute(resolution_, value);
}

Result OpenRepackTarget::SetUninstall(const char* value)
{
    return SetUninstallAttribute(uninstall_, value);
}

Result OpenRepackTarget::SetOptions(const char* value)
{
    return SetTextAttribute(options_, value);
}

Result& OpenRepackTarget::Validate(Result& result)
{
    if (type_ == kTypeNone)
        return result = Result::Error(Localize("Repack type left unspecified. {ContactTechSupport} (OpenRepackTarget::Validate)"));
    return result = uninstall_.ValidateForFile();
}

// The element itself adds no weight and no bytes to the estimate. It still makes its target here,
// as in the later phases.
Result& OpenRepackTarget::Estimate(Result& result)
{
    progressWeight = 0.0f;
    bytesNeeded = 0;
    return InternalExecute(result);
}

Result& OpenRepackTarget::ConflictCheck(Result& result)
{
    // The target has to be current before the container is checked, because the next call goes to
    // whatever target InstallerState holds.
    if (InternalExecute(result).IsError())
        return result;
    return InstallerState::Get().GetRepackTarget()->ConflictCheckContainer(result);
}

Result& OpenRepackTarget::Execute(Result& result)
{
    // The cast rests on type_: InternalExecute makes a RUZTarget exactly for kTypeRuz. The error
    // is tested first, since after a refused nesting the current target is the outer element's and
    // may be of another class.
    if (!InternalExecute(result).IsError() && type_ == kTypeRuz)
        static_cast<RUZTarget*>(InstallerState::Get().GetRepackTarget())->RequireArchive();
    return result;
}

Result& OpenRepackTarget::InternalExecute(Result& result)
{
    InstallerState& state = InstallerState::Get();
    // This is tested before a target is made, so a refused element leaves nothing behind to
    // release.
    if (state.GetRepackTarget() != nullptr)
        return result = Result::Error(
                   Localize("A repack_into element cannot stand inside another. {ContactTechSupport} "
                            "(OpenRepackTarget::InternalExecute)"));
    // It stays null for a type the switch does not know, such as kTypeNone, and both that and a
    // null from Create end in the error below.
    RepackTarget* target = nullptr;
    switch (type_) {
    case kTypeRuz:
        // Only the archive target has a container. Its path is the target root with container_
        // appended as it stands, with no separator added here.
        target = RUZTarget::Create(state.roots[InstallerState::kRootTarget] + container_, resolution_, &uninstall_, options_);
        break;
    case kTypeFile: target = FileTarget::Create(resolution_, &uninstall_, options_); break;
    case kTypeFork: target = ForkTarget::Create(resolution_, &uninstall_, options_); break;
    default: break;
    }
    if (target == nullptr)
        return result = Result::Error(
                   Localize("Unable to create a RepackTarget! {ContactTechSupport} (OpenRepackTarget::InternalExecute)"));
    // From here on the target is reached through the state and not through this element. It lives
    // until it is released; a RUZTarget then deletes itself.
    state.SetRepackTarget(target);
    return result = Result::Ok();
}
