// RUZTarget.h - the repack target of an archive: the outputs of the repack elements become files of
// an archive written in the conflict manager's working file of the archive path, so the installed
// archive stays untouched until the commit. Archived files are copied in as stored, and delete markers
// hide names of archives below.
#pragma once

#include "engine/RepackTarget.h"

#include <cstdint>
#include <string>

namespace Tarnvale {
class IOUnit;
}

class RUZTarget : public RepackTarget {
public:
    // The archive at path (the target path followed by the element's container). Options:
    // type_and_creator (applied to the finished archive file), compression_ratio (SizeFactor) and
    // disable_compression (CRC-32 only and no compression, as the nondestructive option gives).
    static RepackTarget* Create(std::string_view path, const ConflictResolution& resolution,
                                const UninstallInfo* uninstall, std::string_view options);

    RUZTarget(std::string_view path, const ConflictResolution& resolution, const UninstallInfo* uninstall,
              std::string_view options);

    bool SupportsChunkedWrites() override { return true; }
    // Outputs are files inside the archive: only the archive file itself is planned.
    Result& ConflictCheck(Result& result, std::string_view name) override;
    Result& ConflictCheckContainer(Result& result) override;
    Result& Preflight(Result& result, std::string_view name) override;
    // Records the output; its archived file is made by the first Write, or empty by Close. The
    // option delete_marker places a delete marker for the name instead.
    Result& Open(Result& result, std::string_view name, std::string_view source, uint32_t size,
                 std::string_view options) override;
    // Fails, writing nothing, on the write that crosses the size Open announced (or, when Open knew
    // none, the size of the first Write).
    Result& Write(Result& result, const void* data, uint32_t size) override;
    // Finishes the archived file; an output given no bytes becomes an empty file unless it was a
    // delete marker. Then flushes the archive when 64 MiB have been written since the last flush.
    Result& Close(Result& result) override;
    // Removes the output's file from the archive; always SUCCESS.
    Result& Abort(Result& result) override;
    Result& Postflight(Result& result, std::string_view name) override;
    // Flushes and closes the archive, counts the working file's growth as bytes written and applies
    // type and creator; the first failure stands.
    Result& ReleaseTarget(Result& result) override;
    float CostFactor() override { return 6.0f; }
    float SizeFactor() override { return compressionRatio_; }
    Result& DoRUZCopy(Result& result, RUZFile& source, std::string_view name) override;
    // Opens the working file as an archive on first use: a new one (4096-byte sectors) when the file
    // is empty, else the archive an earlier target of the pass wrote there. An archive that has no
    // working file in this pass is refused.
    Result& GetRUZArchive(Result& result, ArchiveHandle& archive) override;
    // True when the archive holds the name: a new file replaces it when it is created.
    bool ReplacesInPlace(std::string_view name) override;

    // For the target of the Execute phase: its release leaves an archive in the working file even
    // when no output opened it, so that the commit never puts an empty file in the archive's place.
    void RequireArchive() { archiveRequired_ = true; }

    Result& FlushIfNeeded(Result& result);
    // Adds the growth of the archive's unit since it was last measured to the install's bytes written.
    Result& AccountGrowth(Result& result, Tarnvale::IOUnit* unit);

    // Flush once this many bytes have gone through the target since the last flush.
    static constexpr uint32_t kFlushInterval = 0x4000000;

private:
    ~RUZTarget() override;

    // The native archive path, " : " and the output's name.
    std::string JoinedName(std::string_view name) const;
    std::string NativePath() const;
    // A flush or close of the archive that failed: on a full disk the message says so, as every
    // failed write does; otherwise `otherwise`.
    Result WriteFailed(Result otherwise) const;
    Result FlushFailed() const;
    Result UnitMissing(const char* method) const;

    ArchiveHandle archive_ = nullptr;
    const std::string path_;
    uint64_t archiveFileSize_ = 0;
    Tarnvale::IOUnit* fileUnit_ = nullptr;
    std::string fileName_;
    uint32_t createFlags_ = 0;
    uint32_t remaining_ = 0;
    uint32_t bytesWritten_ = 0;
    uint32_t bytesAtLastFlush_ = 0;
    float compressionRatio_ = 0.5f;
    uint32_t type_ = 0;
    uint32_t creator_ = 0;
    bool compressionDisabled_ = false;
    bool archiveRequired_ = false;
    // What the open output has in the archive so far: a file made by Write, or a delete marker.
    bool fileCreated_ = false;
    bool markerPlaced_ = false;
};
