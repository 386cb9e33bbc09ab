// ptc_apply: applies a PTC patch to a source file and writes the result as it is produced, over an
// existing output file in place; a packed patch in parts side by side, each written at its place.
//
//     ptc_apply SOURCE|- PATCH OUTPUT
//
// "-" stands for no source (stored and Ogg patches need none). Exit status 0 when the output was
// written; 1 with the reason on stderr when anything failed: an output the tool created is removed,
// and one that was there before is left, emptied if the tool had written to it (it may be another
// name of a file the tool knows nothing of); 2 for a wrong command line, an output that is the source
// or the patch file itself among them, which is not touched.
#include "operations/patch/InstallerBSDiff.h"
#include "operations/patch/Buffer.h"

#include "engine/base/SymbolTable.h"

#include "system/hash/Checksum.h"
#include "system/thread/Thread.h"

#if defined(__unix__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file's bytes: mapped, or a copy where the file cannot be mapped.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> copy;
};

// Maps a regular file of 1 byte to 4 GiB - 1, read-only: its bytes are the system's cached pages, not
// a copy in fresh ones. The mapping stays until the process ends. False where the file or the system
// allows no mapping.
bool MapWhole(const char* path, Bytes& bytes)
{
#if defined(__unix__)
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat status {};
    const bool mappable = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                          uint64_t(status.st_size) <= 0xFFFFFFFFu;
    void* data = mappable ? mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, file, 0) : MAP_FAILED;
    close(file);
    if (data == MAP_FAILED)
        return false;
    bytes.data = static_cast<const uint8_t*>(data);
    bytes.size = size_t(status.st_size);
    return true;
#else
    (void)path;
    (void)bytes;
    return false;
#endif
}

// The whole file, or false with the reason in error.
bool ReadWhole(const char* path, Bytes& bytes, std::string& error)
{
    if (MapWhole(path, bytes))
        return true;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && static_cast<uint64_t>(size) <= 0xFFFFFFFFu && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        // Left uninitialised until read: a large file is not written twice.
        bytes.size = static_cast<size_t>(size);
        bytes.copy.reset(new uint8_t[bytes.size > 0 ? bytes.size : 1]);
        bytes.data = bytes.copy.get();
        ok = std::fread(bytes.copy.get(), 1, bytes.size, file) == bytes.size;
    }
    std::fclose(file);
    if (!ok)
        error = std::string(path) + ": cannot be read whole (or is 4 GiB or larger)";
    return ok;
}

// The output file. On POSIX an existing file is written over in place and its length set once the
// target is whole: a truncating open would give back all its space only to take it again as the
// target is written. Elsewhere the file is created anew.
class OutputFile {
public:
    ~OutputFile() { Close(); }

    bool Open(const char* path)
    {
        path_ = path;
#if defined(__unix__)
        file_ = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created_ = file_ >= 0;
        if (file_ < 0 && errno == EEXIST)
            file_ = open(path, O_WRONLY | O_CLOEXEC);
        return file_ >= 0;
#else
        std::error_code missing;
        created_ = !std::filesystem::exists(path, missing);
        stream_ = std::fopen(path, "wb");
        written_ = !created_; // the open emptied it
        return stream_ != nullptr;
#endif
    }
    // Writes the bytes at offset; elsewhere than on POSIX the file is written front to back only, each
    // write after the one before.
    bool Write(const uint8_t* bytes, uint32_t count, uint64_t offset)
    {
        written_ = true;
#if defined(__unix__)
        while (count > 0) {
            const ssize_t done = pwrite(file_, bytes, count, off_t(offset));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            bytes += done;
            offset += uint64_t(done);
            count -= uint32_t(done);
        }
        return true;
#else
        (void)offset;
        return std::fwrite(bytes, 1, count, stream_) == count;
#endif
    }
    // Ends the file at length; false when that or the close fails.
    bool Finish(uint64_t length)
    {
#if defined(__unix__)
        const bool cut = ftruncate(file_, off_t(length)) == 0;
        return Close() && cut;
#else
        (void)length;
        return Close();
#endif
    }
    bool Close()
    {
#if defined(__unix__)
        const bool closed = file_ < 0 || close(file_) == 0;
        file_ = -1;
#else
        const bool closed = stream_ == nullptr || std::fclose(stream_) == 0;
        stream_ = nullptr;
#endif
        return closed;
    }
    // After a failure: removes the file when this run created it, else empties it when this run
    // wrote to it, so that no part of a target passes for one; a file that was there is never removed.
    void Abandon()
    {
        Close();
        if (created_) {
            std::remove(path_.c_str());
            return;
        }
        if (!written_)
            return;
#if defined(__unix__)
        const bool emptied = truncate(path_.c_str(), 0) == 0;
#else
        std::FILE* stream = std::fopen(path_.c_str(), "wb");
        const bool emptied = stream != nullptr && std::fclose(stream) == 0;
#endif
        std::fprintf(stderr, "ptc_apply: %s was there before: it is left, %s, and holds no target\n", path_.c_str(),
                     emptied ? "emptied" : "written in part");
    }

private:
    std::string path_;
    bool created_ = false; // this run made the file
    bool written_ = false; // this run changed what the file holds
#if defined(__unix__)
    int file_ = -1;
#else
    std::FILE* stream_ = nullptr;
#endif
};

// The source whole in memory (mapped where it can be), read by the parts side by side. Its CRC is
// computed in pieces on threads of their own and combined, so that it takes no longer than the
// application it runs beside.
class MappedSource final : public PatchSource {
public:
    MappedSource(const uint8_t* bytes, uint32_t size) : bytes_(bytes, size), data_(bytes) {}
    uint32_t GetSize() const override { return bytes_.GetSize(); }
    bool Read(uint8_t* out, uint32_t offset, uint32_t size) override { return bytes_.Read(out, offset, size); }
    bool SharesReads() const override { return true; }
    bool Crc32(uint32_t& crc) override
    {
        constexpr uint32_t kLeast = 8 << 20;
        const uint32_t size = GetSize();
        const uint32_t count = std::clamp<uint32_t>(size / kLeast, 1, kPieces);
        Piece pieces[kPieces];
        for (uint32_t i = 0; i < count; ++i) {
            pieces[i].bytes = data_ + uint64_t(size) * i / count;
            pieces[i].size = uint32_t(uint64_t(size) * (i + 1) / count - uint64_t(size) * i / count);
        }
        Tarnvale::RunSideBySide(pieces, count, "source CRC piece");
        crc = pieces[0].crc;
        for (uint32_t i = 1; i < count; ++i)
            crc = Tarnvale::Crc32Combine(crc, pieces[i].crc, pieces[i].size);
        return true;
    }

private:
    static constexpr uint32_t kPieces = 4;
    struct Piece {
        static int32_t Run(void* argument)
        {
            auto& piece = *static_cast<Piece*>(argument);
            piece.crc = Tarnvale::Crc32(piece.bytes, piece.size, 0);
            return 0;
        }
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        uint32_t crc = 0;
        Tarnvale::Thread* thread = nullptr;
    };

    MemoryPatchSource bytes_;
    const uint8_t* data_;
};

// A part of the target written to the file at its place as the applier produces it, from a window of
// its own.
class PartSink final : public PatchSink {
public:
    PartSink(OutputFile& file, uint32_t size, uint32_t offset)
        : file_(file), window_(std::clamp(size - offset, 1u, kWindow)), bytes_(new uint8_t[window_]), size_(size),
          at_(offset)
    {
    }
    bool Begin(uint32_t) override { return true; }
    uint8_t* Room(uint32_t& capacity) override
    {
        capacity = std::min(size_ - at_, window_);
        return bytes_.get();
    }
    bool Produced(uint32_t count) override
    {
        at_ += count;
        return file_.Write(bytes_.get(), count, at_ - count);
    }

private:
    static constexpr uint32_t kWindow = 256 << 10;
    OutputFile& file_;
    uint32_t window_;
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_;
    uint32_t at_;
};

// The target written to the file as the applier produces it. On POSIX it is taken in parts, each
// written at its place by the thread that makes it, so that the system's copies of the output are
// spread over the threads as the application is.
class FileSink final : public PatchSink {
public:
    explicit FileSink(OutputFile& file) : file_(file) {}
    bool Begin(uint32_t size) override
    {
        size_ = size;
        parts_.clear();
        parts_.emplace_back(new PartSink(file_, size, 0));
        return true;
    }
    uint8_t* Room(uint32_t& capacity) override { return parts_.front()->Room(capacity); }
    bool Produced(uint32_t count) override { return parts_.front()->Produced(count); }
#if defined(__unix__)
    uint32_t Parts() const override { return kParts; }
    PatchSink* Part(uint32_t offset) override
    {
        parts_.emplace_back(new PartSink(file_, size_, offset));
        return parts_.back().get();
    }
#endif
    uint32_t Size() const { return size_; }

private:
    static constexpr uint32_t kParts = 4;
    OutputFile& file_;
    std::vector<std::unique_ptr<PartSink>> parts_;
    uint32_t size_ = 0;
};

int Fail(const std::string& message)
{
    std::fprintf(stderr, "ptc_apply: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: ptc_apply SOURCE|- PATCH OUTPUT\n", stderr);
        return 2;
    }
    InstallerLocalization::Get().SetSymbol("ErrorApplyingPatch%s", "Error applying patch %s:");
    InstallerLocalization::Get().SetSymbol("ContactTechSupport", "");

    std::string error;
    Bytes source;
    Bytes patch;
    const bool noSource = std::strcmp(argv[1], "-") == 0;
    if ((!noSource && !ReadWhole(argv[1], source, error)) || !ReadWhole(argv[2], patch, error))
        return Fail(error);
    // Written in place, an output that is one of the inputs (by any name: the same device and inode)
    // would be changed while the applier still reads it.
    for (const char* input : {noSource ? nullptr : argv[1], argv[2]}) {
        std::error_code unknown;
        if (input != nullptr && std::filesystem::equivalent(argv[3], input, unknown)) {
            Fail(std::string(argv[3]) + " is the file " + input + ": the output must be another file");
            return 2;
        }
    }

    OutputFile file;
    if (!file.Open(argv[3]))
        return Fail(std::string(argv[3]) + ": " + std::strerror(errno));
    FileSink sink(file);
    MappedSource from(source.data, static_cast<uint32_t>(source.size));
    Result result;
    ApplyPatchTo(result, argv[2], noSource ? nullptr : &from, 0, patch.data, static_cast<uint32_t>(patch.size), sink,
                 RepackBuffer2());
    const bool closed = result.IsError() ? file.Close() : file.Finish(sink.Size());
    if (result.IsError() || !closed) {
        const int status = Fail(result.IsError() ? result.message : std::string(argv[3]) + ": cannot be written");
        file.Abandon();
        return status;
    }
    return 0;
}
