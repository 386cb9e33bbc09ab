// SkinRUZ.h - the skin archive: the images of the skinned dialogs, found once during start-up in
// the patch archive or appended to the program file, and kept open until the process ends.
//
// An archive appended to a program ends with the skin trailer, the last 8 bytes of the file
// (little-endian): the tag 0x534B494E ("NIKS" in file order), then a negative signed 32-bit back
// offset. The archive is the -offset bytes right before the trailer. The 8 bytes before such an
// archive may again be a trailer, of an archive lying before it; the earliest of a chain is the one
// used. Bytes appended behind a trailer later (a signature) are skipped by a backward scan that
// stays above the end of the program's image, so nothing inside the image is taken for a trailer
// and a program with nothing appended is not read beyond its headers.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnvale {
struct KFileArchiveHandle;
}
class PEByteSource;

inline constexpr uint32_t kSkinTrailerTag = 0x534B494E;
inline constexpr uint32_t kSkinTrailerSize = 8;

class SkinRUZ {
public:
    static constexpr size_t kPathCapacity = 260;

    // The global object, cleared on the first call; its destruction at exit runs Close.
    static SkinRUZ& Instance();

    // A loader whose appended archive is read from `executable` (empty: the running program file).
    explicit SkinRUZ(std::string executable = {});
    ~SkinRUZ();
    SkinRUZ(const SkinRUZ&) = delete;
    SkinRUZ& operator=(const SkinRUZ&) = delete;

    // The skin archive's file name, cut to 259 bytes; null stores "TNskin.ruz".
    void SetName(const char* name);
    // Opens the file folder + name inside `parent` as the skin archive; without a parent, or when that
    // fails, the archive appended to the program (Open). True when the skin archive is open.
    bool OpenFromArchive(Tarnvale::KFileArchiveHandle* parent, const char* folder);
    // Opens the archive appended to the program through a copy in the temporary folder, named after
    // the archive name, a point and the tick count in lower-case hexadecimal. The copy is always a new
    // file (never one that was there before); on a name in use the next tick is taken.
    bool Open();
    // The appended archive of this loader's program file; see the static form.
    bool FindEmbeddedArchive(void** bytes, uint32_t* size) const;
    // Reads the archive appended to the file at `path` into a block of the core allocator that the
    // caller frees with FreeFile; false (and null, 0) when the file holds none.
    static bool FindEmbeddedArchive(const char* path, void** bytes, uint32_t* size);
    // Closes the archive and deletes the temporary copy (a failed deletion is ignored).
    void Close();
    // Close, then everything cleared as constructed, the open flag included (tests start afresh).
    void Reset();
    // Frees a block of FindEmbeddedArchive or of KFileLoadFile on the skin archive.
    static void FreeFile(void* data);

    bool IsOpen() const { return open_; }
    Tarnvale::KFileArchiveHandle* GetArchive() const { return archive_; }
    // The inner path in the patch archive, or the temporary copy.
    const char* GetPath() const { return path_; }
    const char* GetName() const { return name_; }

private:
    bool WriteTemporaryCopy(const char* temporaryFolder, const void* bytes, uint32_t size);

    char path_[kPathCapacity] = {};
    char name_[kPathCapacity] = {};
    bool open_ = false;
    bool deleteTemp_ = false;
    Tarnvale::KFileArchiveHandle* archive_ = nullptr;
    std::string executable_;
};

// Whether 8 bytes read at `position` of a file are a skin trailer: the tag, and a negative back
// offset whose archive starts inside the file (-offset <= position). Gives the offset.
bool IsSkinTrailer(const uint8_t* bytes, int64_t position, int32_t* backOffset);

// Where the image of a Windows program ends in its file: the size of its headers plus the raw data
// of its sections. 0 when the bytes are no such program (the scan then reaches the file's start).
uint64_t ComputePEImageEnd(PEByteSource& source);
// Where the image of a little-endian ELF program (32- or 64-bit) ends in its file: the furthest end of
// its header, its two header tables, its sections' bytes and its segments' bytes. 0 when the bytes are
// no such program or a table cannot be read.
uint64_t ComputeELFImageEnd(PEByteSource& source);
// The end of the program image in the file, by whichever of the two formats it has; 0 for neither.
uint64_t ComputeProgramImageEnd(PEByteSource& source);
