// PatchConverter.cpp - the patch and the source read through their files, the target written from
// the third shared buffer as it is produced, or held until it is whole where it replaces a member.
#include "operations/repack/PatchConverter.h"

#include "operations/patch/InstallerBSDiff.h"
#include "operations/patch/Buffer.h"
#include "operations/repack/RetryState.h"

#include "engine/files/InstallerFile.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/ProgressTracker.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/RUZArchive.h"
#include "engine/RepackTarget.h"

#include "packages/iounit/IOUnit.h"
#include "system/file/File.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kWindow = Buffer::kInlineCapacity;

// A source read through its unit in aligned 1 MiB blocks, the last four kept. A difference patch reads
// its source mostly front to back with short steps back, so block reads continue each other and the
// archive's sector reader decodes the next block ahead while the patch is applied.
class UnitPatchSource final : public PatchSource {
public:
    UnitPatchSource(Tarnvale::IOUnit& unit, uint32_t size) : unit_(unit), size_(size) {}

    uint32_t GetSize() const override { return size_; }
    bool Read(uint8_t* out, uint32_t offset, uint32_t size) override
    {
        while (size > 0) {
            const uint8_t* block = Block(offset / kBlock);
            if (block == nullptr) {
                failed_ = true;
                return false;
            }
            const uint32_t inBlock = offset % kBlock;
            const uint32_t count = std::min(size, kBlock - inBlock);
            std::memcpy(out, block + inBlock, count);
            out += count;
            offset += count;
            size -= count;
        }
        return true;
    }
    // A read of the unit failed: the error is the input's, not the patch's.
    bool ReadFailed() const { return failed_; }

private:
    static constexpr uint32_t kBlock = 0x100000;
    static constexpr uint32_t kKept = 4;
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    struct Kept {
        uint32_t index = kNone;
        uint64_t used = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };

    // The bytes of block index, read into the least recently used place when not kept; null when the
    // read fails.
    const uint8_t* Block(uint32_t index)
    {
        Kept* place = &kept_[0];
        for (Kept& kept : kept_) {
            if (kept.index == index) {
                kept.used = ++clock_;
                return kept.bytes.get();
            }
            if (kept.used < place->used)
                place = &kept;
        }
        if (place->bytes == nullptr)
            place->bytes.reset(new uint8_t[kBlock]);
        const uint32_t start = index * kBlock;
        place->index = kNone;
        if (!unit_.Read(place->bytes.get(), start, std::min(kBlock, size_ - start), nullptr))
            return nullptr;
        place->index = index;
        place->used = ++clock_;
        return place->bytes.get();
    }

    Tarnvale::IOUnit& unit_;
    uint32_t size_;
    Kept kept_[kKept];
    uint64_t clock_ = 0;
    bool failed_ = false;
};

// The output of one attempt: opened when the applier begins the target, written from the window.
class TargetPatchSink final : public PatchSink {
public:
    TargetPatchSink(RepackTarget& target, Buffer& window, std::string_view to, std::string_view source,
                    std::string_view options)
        : target_(target), window_(window), to_(to), source_(source), options_(options)
    {
    }

    bool Begin(uint32_t size) override
    {
        if (target_.Open(result_, to_, source_, size, options_).IsError())
            return false;
        opened_ = true;
        size_ = size;
        left_ = size;
        window_.Empty();
        window_.Resize(target_.SupportsChunkedWrites() ? std::min(size, kWindow) : size);
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override
    {
        capacity = std::min(window_.GetSize(), left_);
        return window_.GetData();
    }
    bool Produced(uint32_t count) override
    {
        left_ -= count;
        Result written;
        result_.KeepWorst(target_.Write(written, window_.GetData(), count));
        // The bar moves with the bytes written.
        if (size_ > 0)
            ProgressTracker::Get().Set(static_cast<float>(size_ - left_) / static_cast<float>(size_));
        return !result_.IsError();
    }

    // The target's own failure: its Open or a Write gave an ERROR.
    bool Failed() const { return result_.IsError(); }
    const Result& GetResult() const { return result_; }
    // Closes the opened output, or aborts it when discard or the target reported a WARNING or worse.
    Result& Finish(Result& result, bool discard)
    {
        if (!opened_)
            return result;
        opened_ = false;
        Result step;
        if (discard || result_.level > ResultLevel::MESSAGE)
            result.KeepWorst(target_.Abort(step));
        else
            result.KeepWorst(target_.Close(step));
        return result;
    }

private:
    RepackTarget& target_;
    Buffer& window_;
    std::string_view to_;
    std::string_view source_;
    std::string_view options_;
    Result result_;
    uint32_t size_ = 0;
    uint32_t left_ = 0;
    bool opened_ = false;
};

// The output of an attempt that replaces a member, held until the attempt has succeeded: in the
// window while it fits the window's inline storage (or wholly for a target that takes no chunks),
// else in a working file of the temporary data folder, so that memory does not grow with the member;
// written from there through the window a piece at a time.
class HeldPatchSink final : public PatchSink {
public:
    HeldPatchSink(Buffer& window, bool chunked) : window_(window), whole_(window), chunked_(chunked) {}
    ~HeldPatchSink() { Discard(); }
    HeldPatchSink(const HeldPatchSink&) = delete;
    HeldPatchSink& operator=(const HeldPatchSink&) = delete;

    bool Begin(uint32_t size) override
    {
        Discard();
        size_ = size;
        filled_ = 0;
        window_.Empty();
        if (size <= Buffer::kInlineCapacity || !chunked_)
            return whole_.Begin(size);
        const std::string folder = TemporaryDataFolder();
        if (folder.empty()) {
            result_ = Result::Error(Localize("{CouldntOpenFile%s} {ContactTechSupport} (PatchConverter::Repack)",
                                             "<temporary data folder>"));
            return false;
        }
        path_ = folder + "repack output.tmp";
        if (file_.Create(result_, path_).IsError()) {
            path_.clear();
            return false;
        }
        window_.Resize(Buffer::kInlineCapacity);
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override
    {
        if (path_.empty())
            return whole_.Room(capacity);
        capacity = std::min(window_.GetSize(), size_ - filled_);
        return window_.GetData();
    }
    bool Produced(uint32_t count) override
    {
        if (path_.empty())
            return whole_.Produced(count);
        if (file_.Overwrite(result_, filled_, count, window_.GetData()).IsError())
            return false;
        filled_ += count;
        return true;
    }

    // The working file could not be made or written: its ERROR.
    bool Failed() const { return result_.IsError(); }
    const Result& GetResult() const { return result_; }

    // What the sink holds, as the output to (source name input0), as Converter::WriteBuffer writes.
    Result& WriteTo(Result& result, RepackTarget& target, std::string_view to, std::string_view input0,
                    std::string_view options)
    {
        if (path_.empty())
            return Converter::WriteBuffer(result, target, window_, to, input0, options);
        return Converter::WritePieces(result, target, size_, to, input0, options,
                                      [this](Result& read, uint32_t offset, uint32_t count) -> const uint8_t* {
            if (file_.Read(read, offset, count, window_.GetData()).IsError())
                return nullptr;
            return window_.GetData();
        });
    }

private:
    void Discard()
    {
        if (path_.empty())
            return;
        Result closed;
        file_.Close(closed);
        Tarnvale::File::Delete(path_.c_str());
        path_.clear();
    }

    Buffer& window_;
    BufferPatchSink whole_; // the output held whole in the window
    const bool chunked_;
    InstallerFile file_;
    std::string path_; // the working file while the output is held in one
    Result result_;
    uint32_t size_ = 0;
    uint32_t filled_ = 0;
};

} // namespace

Result& UnitPatchFile::Open(Result& result)
{
    Reader& first = readers_[0];
    return Converter::OpenInput(result, name_, stack_, first.archived, first.disk, first.input, size_);
}

bool UnitPatchFile::Fail(const Reader& reader)
{
    if (failed_ == nullptr)
        failed_ = &reader;
    return false;
}

bool UnitPatchFile::Read(uint32_t index, uint8_t* out, uint32_t offset, uint32_t size)
{
    if (index >= 3 || readers_[0].input.unit == nullptr)
        return false;
    // A file on disk is read through one unit: the system reads ahead for each place it is read at.
    Reader& reader = readers_[readers_[0].input.archived ? index : 0];
    if (reader.input.unit == nullptr) {
        Result opened;
        uint32_t length = 0;
        // The same file as the first reader's, or the read fails.
        if (Converter::OpenInput(opened, name_, stack_, reader.archived, reader.disk, reader.input, length).IsError() ||
            length != size_)
            return Fail(readers_[0]);
    }
    if (!reader.input.unit->Read(out, offset, size, nullptr))
        return Fail(reader);
    return true;
}

Result UnitPatchFile::ReadError() const
{
    const Reader& reader = failed_ != nullptr ? *failed_ : readers_[0];
    return Converter::MakeReadError(reader.archived, reader.disk);
}

Result& PatchConverter::RetryThenApply(Result& result, RepackTarget& target, Buffer& window, std::string_view to,
                                       std::string_view input0, std::string_view options,
                                       const std::function<Result(bool& stop, PatchSink& sink)>& attempt)
{
    // An output that replaces what the target holds goes to it only once it is whole: an aborted one
    // would take the old file with it.
    const bool whole = target.ReplacesInPlace(to);
    result = Result::Ok();
    RetryState retry;
    bool stop = false;
    while (!stop && ShouldRetryAfterError(retry, result)) {
        if (whole) {
            HeldPatchSink sink(window, target.SupportsChunkedWrites());
            result = attempt(stop, sink);
            if (sink.Failed()) {
                // The working file failed, not the patch: trying again would only fail again.
                result = sink.GetResult();
                stop = true;
            }
            if (stop || result.IsError())
                continue;
            Result written;
            result.KeepWorst(sink.WriteTo(written, target, to, input0, options));
            break;
        }
        TargetPatchSink sink(target, window, to, input0, options);
        result = attempt(stop, sink);
        if (sink.Failed()) {
            // The write failed, not the read: trying again would only write again.
            result = sink.GetResult();
            stop = true;
        }
        const bool produced = !stop && !result.IsError();
        Result finished = produced ? sink.GetResult() : Result::Ok();
        sink.Finish(finished, !produced);
        if (produced) {
            result.KeepWorst(finished);
            break;
        }
    }
    FinishRetries(retry);
    return result;
}

Result& PatchConverter::Repack(Result& result, RepackTarget& target, std::string_view input0,
                               const ArchiveStack& stack0, std::string_view input1, const ArchiveStack& stack1,
                               std::string_view to, std::string_view options, uint32_t, bool)
{
    return RetryThenApply(result, target, RepackBuffer3(), to, input0, options, [&](bool&, PatchSink& sink) {
        UnitPatchFile patch(input1, stack1);
        Result attempt;
        if (patch.Open(attempt).IsError())
            return attempt;
        RUZFile archived;
        InstallerFile disk;
        Input input;
        uint32_t size = 0;
        std::unique_ptr<UnitPatchSource> source;
        if (PatchNeedsSource(patch)) {
            Result opened;
            attempt.KeepWorst(OpenInput(opened, input0, stack0, archived, disk, input, size));
            if (attempt.IsError())
                return attempt;
            source = std::make_unique<UnitPatchSource>(*input.unit, size);
        }
        // The stored CRC of an archived source spares the applier computing it.
        const uint32_t crc = input.archived ? input.crc : 0;
        Result applied;
        attempt.KeepWorst(ApplyPatchTo(applied, input1, source.get(), crc, patch, sink, RepackBuffer1()));
        if (patch.ReadFailed())
            return patch.ReadError();
        if (source != nullptr && source->ReadFailed())
            return MakeReadError(archived, disk);
        return attempt;
    });
}
