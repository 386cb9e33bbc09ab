// RUZArchive.h - the installer's owners of archive handles, enumerations and archived files: every
// failure of the archive library becomes a localized ERROR that names the operation, as in
// "(RUZArchive::Open)", with the library's last error number.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnvale {
class IOUnit;
struct KFileArchiveHandle;
struct KFileEnumeratorHandle;
} // namespace Tarnvale

using ArchiveHandle = Tarnvale::KFileArchiveHandle*;

// One open archive handle.
class RUZArchive {
public:
    RUZArchive() = default;
    // Closes the archive; the result is dropped.
    ~RUZArchive();
    RUZArchive(const RUZArchive&) = delete;
    RUZArchive& operator=(const RUZArchive&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    ArchiveHandle GetHandle() const { return handle_; }
    std::string GetName() const;

    // `flags` as KFileOpenArchive takes them.
    Result& Open(Result& result, std::string_view path, int32_t priority, uint32_t flags = 0);
    // Opens the archive held in the archived file `name` of the parent archive.
    Result& OpenRUZInRUZ(Result& result, std::string_view name, ArchiveHandle parent, int32_t priority);
    // Closes the handle when one is present; the handle is forgotten even when the close fails.
    Result& Close(Result& result);

private:
    ArchiveHandle handle_ = nullptr;
};

// One enumeration of the names below a folder of an archive.
class RUZEnumerator {
public:
    RUZEnumerator() = default;
    ~RUZEnumerator();
    RUZEnumerator(const RUZEnumerator&) = delete;
    RUZEnumerator& operator=(const RUZEnumerator&) = delete;

    bool IsOpen() const { return enumerator_ != nullptr; }
    // The prefix and the enumeration flags are passed to the library unchanged.
    Result& Open(Result& result, ArchiveHandle archive, std::string_view prefix, uint32_t flags);
    // The next name (empty at the end); deleted is true for a name hidden by a delete marker. Any
    // entry other than a file or such a name is an ERROR numbered with the library's code, and name
    // and deleted are left as they were.
    Result& Enumerate(Result& result, std::string& name, bool& deleted);
    Result& Next(Result& result, std::string& name);
    // The same as `Enumerate`: with the flag for names hidden by a delete marker.
    Result& Next(Result& result, std::string& name, bool& deleted) { return Enumerate(result, name, deleted); }
    Result& Close(Result& result);

private:
    Tarnvale::KFileEnumeratorHandle* enumerator_ = nullptr;
    ArchiveHandle archive_ = nullptr; // for messages
};

// One archived file opened for reading.
class RUZFile {
public:
    RUZFile() = default;
    ~RUZFile();
    RUZFile(const RUZFile&) = delete;
    RUZFile& operator=(const RUZFile&) = delete;

    // With an archive only that archive is searched, with null every open archive by priority; loose
    // disk files are never looked for. Call on a closed object.
    Result& OpenFromArchive(Result& result, std::string_view name, ArchiveHandle archive);
    Result& Open(Result& result, std::string_view name) { return OpenFromArchive(result, name, nullptr); }
    bool IsOpen() const { return unit_ != nullptr; }

    // The queries below are for an open file only.
    Tarnvale::IOUnit* GetUnit() const { return unit_; }
    std::string GetName() const;
    // "<unknown>" when the file was opened without an archive; empty when the library does not know
    // the archive.
    std::string GetArchiveName() const;
    // ERROR at 4 GiB and above, size untouched.
    Result& GetFileSize(Result& result, uint32_t& size);
    Result& GetCompressedFileSize(Result& result, uint32_t& size);
    // The CRC-32 kept in the archive's attributes file, 0 when none is kept.
    uint32_t GetCRC() const;
    // The absolute position of the file's stored data in the archive's file.
    Result& GetFilePosition(Result& result, uint64_t& position);
    // A 64-bit size query of the same form that the interface keeps without a source behind it: it
    // always answers 0 and SUCCESS. Sizes come from GetFileSize and GetCompressedFileSize.
    Result& GetFileSize64(Result& result, uint64_t& size);
    // Reads exactly size bytes at offset; a short read fails.
    Result& Read(Result& result, uint32_t offset, uint32_t size, void* buffer);
    Result& Close(Result& result);

private:
    ArchiveHandle archive_ = nullptr;
    Tarnvale::IOUnit* unit_ = nullptr; // one reference, while open
};

// Reads a whole archived file. On an open or size failure bytes are untouched; on a read failure
// they are emptied.
Result& ReadRUZFileFromArchive(Result& result, std::string_view name, ArchiveHandle archive,
                               std::vector<uint8_t>& bytes);
// The same from every open archive by priority.
Result& ReadRUZFile(Result& result, std::string_view name, std::vector<uint8_t>& bytes);

// The failure of an archive whose file changed while it was read: its damaged message.
Result ChangedArchiveError(const std::string& native);
// That failure when a file read through a checked unit (kOpenArchiveCheckedReads) was found changed
// since a part of it was first read, else SUCCESS: then nothing read from it may be trusted.
Result CheckedArchivesUnchanged();
