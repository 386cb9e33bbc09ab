// PassthroughConverter.cpp - the streamed copy with its retries and the size check.
#include "operations/repack/PassthroughConverter.h"

#include "operations/patch/Buffer.h"
#include "operations/repack/RetryState.h"

#include "engine/InstallerEngine.h"
#include "engine/files/InstallerFile.h"
#include "engine/base/MessageFormatting.h"
#include "engine/ProgressTracker.h"
#include "engine/base/RUZArchive.h"
#include "engine/RepackTarget.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOUnit.h"

#include <algorithm>

namespace {

constexpr uint32_t kChunkSize = 0x80000;
// 4 MiB is eight chunks. An input below it is copied with one read and one write, even to a target
// that takes chunks.
constexpr uint32_t kStreamFrom = 0x400000;

// One pass over the input into the open output: reads go to readResult, writes and a cancel to kept.
void CopyChunks(Tarnvale::IOUnit& unit, uint32_t size, uint32_t chunk, RepackTarget& target, const RUZFile& archived,
                const InstallerFile& disk, Result& readResult, Result& kept)
{
    Buffer& buffer = RepackBuffer1();
    // An input of size 0 never enters the loop, so nothing is written, but the caller still opens
    // and closes the output.
    for (uint32_t position = 0; position < size;) {
        const uint32_t n = std::min(size - position, chunk);
        if (!unit.Read(buffer.GetData(), position, n, nullptr)) {
            readResult.KeepWorst(Converter::MakeReadError(archived, disk));
            return;
        }
        // The bar moves half a chunk after the read and the other half after the write. For a 4
        // MiB input in 0x80000-byte chunks the first chunk sets 1/16, then 1/8.
        ProgressTracker::Get().Set(static_cast<float>(position + n / 2) / static_cast<float>(size));
        // A cancel is noticed once per chunk, between its read and its write. It goes to kept, not
        // to readResult, so that the caller does not take it for a failed read and try again.
        if (InstallerEngine::Get().IsCanceled()) {
            kept.KeepWorst(Result::Cancel(Localize("{InstallCanceled}")));
            return;
        }
        Result written;
        kept.KeepWorst(target.Write(written, buffer.GetData(), n));
        if (kept.IsError())
            return;
        position += n;
        ProgressTracker::Get().Set(static_cast<float>(position) / static_cast<float>(size));
    }
}

} // namespace

Result& PassthroughConverter::Repack(Result& result, RepackTarget& target, std::string_view input0,
                                     const ArchiveStack& stack0, std::string_view, const ArchiveStack&,
                                     std::string_view to, std::string_view options, uint32_t size, bool approximate)
{
    RUZFile archived;
    InstallerFile disk;
    Input input;
    Result kept;
    if (ResolveInput(kept, input0, stack0, archived, &disk, input).IsError())
        return result = kept;
    int64_t inputSize = 0;
    if (!input.unit->GetSize(&inputSize))
        return result = Result::Error(Localize("{Error%dGettingSizeOf%s} {ContactTechSupport} (PassthroughConverter::Repack)",
                                               0, ToNativePath(input.path).c_str()));
    // Offsets and sizes are 32-bit from here on: a larger input would wrap them.
    if (inputSize > 0xFFFFFFFF)
        return result = InputTooLarge(input.path, "PassthroughConverter::Repack");
    const uint32_t length = static_cast<uint32_t>(inputSize);
    // A 10 MiB input goes to a chunking target in 20 pieces. Otherwise chunk is the whole length,
    // and the shared buffer grows to hold the entire input.
    const uint32_t chunk = target.SupportsChunkedWrites() && length >= kStreamFrom ? kChunkSize : length;
    RepackBuffer1().Empty();
    RepackBuffer1().Resize(chunk);

    Result attempt;
    RetryState retry;
    // Only read failures reach attempt, so they alone cause another pass. Failures of the target
    // are in kept and end the loop.
    while (ShouldRetryAfterError(retry, attempt)) {
        attempt = Result::Ok();
        Result opened;
        kept.KeepWorst(target.Open(opened, to, input0, length, options));
        if (kept.IsError()) {
            FinishRetries(retry);
            return result = kept;
        }
        CopyChunks(*input.unit, length, chunk, target, archived, disk, attempt, kept);
        Result step;
        if (attempt.IsError()) {
            // The partial output is dropped, since the next pass opens the output again and copies
            // from offset 0.
            attempt.KeepWorst(target.Abort(step));
            continue;
        }
        if (kept.IsError())
            kept.KeepWorst(target.Abort(step));
        else
            kept.KeepWorst(target.Close(step));
        break;
    }
    // After a successful pass attempt is Ok and changes nothing. When the retries have run out it
    // still holds the last read error, which becomes the result here.
    kept.KeepWorst(attempt);
    // The size is compared only when nothing worse than a MESSAGE was kept, so a failed copy does
    // not get this warning too. A mismatch leaves the copied output in place.
    if (kept.level <= ResultLevel::MESSAGE && !approximate && length != size)
        kept.KeepWorst(Result::Warning(FormatString("File size of \"%s\" (%u bytes) doesn't match installer file list "
                                                    "size (%u bytes). (PassthroughConverter::Repack)",
                                                    ToNativePath(input0).c_str(), length, size)));
    FinishRetries(retry);
    return result = kept;
}
