// InstallerFile.h - the installer's handle on one disk file: every failure becomes a localized
// ERROR that names the operation, as in "(InstallerFile::Open)". The file is a file IO unit of the
// core library, over its file interface.
#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tarnvale {
class IOUnit;
}

class InstallerFile {
public:
    InstallerFile() = default;
    // Closes the file; the result is dropped.
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    // Open exactly when the name is set; the unit is not looked at.
    bool IsOpen() const { return !name_.empty(); }
    // The native path of the open file, or "<unknown>".
    std::string GetName() const { return IsOpen() ? name_ : "<unknown>"; }
    // The file's IO unit while open, for reading and writing through it directly; it stays owned by
    // this object. Null when closed.
    Tarnvale::IOUnit* GetUnit() const { return unit_; }

    // Opens an existing file for reading and writing, else for reading only.
    Result& Open(Result& result, std::string_view path);
    // Resource forks do not exist on this platform: never succeeds.
    Result& OpenRF(Result& result, std::string_view path);
    // Creates the file, or truncates an existing one, for reading and writing.
    Result& Create(Result& result, std::string_view path, uint32_t extraMode = 0);
    Result& CreateRF(Result& result, std::string_view path, uint32_t extraMode = 0);

    Result& Resize(Result& result, uint32_t size);
    // The size; at 4 GiB and above a WARNING and 0xFFFFFFFF.
    Result& GetFileSize(Result& result, uint32_t& size);
    // Reads exactly size bytes at offset; a short read fails.
    Result& Read(Result& result, uint32_t offset, uint32_t size, void* buffer);
    Result& Overwrite(Result& result, uint32_t offset, uint32_t size, const void* data);
    // Writes what was written so far through to the disk.
    Result& Flush(Result& result);

    // Classic type, creator and Finder flags: only the open test on this platform.
    Result& GetTypeAndCreator(Result& result, uint32_t& type, uint32_t& creator);
    Result& SetTypeAndCreator(Result& result, uint32_t type, uint32_t creator);
    Result& SetFinderFlags(Result& result, uint16_t flags);

    // Releases the unit and forgets the name; a failed close is an ERROR, the object is closed anyway.
    Result& Close(Result& result);

private:
    // The ERROR "{CouldntOpenFile} ..." of an operation on a closed object.
    static Result& NotOpen(Result& result, const char* operation);
    // The ERROR of OpenRF and CreateRF.
    Result& RefuseResourceFork(Result& result, std::string_view path, const char* operation);

    std::string name_;
    Tarnvale::IOUnit* unit_ = nullptr; // one reference, while open
};

// Reads a whole disk file into bytes. On an open or size failure bytes are untouched (a file of 4 GiB
// or more is an ERROR); on a read failure they are emptied.
Result& ReadDiskFile(Result& result, std::string_view path, std::vector<uint8_t>& bytes);
