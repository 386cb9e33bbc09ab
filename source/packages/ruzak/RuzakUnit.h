// The archive file units: the outermost unit of the chain that opening or creating a file hands
// out. Besides the ordinary unit operations they answer questions about the file's archive entry,
// read anew from the archive's block table every time. A disk file unit stands for a file found on
// disk (loose, or through a directory archive) and answers those questions with zeros.
#pragma once
#include <cstdint>
#include <string>

#include "packages/iounit/IOUnit.h"
#include "packages/iounit/IOUnitContainer.h"
#include "packages/ruzak/format/Tables.h"

namespace Tarnvale {

namespace Ruzak {
struct Archive;
}

// The interface of the archive file units (tag 'ruz ').
class IORuzakUnit : public IOUnitWithIdentifier<FourCC("ruz ")> {
public:
    // The unit as an archive file unit, or null when it is another kind of unit.
    static IORuzakUnit* From(IOUnit* unit);

    virtual Ruzak::Archive* GetArchive() const = 0;
    virtual const char* GetName() const = 0;
    // The name in the archive, or a disk file's path.
    virtual const char* GetFileName() const = 0;
    virtual bool GetFileCompressedSize(int64_t* size) = 0;
    // The unit that the file's stored data lies in.
    virtual IOUnit* GetOwnerIOUnit() = 0;
    // The absolute position of the file's stored data in the owner unit.
    virtual uint64_t GetFilePosition() = 0;
    virtual uint64_t GetFileTime() = 0;
    virtual uint32_t GetFileCRC() = 0;
    virtual const uint8_t* GetFileMD5() = 0;
    virtual uint8_t GetSpareByte() = 0;
    virtual uint32_t GetFileFlags() = 0;
    virtual bool SetDeleteMarker() = 0;
    virtual bool IsEncrypted() = 0;

    // The position of KFileReadFile and KFileWriteFile.
    uint32_t position = 0;

protected:
    explicit IORuzakUnit(IOUnit* inner) : IOUnitWithIdentifier(inner) {}
};

// What every archive file unit keeps: its archive (one reference held, released by Close) and the
// name it was opened with.
class IORuzakUnitInternal : public IORuzakUnit {
public:
    Ruzak::Archive* GetArchive() const override { return archive_; }
    const char* GetName() const override { return name_.c_str(); }
    bool Close() override;

protected:
    IORuzakUnitInternal(IOUnit* inner, Ruzak::Archive* archive, const char* name);

    Ruzak::Archive* archive_;
    std::string name_;
};

// A file stored in an archive, addressed by its block table index.
class IORUZFileUnit : public IORuzakUnitInternal {
public:
    bool GetSize(int64_t* size) override;
    bool SetSize(int64_t size) override;

    const char* GetFileName() const override { return GetName(); }
    bool GetFileCompressedSize(int64_t* size) override;
    IOUnit* GetOwnerIOUnit() override;
    uint64_t GetFilePosition() override { return Entry().position; }
    uint64_t GetFileTime() override { return Entry().fileTime; }
    uint32_t GetFileCRC() override { return Entry().crc32; }
    const uint8_t* GetFileMD5() override { return Entry().md5; }
    uint8_t GetSpareByte() override { return Entry().spare; }
    uint32_t GetFileFlags() override { return Entry().flags; }
    bool SetDeleteMarker() override;
    bool IsEncrypted() override;

    // Call-backs of the other units of the chain.
    void SetCRC(uint32_t crc) { Entry().crc32 = crc; }
    void SetMD5(const uint8_t* md5);
    // True when `crc` is the entry's CRC-32. A mismatch is kept: every later read of a read-only unit
    // fails too, also the retry that KFileReadFile makes after the failed read (which the checksum
    // unit, its range already complete, would let pass).
    bool CheckCRC(uint32_t crc);
    // Copies file size, CRC-32, MD5, file time, flags and spare byte from the other unit's entry.
    void CopyEntryFrom(IORUZFileUnit& other);
    // Stores the entry's stored size and, while the archive's data end is known, moves it past the
    // file: called once the file's stored form is complete.
    void SetStoredSize(uint32_t size);
    void SetFileTime(uint64_t time) { Entry().fileTime = time; }

    uint32_t GetBlockIndex() const { return blockIndex_; }

protected:
    IORUZFileUnit(IOUnit* inner, Ruzak::Archive* archive, const char* name, uint32_t blockIndex)
        : IORuzakUnitInternal(inner, archive, name), blockIndex_(blockIndex)
    {
    }

    Ruzak::FileEntry& Entry() const;

    uint32_t blockIndex_;
    bool crcFailed_ = false;
    bool storedSizeSet_ = false;
};

class IOReadOnlyRUZFileUnit final : public IORUZFileUnit {
public:
    // A null inner unit gives null. Placed in `container` when one is given.
    static IOReadOnlyRUZFileUnit* Create(IOUnit* inner, IOUnitContainer* container, Ruzak::Archive* archive,
                                         const char* name, uint32_t blockIndex);
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    bool Write(const void* buffer, int64_t offset, uint32_t size) override;

    IOReadOnlyRUZFileUnit(IOUnit* inner, Ruzak::Archive* archive, const char* name, uint32_t blockIndex)
        : IORUZFileUnit(inner, archive, name, blockIndex)
    {
    }
};

// The unit of a new file. The file is complete once all its bytes have passed the chain's checksum
// unit and, when the chain compresses, the sector write unit has reported the stored size. A unit
// released before that deletes its entry again, so that an unfinished file never becomes part of
// the archive. Its archive reference is let go only after the units below it have closed (and
// written out what they still held), so a rewrite that this release starts sees the whole file.
class IOWriteOnlyRUZFileUnit final : public IORUZFileUnit {
public:
    static IOWriteOnlyRUZFileUnit* Create(IOUnit* inner, IOUnitContainer* container, Ruzak::Archive* archive,
                                          const char* name, uint32_t blockIndex);
    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override;
    bool Close() override { return true; }
    ~IOWriteOnlyRUZFileUnit() override;

    // What completes the file: its data (when it has any) and a reported stored size (when the chain
    // has a sector write unit).
    void AwaitCompletion(bool data, bool storedSize)
    {
        dataPending_ = data;
        awaitStoredSize_ = storedSize;
    }
    // The checksum unit's report that the file's last byte has passed.
    void DataWritten() { dataPending_ = false; }
    bool IsComplete() const { return !dataPending_ && (!awaitStoredSize_ || storedSizeSet_); }

    IOWriteOnlyRUZFileUnit(IOUnit* inner, Ruzak::Archive* archive, const char* name, uint32_t blockIndex)
        : IORUZFileUnit(inner, archive, name, blockIndex)
    {
    }

private:
    bool dataPending_ = false;
    bool awaitStoredSize_ = false;
};

// A disk file opened through the archive interface; `archive` is the directory archive, or null for
// a loose file.
class IODiskFileUnit final : public IORuzakUnitInternal {
public:
    static IODiskFileUnit* Create(IOUnit* inner, const char* name, IOUnitContainer* container, Ruzak::Archive* archive,
                                  const char* diskPath);

    const char* GetFileName() const override { return diskPath_.c_str(); }
    bool GetFileCompressedSize(int64_t* size) override { return inner_->GetSize(size); }
    IOUnit* GetOwnerIOUnit() override { return inner_; }
    uint64_t GetFilePosition() override { return 0; }
    uint64_t GetFileTime() override { return 0; }
    uint32_t GetFileCRC() override { return 0; }
    const uint8_t* GetFileMD5() override;
    uint8_t GetSpareByte() override { return 0; }
    uint32_t GetFileFlags() override { return 0; }
    bool SetDeleteMarker() override { return false; }
    bool IsEncrypted() override { return false; }

    IODiskFileUnit(IOUnit* inner, Ruzak::Archive* archive, const char* name, const char* diskPath)
        : IORuzakUnitInternal(inner, archive, name), diskPath_(diskPath)
    {
    }

private:
    std::string diskPath_;
};

} // namespace Tarnvale
