// PEVersionReader.h - reads the fixed version record of a Windows executable's version resource.
//
// The game's programs are Windows executables on every platform, so their versions are read from the
// file itself: the executable headers, the section table, the resource tree (type 16, name 1, first
// language) and the root of the version resource. Every offset and length is checked against the
// bytes actually read; a malformed file answers false and nothing is read outside it.
#pragma once

#include <cstddef>
#include <cstdint>

// The two version numbers of the fixed version record, each a pair of 32-bit words whose 16-bit
// halves are the four parts (most significant first).
struct PEFixedVersion {
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
};

// Where the reader takes the file's bytes from; a read that cannot deliver every byte fails.
class PEByteSource {
public:
    virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size) = 0;

protected:
    ~PEByteSource() = default;
};

// A byte source over memory that the caller keeps alive.
class PEMemorySource final : public PEByteSource {
public:
    PEMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ReadAt(uint64_t offset, void* buffer, uint32_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// True and the fixed version record when the source holds an executable with a version resource whose
// fixed record is complete (at least 52 bytes); false otherwise, with out unchanged.
bool ReadPEFixedVersion(PEByteSource& source, PEFixedVersion& out);
