// Converter.cpp - resolving and loading inputs, the read error, and writing a finished buffer.
#include "operations/repack/Converter.h"

#include "operations/patch/Buffer.h"
#include "operations/repack/RetryState.h"

#include "engine/files/InstallerFile.h"
#include "engine/base/MessageFormatting.h"
#include "engine/ProgressTracker.h"
#include "engine/base/RUZArchive.h"
#include "engine/RepackTarget.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/text/StringUtilities.h"

#include "packages/iounit/IOUnit.h"
#include "system/error/ErrorState.h"

#include <algorithm>

namespace {

// Shared input and output steps for converters. An input is resolved to an open unit in an archive
// or on disk, then sized and, in Load, read whole into a buffer. The unit belongs to the holder
// that opened it, so the holder must outlive the reads. Output goes to the target as Open, writes
// in rising order, then one Close or Abort, with the results of the steps merged by KeepWorst.
constexpr int64_t kLargestInput = 0xFFFFFFFF;
// A finished buffer goes to a target that takes chunks in pieces of this size: the target's checksums
// of one piece run while the pool compresses the pieces before it, no stage copies it whole, and the
// bar moves with the pieces written.
constexpr uint32_t kWritePiece = 0x400000;

} // namespace

Result Converter::InputTooLarge(std::string_view path, const char* method)
{
    return Result::Error(FormatString("\"%s\" is 4 GiB or larger, more than a repack can handle. (%s)",
                                      ToNativePath(path).c_str(), method));
}

Result& Converter::ResolveInput(Result& result, std::string_view name, const ArchiveStack& stack, RUZFile& archived,
                                InstallerFile* disk, Input& input)
{
    const InstallerState& state = InstallerState::Get();
    input = Input();
    if (!stack.empty()) {
        input.path = state.roots[InstallerState::kRootBase] + std::string(name);
        // The error is set before the search so that a stack holding only null entries still ends
        // in not found.
        result = Result::Error(Localize("{File%sNotFound} {ContactTechSupport} (Converter::ResolveInput)",
                                        ToNativePath(input.path).c_str()));
        for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry) {
            if (entry->archive == nullptr)
                continue;
            // The holder is reused for each archive, so what it had open is closed first. The
            // outcome goes to a separate Result and is ignored, which keeps it out of the lookup's
            // own result.
            Result closed;
            archived.Close(closed);
            // A message or warning still counts as opened; only a level of ERROR or above moves on
            // to the next older archive.
            if (archived.OpenFromArchive(result, input.path, entry->archive).level < ResultLevel::ERROR) {
                input.unit = archived.GetUnit();
                input.crc = archived.GetCRC();
                input.archived = true;
                return result;
            }
        }
        // A stack with entries never falls back to the disk, even when no archive could supply the
        // name.
        return result;
    }
    if (disk == nullptr) {
        input.path = state.roots[InstallerState::kRootBase] + std::string(name);
        return result = Result::Error(Localize("{File%sNotFound} {ContactTechSupport} (Converter::ResolveInput)",
                                               ToNativePath(input.path).c_str()));
    }
    const std::string path = state.roots[InstallerState::kRootSource] + state.roots[InstallerState::kRootBase] +
                             std::string(name);
    // The conflict manager may answer with another path than the one built here, so its answer is
    // stored as the input's path and later errors name the file that was really opened.
    input.path = ConflictManager::Get().GetPathBeforePass(static_cast<int>(state.pass), path);
    if (disk->Open(result, input.path).level < ResultLevel::ERROR)
        input.unit = disk->GetUnit();
    return result;
}

Result& Converter::OpenInput(Result& result, std::string_view name, const ArchiveStack& stack, RUZFile& archived,
                             InstallerFile& disk, Input& input, uint32_t& size)
{
    if (ResolveInput(result, name, stack, archived, &disk, input).IsError())
        return result;
    int64_t length = 0;
    if (!input.unit->GetSize(&length))
        return result = Result::Error(Localize("{Error%dGettingSizeOf%s} {ContactTechSupport} (Converter::Load)", 0,
                                               ToNativePath(input.path).c_str()));
    // The test is made on the 64-bit length, before the cast: 4294967296 would become 0 and pass
    // for an empty file, while 4294967295 still fits.
    if (length > kLargestInput)
        return result = InputTooLarge(input.path, "Converter::Load");
    size = static_cast<uint32_t>(length);
    return result;
}

Result& Converter::Load(Result& result, std::string_view name, const ArchiveStack& stack, Buffer& buffer, uint32_t* crc)
{
    RUZFile archived;
    InstallerFile disk;
    Input input;
    uint32_t size = 0;
    if (OpenInput(result, name, stack, archived, disk, input, size).IsError())
        return result;
    buffer.Empty();
    buffer.Resize(size);
    // An empty input skips the read and succeeds with an empty buffer.
    if (size > 0 && !input.unit->Read(buffer.GetData(), 0, size, nullptr))
        return result = MakeReadError(archived, disk);
    // An input from disk leaves the caller's value untouched, so a caller that needs to tell the
    // two cases apart must set it beforehand.
    if (crc != nullptr && input.archived)
        *crc = input.crc;
    return result;
}

Result Converter::MakeReadError(const RUZFile& archived, const InstallerFile& disk)
{
    // Fetched first, so that the path and formatting calls below cannot replace the thread's last
    // error.
    const int code = Tarnvale::ErrorState::Get()->GetLastError();
    if (disk.IsOpen())
        return Result::Error(Localize("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (Converter::Load)", code,
                                      ToNativePath(disk.GetName()).c_str(), GetPathRoot(disk.GetName()).c_str()));
    if (archived.IsOpen()) {
        const std::string archive = archived.GetArchiveName();
        return Result::Error(Localize("{MediaError%dReading%sin%sonDisk%s} {ContactTechSupport} (Converter::Load)",
                                      code, ToNativePath(archived.GetName()).c_str(), ToNativePath(archive).c_str(),
                                      GetPathRoot(archive).c_str()));
    }
    return Result::Error(Localize("{MediaError%dReading%sonDisk%s} {ContactTechSupport} (Converter::Load)", code,
                                  "<unknown>", "<unknown>"));
}

// Hands out pointers into the buffer instead of copies, so the buffer must not be changed or
// resized until the call returns.
Result& Converter::WriteBuffer(Result& result, RepackTarget& target, const Buffer& buffer, std::string_view to,
                               std::string_view source, std::string_view options)
{
    return WritePieces(result, target, buffer.GetSize(), to, source, options,
                       [&buffer](Result&, uint32_t offset, uint32_t) { return buffer.GetData() + offset; });
}

Result& Converter::WritePieces(Result& result, RepackTarget& target, uint32_t size, std::string_view to,
                               std::string_view source, std::string_view options,
                               const std::function<const uint8_t*(Result& read, uint32_t offset, uint32_t count)>& piece)
{
    // When Open fails, neither Close nor Abort is called.
    if (target.Open(result, to, source, size, options).IsError())
        return result;
    Result step;
    // A 10 MiB output goes to a chunked target as 4, 4 and 2 MiB, with progress at 0.4, 0.8 and
    // 1.0. Another target gets all 10 MiB in one call. With size 0 the loop is skipped, which also
    // avoids dividing by zero.
    const uint32_t most = target.SupportsChunkedWrites() ? kWritePiece : size;
    for (uint32_t written = 0; written < size && !result.IsError();) {
        const uint32_t count = std::min(size - written, most);
        Result read;
        const uint8_t* bytes = piece(read, written, count);
        // The piece function must put a level above MESSAGE in read when it returns null;
        // otherwise the code below would close the short output as if it were complete.
        if (bytes == nullptr) {
            result.KeepWorst(read);
            break;
        }
        result.KeepWorst(target.Write(step, bytes, count));
        written += count;
        ProgressTracker::Get().Set(static_cast<float>(written) / static_cast<float>(size));
    }
    // A warning does not stop the loop, so the bytes may all have been written and the output is
    // still aborted. Only a result of MESSAGE or below reaches Close.
    if (result.level > ResultLevel::MESSAGE)
        result.KeepWorst(target.Abort(step));
    else
        result.KeepWorst(target.Close(step));
    return result;
}
