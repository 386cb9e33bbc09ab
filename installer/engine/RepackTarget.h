// RepackTarget.h - the destination that repack operations write into, as the installer state holds
// it: plain files, files with forks or an archive. The repack_into element makes one per phase; the
// phase's repack elements write their outputs into it; its end tag releases it.
#pragma once

#include "engine/base/RUZArchive.h"
#include "engine/base/Result.h"
#include "engine/base/UninstallInfo.h"
#include "engine/conflict/ConflictResolution.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class RepackTarget {
public:
    // The resolution is copied; the uninstall setting stays the repack_into operation's, which
    // outlives every target it makes.
    explicit RepackTarget(ConflictResolution resolution = {}, const UninstallInfo* uninstall = nullptr)
        : resolution_(std::move(resolution)), uninstall_(uninstall)
    {
    }
    RepackTarget(const RepackTarget&) = delete;
    RepackTarget& operator=(const RepackTarget&) = delete;

    // Whether one output may arrive in several Writes between Open and Close.
    virtual bool SupportsChunkedWrites() = 0;
    // Registers the output (a name relative to the target path) with the conflict manager.
    virtual Result& ConflictCheck(Result& result, std::string_view name) = 0;
    // Registers the target's own container (an archive target's archive file).
    virtual Result& ConflictCheckContainer(Result& result) = 0;
    virtual Result& Preflight(Result& result, std::string_view name) = 0;
    // Begins one output of size bytes (0xFFFFFFFF: not known); source is the repack's first input.
    virtual Result& Open(Result& result, std::string_view name, std::string_view source, uint32_t size,
                         std::string_view options) = 0;
    virtual Result& Write(Result& result, const void* data, uint32_t size) = 0;
    virtual Result& Close(Result& result) = 0;
    // Discards the open output.
    virtual Result& Abort(Result& result) = 0;
    // Whether an output of this name replaces what the target already holds under it as soon as it
    // is written, so that an aborted output would leave nothing of either.
    virtual bool ReplacesInPlace(std::string_view name);
    virtual Result& Postflight(Result& result, std::string_view name) = 0;
    // Finishes the whole target and deletes the object: the caller forgets it.
    virtual Result& ReleaseTarget(Result& result) = 0;
    // Multipliers of a repack's progress weight and of its bytes needed.
    virtual float CostFactor() = 0;
    virtual float SizeFactor() = 0;
    // Copies an archived file as stored into the target archive; other targets refuse.
    virtual Result& DoRUZCopy(Result& result, RUZFile& source, std::string_view name);
    // The target's archive; other targets refuse.
    virtual Result& GetRUZArchive(Result& result, ArchiveHandle& archive);

    // The key and value pairs of an options text "key/value/key/value...": reading stops at the first
    // empty key or value.
    static std::vector<std::pair<std::string, std::string>> ReadOptions(std::string_view options);
    // A "type_and_creator" value: exactly 8 characters, the type from the first four and the creator
    // from the last four, the first character in the most significant byte. False for another length.
    static bool ReadTypeAndCreator(std::string_view value, uint32_t& type, uint32_t& creator);

protected:
    virtual ~RepackTarget() = default;

    const ConflictResolution resolution_;
    const UninstallInfo* const uninstall_;
};
