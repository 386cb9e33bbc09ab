// DeleteMarkerConverter.cpp - the delete marker.
#include "operations/repack/DeleteMarkerConverter.h"

#include "engine/base/MessageFormatting.h"
#include "engine/RepackTarget.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/KFile.h"

// Puts a delete marker straight into the target's archive, bypassing the target's Open, Write and
// Close. The target has to supply an archive handle first; if it reports an error instead, that
// error is returned and nothing is written.
Result& DeleteMarkerConverter::Repack(Result& result, RepackTarget& target, std::string_view, const ArchiveStack&,
                                      std::string_view, const ArchiveStack&, std::string_view to, std::string_view,
                                      uint32_t, bool)
{
    ArchiveHandle archive = nullptr;
    if (target.GetRUZArchive(result, archive).IsError())
        return result;
    // The call takes a terminated string, which a view does not guarantee, so the name is copied
    // into a temporary that lives until the call returns.
    if (!Tarnvale::KFileCreateDeleteMarker(archive, std::string(to).c_str()))
        return result = Result::Error(Localize("{ErrorWriting%s} {ContactTechSupport} (DeleteMarkerConverter::Repack)",
                                               ToNativePath(GetArchiveName(archive)).c_str()));
    return result;
}
