// PatchConverter.h - patch: the PTC patch input1 applied to the source input0, which is read only when
// the patch needs it. Failed reads and failed applications are retried. What the patch converters and
// the Ogg converter share: the input read through its file, the target going to the repack target as
// it is produced.
#pragma once

#include "operations/patch/InstallerBSDiff.h"
#include "operations/repack/Converter.h"

#include "engine/files/InstallerFile.h"
#include "engine/base/RUZArchive.h"

#include <functional>
#include <string>

class PatchSink;

// An input read through its file rather than loaded: in an archive each of the applier's readers
// reads through a unit of its own, opened at its first read, so that the archive's sector reader
// reads ahead for each of them.
class UnitPatchFile final : public PatchFile {
public:
    UnitPatchFile(std::string_view name, const ArchiveStack& stack) : name_(name), stack_(stack) {}
    // Opens the input for its first reader, as Converter::OpenInput does.
    Result& Open(Result& result);

    uint32_t GetSize() const override { return size_; }
    bool Read(uint32_t reader, uint8_t* out, uint32_t offset, uint32_t size) override;
    // Pieces of 4 MiB: the archive's sector reader has the next 4 MiB of each reader read ahead (four
    // pieces of 1 MiB), so that its threads decode enough sectors at once to stay busy (1 MiB pieces
    // took twice the time).
    uint32_t PieceSize() const override { return 0x400000; }

    // A read failed: the ERROR naming the file that could not be read.
    bool ReadFailed() const { return failed_ != nullptr; }
    Result ReadError() const;

private:
    struct Reader {
        RUZFile archived;
        InstallerFile disk;
        Converter::Input input;
    };
    bool Fail(const Reader& reader);

    std::string name_;
    const ArchiveStack& stack_;
    uint32_t size_ = 0;
    Reader readers_[3];
    const Reader* failed_ = nullptr;
};

class PatchConverter : public Converter {
public:
    Result& Repack(Result& result, RepackTarget& target, std::string_view input0, const ArchiveStack& stack0,
                   std::string_view input1, const ArchiveStack& stack1, std::string_view to, std::string_view options,
                   uint32_t size, bool approximate) override;
    float CostFactor() override { return 1.5f; }
    bool AcceptsInputs(int n) override { return n == 2; }

    // The retry pattern of the patch converters: attempt applies a patch into the sink it is given,
    // which opens the output as to (source name input0) when the patch gives the target's size and
    // writes the target through window (in 4 MiB pieces to a target that takes chunks, else whole).
    // An attempt that gives less than an ERROR closes the output, or aborts it when the target
    // reported a WARNING or worse; an attempt that fails aborts what it opened and runs again under
    // the retry rule, unless it set stop or the target's own write failed (that failure is the result).
    // An output that replaces what the target holds under its name (ReplacesInPlace) is held until an
    // attempt has succeeded, then written: in window up to its inline storage, beyond that in a
    // working file in the temporary data folder.
    static Result& RetryThenApply(Result& result, RepackTarget& target, Buffer& window, std::string_view to,
                                  std::string_view input0, std::string_view options,
                                  const std::function<Result(bool& stop, PatchSink& sink)>& attempt);
};
