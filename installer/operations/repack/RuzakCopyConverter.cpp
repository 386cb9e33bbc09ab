// RuzakCopyConverter.cpp - the stored copy between archives.
#include "operations/repack/RuzakCopyConverter.h"

#include "engine/base/RUZArchive.h"
#include "engine/RepackTarget.h"

// Resolves input0 through its archive stack to an archived file and hands that to the target,
// which makes the copy under the name in to. When the input cannot be resolved, the target is
// never called.
Result& RuzakCopyConverter::Repack(Result& result, RepackTarget& target, std::string_view input0,
                                   const ArchiveStack& stack0, std::string_view, const ArchiveStack&,
                                   std::string_view to, std::string_view, uint32_t, bool)
{
    RUZFile archived;
    Input input;
    if (ResolveInput(result, input0, stack0, archived, nullptr, input).IsError())
        return result;
    Result copied;
    // The copy reports into its own Result, and KeepWorst merges it, so a warning left by
    // ResolveInput is not overwritten by a successful copy.
    result.KeepWorst(target.DoRUZCopy(copied, archived, to));
    return result;
}
