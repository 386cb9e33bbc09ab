// EmptyFileConverter.cpp - writes the emptied first shared buffer.
#include "operations/repack/EmptyFileConverter.h"

#include "operations/patch/Buffer.h"

// Empties the first shared buffer and writes it out, so whatever it held is lost. The target gets
// an Open with size 0 and no Write before the output is finished.
Result& EmptyFileConverter::Repack(Result& result, RepackTarget& target, std::string_view, const ArchiveStack&,
                                   std::string_view, const ArchiveStack&, std::string_view to, std::string_view options,
                                   uint32_t, bool)
{
    RepackBuffer1().Empty();
    return WriteBuffer(result, target, RepackBuffer1(), to, "", options);
}
