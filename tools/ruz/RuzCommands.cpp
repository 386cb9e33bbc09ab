// The ruz commands over the archive library: listing, extracting and verifying archives.
#include "RuzCommands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "packages/iounit/IOFileUnit.h"
#include "packages/iounit/IOMemoryUnit.h"
#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/FileLookup.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "packages/ruzak/format/FileFlags.h"
#include "system/hash/ByteOrder.h"
#include "packages/ruzak/signature/Signature.h"
#include "packages/ruzak/signature/SignatureKeys.h"
#include "system/file/DriveMap.h"
#include "system/file/File.h"
#include "system/hash/Md5.h"
#include "system/thread/Thread.h"
#include "system/time/System.h"

namespace RuzTool {
namespace {

using namespace Tarnvale;
namespace fs = std::filesystem;

// Files move through the library in pieces of up to 8 MiB: large enough that every piece of a big
// file spreads over the archive library's jobs, small enough to keep the memory of a few files in
// flight bounded.
constexpr uint32_t kReadPiece = 8u << 20;

// One buffer of up to kReadPiece bytes, kept for every file a thread moves; grown, never zero-filled.
class PieceBuffer {
public:
    uint8_t* Get(uint32_t size)
    {
        if (size > capacity_) {
            data_.reset(new uint8_t[size]);
            capacity_ = size;
        }
        return data_.get();
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t capacity_ = 0;
};

// Prints "ruz: " and the message (a format of up to three "%s"); the failure status.
int Fail(const char* format, const std::string& a, const std::string& b = "", const std::string& c = "")
{
    std::fputs("ruz: ", stderr);
    std::fprintf(stderr, format, a.c_str(), b.c_str(), c.c_str());
    std::fputc('\n', stderr);
    return kExitFailure;
}

// The reason of the library's last failure, for messages.
std::string LastErrorText()
{
    const uint32_t code = KFileGetLastError();
    switch (code) {
    case KFILE_ERROR_FILE_NOT_FOUND: return "not found";
    case KFILE_ERROR_SHARING_VIOLATION: return "in use by another program";
    case KFILE_ERROR_NOT_ARCHIVE: return "not an archive";
    case KFILE_ERROR_FILE_INVALID: return "damaged entry";
    case KFILE_ERROR_BAD_PATHNAME: return "path too long";
    default: break;
    }
    const char* name = Ruzak::KFileErrorName(code);
    return name != nullptr ? name : "error " + std::to_string(code);
}

// The program's form of a host path ("Z:\..."), or empty when no drive holds it.
std::string ProgramPath(const std::string& hostPath)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(hostPath, error).lexically_normal();
    char out[1024];
    if (error || !DriveMap::FromHost(absolute.string().c_str(), out, sizeof out))
        return std::string();
    return out;
}

// The archives this run opened, by the program's form of their paths and as the user typed them:
// the library's messages name archives in the program's form, the tool's lines as typed.
std::vector<std::pair<std::string, std::string>>& TypedPaths()
{
    static std::vector<std::pair<std::string, std::string>> paths;
    return paths;
}

// Prints a message of the library as a line of the tool's own.
void PrintLibraryMessage(const char* text)
{
    std::string line = text;
    for (const auto& [program, typed] : TypedPaths()) {
        for (size_t at = line.find(program); at != std::string::npos; at = line.find(program, at + typed.size()))
            line.replace(at, program.size(), typed);
    }
    std::fprintf(stderr, "ruz: %s", line.c_str());
}

// The program's form of an archive's host path, from now on shown as `typed` in the library's messages.
std::string ArchivePath(const std::string& hostPath, const std::string& typed)
{
    const std::string path = ProgramPath(hostPath);
    if (!path.empty())
        TypedPaths().emplace_back(path, typed);
    Ruzak::ArchiveHooks::SetMessageFunction(PrintLibraryMessage);
    return path;
}

std::string ArchivePath(const std::string& hostPath) { return ArchivePath(hostPath, hostPath); }

// Names inside archives are shown and looked up with "\".
std::string ArchiveName(std::string name)
{
    for (char& c : name) {
        if (c == '/')
            c = '\\';
    }
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    return name;
}

std::string JoinName(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "\\" + name;
}

// The archive's sector size, 0 for a handle that is not open.
uint32_t SectorSizeOf(KFileArchive handle)
{
    Ruzak::Archive* archive = Ruzak::GetArchivePtr(handle, false);
    return archive != nullptr ? archive->sectorSize : 0;
}

// An archive opened for one command, closed when the command ends.
class OpenedArchive {
public:
    OpenedArchive(const std::string& hostPath, uint32_t flags) : path_(hostPath)
    {
        const std::string path = ArchivePath(hostPath);
        if (path.empty()) {
            Fail("%s: the path cannot be named", hostPath);
            return;
        }
        if (!fs::is_regular_file(hostPath)) {
            Fail("%s: %s", hostPath, fs::exists(hostPath) ? "not a file" : "no such file");
            return;
        }
        if (!KFileOpenArchive(path.c_str(), 0, flags, &handle_)) {
            handle_ = nullptr;
            Fail("%s: cannot open the archive: %s", hostPath, LastErrorText());
            return;
        }
        // The library has named each damage it found. Files can still be read from an archive whose
        // tables hold some entries that contradict them, but nothing can be written to it.
        damage_ = LoadTables();
        if ((damage_ & Ruzak::kDamageTables) || (damage_ != 0 && (flags & kOpenArchiveWritable))) {
            Fail("%s: the archive's tables are damaged or cut short", hostPath);
            Close();
        }
    }
    ~OpenedArchive() { Close(); }
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    KFileArchive Handle() const { return handle_; }
    const std::string& Path() const { return path_; }

    // The damage that loading the tables found (Ruzak::ArchiveDamage bits); 0 when they are intact.
    uint32_t Damage() const { return damage_; }

    uint32_t SectorSize() const { return SectorSizeOf(handle_); }

    bool Close()
    {
        KFileArchive handle = handle_;
        handle_ = nullptr;
        return handle == nullptr || KFileCloseArchive(handle);
    }

private:
    uint32_t LoadTables()
    {
        uint32_t damage = 0;
        return KFileGetArchiveDamage(handle_, &damage) ? damage : Ruzak::kDamageTables;
    }

    std::string path_;
    KFileArchive handle_ = nullptr;
    uint32_t damage_ = 0;
};

// What a read command ends with: a failure when the tables were damaged or the list file did not
// name every file, so that what was left out is said.
int ReadStatus(const OpenedArchive& archive, bool incomplete, int status, const char* leftOut)
{
    if (archive.Damage() != 0)
        status = Fail("%s: the archive is damaged; files of the damaged entries were %s", archive.Path(), leftOut);
    if (incomplete)
        status = Fail("%s: the list file does not name every file of the archive; the files it misses were %s",
                      archive.Path(), leftOut);
    return status;
}

// Whether the archive has an entry of that name (a file or a delete marker) for its own locale.
bool NameExists(KFileArchive handle, const std::string& name)
{
    Ruzak::ScopedArchiveRef archive(handle, true);
    return archive && Ruzak::FindHashEntry(archive.Get(), name.c_str(), false, nullptr) >= 0;
}

// Why `name` could not be made in the archive: that it exists already, else the library's reason.
std::string CreateFailureText(KFileArchive handle, const std::string& name, const char* remedy)
{
    if (NameExists(handle, name))
        return std::string("the name exists already; ") + remedy;
    return LastErrorText();
}

// A file of an archive opened for reading, released when it goes.
class OpenedFile {
public:
    OpenedFile(KFileArchive archive, const std::string& name)
    {
        if (KFileOpenFileEx(archive, name.c_str(), kOpenFileAllArchives, &unit_) != kOpenFileInArchive) {
            IOUnit::Release(&unit_);
        }
    }
    ~OpenedFile() { IOUnit::Release(&unit_); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    explicit operator bool() const { return unit_ != nullptr; }
    IOUnit* Unit() const { return unit_; }
    IORuzakUnit* Info() const { return IORuzakUnit::From(unit_); }

    // Passes the whole file to `sink` in pieces read into `buffer`; false when a piece cannot be read
    // (a damaged sector, a failed checksum) or the file ends early.
    bool ReadAll(PieceBuffer& buffer, const std::function<void(const uint8_t*, uint32_t)>& sink)
    {
        const uint32_t size = KFileGetFileSize(unit_);
        uint8_t* data = buffer.Get(std::min(kReadPiece, size));
        IORuzakUnit* file = Info();
        for (uint32_t done = 0; done < size;) {
            const uint32_t piece = std::min(kReadPiece, size - done);
            // The unit's own position tells a short read; the library's last error is shared by every
            // thread of the process.
            const uint32_t before = file->position;
            if (!KFileReadFile(data, unit_, piece) || file->position - before != piece)
                return false;
            sink(data, piece);
            done += piece;
        }
        return true;
    }

private:
    IOUnit* unit_ = nullptr;
};

// Calls `visit` with the full name of every file (and delete marker) below `folder`; false when the
// folder cannot be enumerated. *incomplete tells whether the list file missed files of the archive.
bool Enumerate(KFileArchive archive, const std::string& folder, bool* incomplete,
               const std::function<void(const std::string&, bool marker)>& visit)
{
    KFileEnumerator enumerator = nullptr;
    if (!KFileOpenArchiveEnumerator(archive, folder.empty() ? nullptr : folder.c_str(),
                                    kEnumerateRecursive | kEnumerateFiles | kEnumerateDeleteMarkers, &enumerator))
        return false;
    char name[1024];
    int32_t result;
    while ((result = KFileGetEnumeratorName(enumerator, name, sizeof name)) == kEnumerateFile ||
           result == kEnumerateDeleted) {
        visit(JoinName(folder, ArchiveName(name)), result == kEnumerateDeleted);
    }
    KFileCloseArchiveEnumerator(enumerator);
    *incomplete = result == kEnumerateEndIncomplete;
    return result == kEnumerateEnd || result == kEnumerateEndIncomplete;
}

std::string Hex(const uint8_t* bytes, size_t size)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

bool IsZero(const uint8_t* bytes, size_t size)
{
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// The dispatcher's type mask as names ("zlib", "sparse+zlib", "adpcm-mono+huffman").
std::string MaskName(uint8_t mask)
{
    if (mask == Ruzak::kCompressionLzma)
        return "lzma";
    static const struct {
        uint8_t bit;
        const char* name;
    } kBits[] = {
        {Ruzak::kCompressionAdpcmMono, "adpcm-mono"}, {Ruzak::kCompressionAdpcmStereo, "adpcm-stereo"},
        {Ruzak::kCompressionSparse, "sparse"},        {Ruzak::kCompressionImplode, "implode"},
        {Ruzak::kCompressionHuffman, "huffman"},      {Ruzak::kCompressionZlib, "zlib"},
        {Ruzak::kCompressionBzip2, "bzip2"},
    };
    std::string text;
    for (const auto& bit : kBits) {
        if (mask & bit.bit) {
            text += (text.empty() ? "" : "+");
            text += bit.name;
        }
    }
    return text.empty() ? "mask-" + Hex(&mask, 1) : text;
}

// How a file is compressed: "none", "implode", or the type mask of its first stored piece ("raw" when
// that piece is stored as it is, "enciphered" when its bytes cannot be read without the file key).
std::string CompressionName(KFileArchive archive, uint32_t sectorSize, IORuzakUnit& file, uint32_t fileSize,
                            uint32_t storedSize)
{
    const uint32_t flags = file.GetFileFlags();
    switch (Ruzak::GetFileCompression(flags)) {
    case Ruzak::FileCompression::None: return "none";
    case Ruzak::FileCompression::Implode: return "implode";
    case Ruzak::FileCompression::Undecodable: return "unknown";
    case Ruzak::FileCompression::Dispatcher: break;
    }
    if (Ruzak::IsEncrypted(flags))
        return "enciphered";
    IOUnit* unit = nullptr;
    if (fileSize == 0 || !KFileGetArchiveIOUnit(archive, &unit) || unit == nullptr)
        return "-";
    const int64_t position = int64_t(file.GetFilePosition());
    uint64_t pieceStart = 0;
    uint32_t pieceLength = storedSize;
    uint32_t plainLength = fileSize;
    if (!(flags & Ruzak::kFileSingleUnit)) {
        uint8_t table[8];
        if (!unit->Read(table, position, sizeof table, nullptr))
            return "unreadable";
        pieceStart = LoadLittleEndian32(table);
        pieceLength = LoadLittleEndian32(table + 4) - LoadLittleEndian32(table);
        plainLength = std::min(sectorSize, fileSize);
    }
    if (pieceLength >= plainLength)
        return "raw";
    uint8_t mask = 0;
    if (!unit->Read(&mask, position + int64_t(pieceStart), 1, nullptr))
        return "unreadable";
    return MaskName(mask);
}

std::string FlagsText(uint32_t flags)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", flags);
    return text;
}

// The host path for an archived name below `root`, or empty for a name that would leave it (a ".."
// or "." part, an empty part, a drive).
fs::path OutputPath(const fs::path& root, const std::string& name)
{
    fs::path path = root;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos ||
            part.find('/') != std::string::npos)
            return fs::path();
        path /= part;
        start = end + 1;
    }
    return path;
}

// Adds the names an operand selects: all files (none given), the file of that name, or the files below
// the folder of that name; false when a name selects nothing.
bool SelectNames(KFileArchive archive, const std::string& operand, std::vector<std::string>& names,
                 bool* incomplete)
{
    const std::string name = ArchiveName(operand);
    if (!name.empty()) {
        OpenedFile file(archive, name);
        if (file) {
            names.push_back(name);
            return true;
        }
    }
    const size_t before = names.size();
    return Enumerate(archive, name, incomplete,
                     [&](const std::string& found, bool marker) {
                         if (!marker)
                             names.push_back(found);
                     }) &&
           (name.empty() || names.size() > before);
}

// What became of one file of an extraction.
enum ExtractOutcome : int {
    kExtractDone,
    kExtractOutside,     // the name would leave the output folder
    kExtractDamaged,     // it cannot be read, or its output cannot be written
    kExtractNotRenamed,  // the complete output could not take the target's name
};

// Extracts one file to `target` (empty for a name outside the output folder).
int ExtractFile(KFileArchive archive, const std::string& name, const fs::path& target, PieceBuffer& buffer)
{
    if (target.empty())
        return kExtractOutside;
    OpenedFile file(archive, name);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    // Written beside the target and renamed when complete, so that a damaged file leaves nothing.
    const fs::path partial = target.string() + ".ruz-partial";
    bool written = false;
    if (file) {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        written = out && file.ReadAll(buffer, [&](const uint8_t* data, uint32_t size) {
            out.write(reinterpret_cast<const char*>(data), size);
        });
        out.close();
        written = written && out.good();
    }
    if (!written) {
        fs::remove(partial, error);
        return kExtractDamaged;
    }
    fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        return kExtractNotRenamed;
    }
    return kExtractDone;
}

// Runs `work` for every index of a list on a few threads at once, each with its own piece buffer, so
// that one file's decoding, another's output and a third's archive reads overlap; the outcomes are
// taken in list order. The threads are joined when the object goes.
class FilesInFlight {
public:
    using Work = std::function<int(size_t index, PieceBuffer& buffer)>;

    // With `ahead`, the work on an index waits until the outcomes before it but `ahead` were taken,
    // which bounds what the work holds in memory for the taker.
    FilesInFlight(size_t count, Work work, size_t ahead = SIZE_MAX)
        : work_(std::move(work)), outcomes_(count, kPending), ahead_(ahead)
    {
        const size_t threads = std::min<size_t>(count, std::clamp<uint32_t>(System::GetProcessorCount() / 2, 1, 8));
        for (size_t i = 0; i < threads; ++i) {
            Thread* thread = nullptr;
            if (Thread::Create(Run, this, &thread, "ruz files", 0, 0))
                threads_.push_back(thread);
        }
        // Without a thread of its own the list is worked through here.
        if (threads_.empty()) {
            ahead_ = SIZE_MAX;
            Run(this);
        }
    }
    ~FilesInFlight()
    {
        // Work still held back runs now: nobody takes its outcome any more.
        {
            std::lock_guard<std::mutex> guard(lock_);
            taken_ = outcomes_.size();
        }
        takenChanged_.notify_all();
        for (Thread* thread : threads_) {
            Thread::Join(thread);
            Thread::Release(thread);
        }
    }
    FilesInFlight(const FilesInFlight&) = delete;
    FilesInFlight& operator=(const FilesInFlight&) = delete;

    // Waits for the outcome of the work on `index`.
    int Outcome(size_t index)
    {
        std::unique_lock<std::mutex> guard(lock_);
        outcomeArrived_.wait(guard, [&] { return outcomes_[index] != kPending; });
        const int outcome = outcomes_[index];
        if (index + 1 > taken_) {
            taken_ = index + 1;
            guard.unlock();
            takenChanged_.notify_all();
        }
        return outcome;
    }

private:
    static constexpr int kPending = -1;

    static int32_t Run(void* self)
    {
        auto* flight = static_cast<FilesInFlight*>(self);
        PieceBuffer buffer;
        for (size_t index; (index = flight->next_.fetch_add(1)) < flight->outcomes_.size();) {
            {
                std::unique_lock<std::mutex> guard(flight->lock_);
                flight->takenChanged_.wait(guard, [&] {
                    return index < flight->taken_ || index - flight->taken_ < flight->ahead_;
                });
            }
            const int outcome = flight->work_(index, buffer);
            {
                std::lock_guard<std::mutex> guard(flight->lock_);
                flight->outcomes_[index] = outcome;
            }
            flight->outcomeArrived_.notify_one(); // only the taker waits for outcomes
        }
        return 0;
    }

    Work work_;
    // Outcomes and how many were taken change under the lock (the runtime's atomic waits can miss a
    // wake-up where it has no futex to wait on, as on Windows), each change announced on its own.
    std::mutex lock_;
    std::condition_variable outcomeArrived_;
    std::condition_variable takenChanged_;
    std::vector<int> outcomes_;
    std::atomic<size_t> next_{0};
    size_t taken_ = 0;
    size_t ahead_;
    std::vector<Thread*> threads_;
};

} // namespace

int List(const Options&, const Operands& operands)
{
    if (operands.empty() || operands.size() > 2)
        return kExitUsage;
    OpenedArchive archive(operands[0], 0);
    if (!archive)
        return kExitFailure;
    const std::string folder = operands.size() > 1 ? ArchiveName(operands[1]) : std::string();
    std::printf("%10s %10s %-8s %-12s %-8s %-32s %s\n", "size", "stored", "flags", "compression", "crc32", "md5",
                "name");
    int status = kExitSuccess;
    bool incomplete = false;
    const bool listed = Enumerate(archive.Handle(), folder, &incomplete, [&](const std::string& name, bool marker) {
        if (marker) {
            std::printf("%10s %10s %-8s %-12s %-8s %-32s %s\n", "-", "-", "-", "marker", "-", "-", name.c_str());
            return;
        }
        OpenedFile file(archive.Handle(), name);
        IORuzakUnit* info = file.Info();
        if (info == nullptr) {
            status = Fail("%s: %s: cannot open the file", archive.Path(), name);
            return;
        }
        const uint32_t size = KFileGetFileSize(file.Unit());
        const uint32_t stored = KFileGetCompressedSize(file.Unit());
        char crc[12];
        std::snprintf(crc, sizeof crc, "%08x", info->GetFileCRC());
        std::printf("%10u %10u %-8s %-12s %-8s %-32s %s\n", size, stored, FlagsText(info->GetFileFlags()).c_str(),
                    CompressionName(archive.Handle(), archive.SectorSize(), *info, size, stored).c_str(), crc,
                    Hex(info->GetFileMD5(), 16).c_str(), name.c_str());
    });
    if (!listed)
        return Fail("%s: %s: no such folder", archive.Path(), folder);
    return ReadStatus(archive, incomplete, status, "not listed");
}

int Extract(const Options& options, const Operands& operands)
{
    if (operands.empty() || operands.size() > 2)
        return kExitUsage;
    OpenedArchive archive(operands[0], 0);
    if (!archive)
        return kExitFailure;
    std::vector<std::string> names;
    bool incomplete = false;
    const std::string selected = operands.size() > 1 ? operands[1] : std::string();
    if (!SelectNames(archive.Handle(), selected, names, &incomplete))
        return Fail("%s: %s: no such file or folder", archive.Path(), ArchiveName(selected));
    // Without -o the files land in the current folder: said, so that they are found.
    if (!options.outputGiven) {
        std::error_code error;
        const fs::path folder = fs::current_path(error);
        std::printf("extracting into %s (no -o given: the current folder)\n", folder.string().c_str());
    }
    int status = kExitSuccess;
    // Several files are in flight at once; what became of each is reported here, in name order.
    FilesInFlight flight(names.size(), [&](size_t index, PieceBuffer& buffer) {
        return ExtractFile(archive.Handle(), names[index], OutputPath(options.output, names[index]), buffer);
    });
    for (size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        const fs::path target = OutputPath(options.output, name);
        switch (flight.Outcome(index)) {
        case kExtractOutside:
            status = Fail("%s: %s: the name leaves the output folder; skipped", archive.Path(), name);
            continue;
        case kExtractDamaged:
            status = Fail("%s: %s: cannot be extracted (damaged, or the output cannot be written)", archive.Path(),
                          name);
            continue;
        case kExtractNotRenamed:
            status = Fail("%s: cannot write", target.string());
            continue;
        case kExtractDone:
            break;
        }
        if (options.verbose)
            std::printf("%s\n", name.c_str());
    }
    return ReadStatus(archive, incomplete, status, "not extracted");
}

namespace {

// Reads one file whole: the library checks sector checksums and the attributes' CRC-32 on the way;
// the attributes' MD5 is checked here. Empty when intact, else what is wrong.
std::string CheckFile(KFileArchive archive, const std::string& name)
{
    OpenedFile file(archive, name);
    IORuzakUnit* info = file.Info();
    if (info == nullptr)
        return "cannot be opened (" + LastErrorText() + ")";
    Md5State md5;
    Md5Init(md5);
    PieceBuffer buffer;
    if (!file.ReadAll(buffer, [&](const uint8_t* data, uint32_t size) { Md5Update(md5, data, size); }))
        return "damaged: its data does not read back (sector checksum, CRC-32 or stored form)";
    uint8_t digest[Md5DigestSize];
    Md5Final(md5, digest);
    const uint8_t* stored = info->GetFileMD5();
    if (!IsZero(stored, Md5DigestSize) && std::memcmp(stored, digest, Md5DigestSize) != 0)
        return "damaged: its MD5 differs from the attributes";
    return std::string();
}

bool LoadKeys(const std::string& path, Ruzak::SignatureKeys& keys)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.good() || in.eof() ? Ruzak::ParseSignatureKeys(text.data(), text.size(), keys) : false;
}

// The keys of a key file in force for the checks while it lives (none: the built-in keys).
class KeysInForce {
public:
    explicit KeysInForce(const Ruzak::SignatureKeys* keys) { Ruzak::OverrideSignatureKeys(keys); }
    ~KeysInForce() { Ruzak::OverrideSignatureKeys(nullptr); }
    KeysInForce(const KeysInForce&) = delete;
    KeysInForce& operator=(const KeysInForce&) = delete;
};

// The text a strong signature is checked against: the one given (an empty one binds none), else the
// key file's own, the text of the maker's patch archives.
std::string StrongText(const Options& options, const Ruzak::SignatureKeys* keys)
{
    return options.textGiven || keys == nullptr ? options.text : keys->strongText;
}

const char* WeakLevelText(int32_t level)
{
    switch (level) {
    case Ruzak::AuthenticationSigned: return "verified";
    case Ruzak::AuthenticationUnsigned: return "none";
    case Ruzak::AuthenticationWeakUnknownKind: return "of a kind not verified";
    default: return "DOES NOT VERIFY";
    }
}

} // namespace

int Verify(const Options& options, const Operands& operands)
{
    if (operands.size() != 1)
        return kExitUsage;
    Ruzak::SignatureKeys keys;
    if (!options.keys.empty() && !LoadKeys(options.keys, keys))
        return Fail("%s: not a key file", options.keys);
    const KeysInForce inForce(options.keys.empty() ? nullptr : &keys);
    OpenedArchive archive(operands[0], 0);
    if (!archive)
        return kExitFailure;
    int status = kExitSuccess;
    std::vector<std::string> names;
    bool incomplete = false;
    if (!SelectNames(archive.Handle(), std::string(), names, &incomplete))
        status = Fail("%s: %s", archive.Path(), "the list file cannot be read");
    const size_t listed = names.size();
    names.push_back(Ruzak::kListfileName);
    names.push_back(Ruzak::kAttributesName);
    size_t intact = 0;
    size_t damaged = 0;
    size_t special = 0;
    for (const std::string& name : names) {
        // The two special files are checked when the archive has them.
        const bool isSpecial = name == Ruzak::kListfileName || name == Ruzak::kAttributesName;
        if (isSpecial && !OpenedFile(archive.Handle(), name))
            continue;
        special += isSpecial ? 1 : 0;
        const std::string problem = CheckFile(archive.Handle(), name);
        if (problem.empty()) {
            ++intact;
        } else {
            ++damaged;
            status = Fail("%s: %s: %s", archive.Path(), name, problem);
        }
    }
    // "list" shows the listed files only; the special files that hold the list and the checksums are
    // counted here too.
    std::printf("files: %zu intact, %zu damaged (%zu listed, %zu special: %s%s%s)\n", intact, damaged, listed,
                special, special > 0 ? Ruzak::kListfileName : "none", special > 1 ? " and " : "",
                special > 1 ? Ruzak::kAttributesName : "");
    if (incomplete)
        std::printf("list file: does not name every file of the archive\n");
    status = ReadStatus(archive, incomplete, status, "not checked");

    int32_t weak = 0;
    KFileAuthenticateArchiveCrypto(archive.Handle(), &weak);
    std::printf("weak signature: %s\n", WeakLevelText(weak));
    if (weak == Ruzak::AuthenticationWeakMismatch)
        status = kExitFailure;
    int32_t strong = 0;
    const std::string text = StrongText(options, Ruzak::ActiveSignatureKeys());
    const bool strongOk = KFileAuthenticateArchiveEx(archive.Handle(), &strong, nullptr, 0, nullptr, 0, text.c_str());
    // Without a block behind the archive the check cannot read one: level 0.
    std::printf("strong signature: %s\n",
                strongOk ? "verified" : strong == Ruzak::AuthenticationNotChecked ? "none" : "DOES NOT VERIFY");
    if (!strongOk && strong != Ruzak::AuthenticationNotChecked)
        status = kExitFailure;
    return status;
}

} // namespace RuzTool

namespace RuzTool {
namespace {

constexpr uint32_t kCreateMode = kFileModeRead | kFileModeWrite | kFileModeShareRead;

// The (type, option) list of a --compression text; false for a name the dispatcher cannot write.
bool ParseCompression(const std::string& text, int option, std::vector<uint16_t>& pairs)
{
    static const struct {
        const char* name;
        uint8_t type;
    } kWritable[] = {
        {"zlib", Ruzak::kCompressionZlib},
        {"bzip2", Ruzak::kCompressionBzip2},
        {"lzma", Ruzak::kCompressionLzma},
        {"sparse", Ruzak::kCompressionSparse},
        {"sparse+zlib", Ruzak::kCompressionSparse | Ruzak::kCompressionZlib},
        {"sparse+bzip2", Ruzak::kCompressionSparse | Ruzak::kCompressionBzip2},
    };
    pairs.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, end - start);
        const auto* found = std::find_if(std::begin(kWritable), std::end(kWritable),
                                         [&](const auto& w) { return name == w.name; });
        if (found == std::end(kWritable))
            return false;
        pairs.push_back(uint16_t(found->type | (option & 0xFF) << 8));
        start = end + 1;
    }
    return !pairs.empty();
}

// The host files an operand names, each with its name in the archive: a file by its own name, a
// folder's files by their paths below it.
bool CollectFiles(const std::string& operand, const std::string& into,
                  std::vector<std::pair<fs::path, std::string>>& files)
{
    std::error_code error;
    const fs::path root(operand);
    if (fs::is_regular_file(root, error)) {
        files.emplace_back(root, JoinName(into, root.filename().string()));
        return true;
    }
    if (!fs::is_directory(root, error))
        return false;
    std::vector<std::pair<fs::path, std::string>> found;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file(error))
            found.emplace_back(it->path(), JoinName(into, ArchiveName(it->path().lexically_relative(root).string())));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    files.insert(files.end(), found.begin(), found.end());
    return !error;
}

// Writes the host file into the archive as `name`, in pieces read into `buffer`.
bool AddFile(KFileArchive archive, const fs::path& host, const std::string& name, uint32_t flags,
             PieceBuffer& buffer)
{
    std::ifstream in(host, std::ios::binary);
    std::error_code error;
    const uintmax_t size = fs::file_size(host, error);
    if (!in || error || size > UINT32_MAX)
        return false;
    IOUnit* unit = nullptr;
    if (!KFileCreateFile(archive, name.c_str(), uint32_t(size), flags, &unit))
        return false;
    char* data = reinterpret_cast<char*>(buffer.Get(uint32_t(std::min<uintmax_t>(kReadPiece, size))));
    bool ok = true;
    for (uintmax_t done = 0; ok && done < size;) {
        const uint32_t piece = uint32_t(std::min<uintmax_t>(kReadPiece, size - done));
        ok = bool(in.read(data, piece)) && KFileWriteFile(unit, data, piece);
        done += piece;
    }
    // Released early the unit takes its file away again, so a short read leaves no half file.
    IOUnit::Release(unit);
    return ok;
}

// The (type, option) list of --compression, or a failure that names the choices.
bool CompressionPairs(const Options& options, std::vector<uint16_t>& pairs)
{
    pairs.clear();
    if (options.compression == "none" || ParseCompression(options.compression, options.option, pairs))
        return true;
    Fail("%s: not a compression this tool writes (try: zlib, bzip2, lzma, sparse, sparse+zlib, sparse+bzip2, none)",
         options.compression);
    return false;
}

// Files of one write are compressed ahead on a few threads, a batch of them at a time into an archive
// of its own in memory, and then copied into the target as stored, in list order: the same bytes as
// writing them there directly, with the small files' work spread over several cores. Larger files go
// straight in, their pieces spread over the library's jobs anyway.
constexpr uint64_t kStagedBatchBytes = 4u << 20;
constexpr size_t kStagedBatchFiles = 128;
constexpr size_t kStagedBatchesAhead = 16;

// A run of the file list: one large file, or a batch of small ones staged in `archive`.
struct StagedRun {
    size_t first = 0;
    size_t count = 0;
    bool staged = false;
    KFileArchive archive = nullptr;
    std::vector<uint8_t> written; // per file of the batch: staged whole
};

std::vector<StagedRun> CutIntoRuns(const std::vector<std::pair<fs::path, std::string>>& files)
{
    std::vector<StagedRun> runs;
    uint64_t batchBytes = 0;
    for (size_t index = 0; index < files.size(); ++index) {
        std::error_code error;
        const uintmax_t size = fs::file_size(files[index].first, error);
        const bool small = !error && size <= kReadPiece;
        if (!small || runs.empty() || !runs.back().staged || runs.back().count == kStagedBatchFiles ||
            batchBytes >= kStagedBatchBytes) {
            runs.push_back({index, 0, small, nullptr, {}});
            batchBytes = 0;
        }
        ++runs.back().count;
        batchBytes += small ? size : 0;
    }
    return runs;
}

// Writes the run's files into an archive of its own in memory, as AddFile would write them.
void StageRun(StagedRun& run, const std::vector<std::pair<fs::path, std::string>>& files, uint32_t sectorSize,
              const std::vector<uint16_t>& pairs, uint32_t flags, PieceBuffer& buffer)
{
    run.written.assign(run.count, 0);
    IOUnit* memory = IOMemoryUnit::Create();
    const bool created = KFileCreateArchive(memory, "staged files", 0, 0, &run.archive, sectorSize);
    IOUnit::Release(memory);
    if (!created) {
        run.archive = nullptr;
        return;
    }
    if (!pairs.empty())
        KFileSetCompressionTypes(run.archive, uint32_t(pairs.size()), pairs.data());
    KFileSetChecksumFlags(run.archive, Ruzak::kChecksumCrc32 | Ruzak::kChecksumMd5);
    for (size_t k = 0; k < run.count; ++k) {
        const auto& [host, name] = files[run.first + k];
        run.written[k] = AddFile(run.archive, host, name, flags | kCreateFileReplace, buffer);
    }
}

// Copies a staged file into the target as stored; false when it was not staged or cannot be copied.
bool CopyStaged(const StagedRun& run, size_t k, KFileArchive archive, const std::string& name, uint32_t flags)
{
    if (run.archive == nullptr || !run.written[k])
        return false;
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(run.archive, name.c_str(), 0, &unit) != kOpenFileInArchive) {
        IOUnit::Release(&unit);
        return false;
    }
    const bool copied = KFileCopyFile(unit, archive, name.c_str(), flags);
    IOUnit::Release(unit);
    return copied;
}

int AddFiles(KFileArchive archive, const std::string& archivePath, const Options& options, const Operands& sources)
{
    uint32_t flags = options.replace ? uint32_t(kCreateFileReplace) : 0u;
    std::vector<uint16_t> pairs;
    if (!CompressionPairs(options, pairs))
        return kExitFailure;
    if (options.compression != "none") {
        KFileSetCompressionTypes(archive, uint32_t(pairs.size()), pairs.data());
        flags |= kCreateFileCompress | (options.singleUnit ? uint32_t(kCreateFileSingleUnit) : 0u);
    }
    KFileSetChecksumFlags(archive, Ruzak::kChecksumCrc32 | Ruzak::kChecksumMd5);
    const uint32_t sectorSize = SectorSizeOf(archive);
    int status = kExitSuccess;
    PieceBuffer buffer;
    for (const std::string& source : sources) {
        std::vector<std::pair<fs::path, std::string>> files;
        if (!CollectFiles(source, ArchiveName(options.into), files)) {
            status = Fail("%s: no such file or folder", source);
            continue;
        }
        std::vector<StagedRun> runs = CutIntoRuns(files);
        FilesInFlight flight(
            runs.size(),
            [&](size_t index, PieceBuffer& staging) {
                if (runs[index].staged)
                    StageRun(runs[index], files, sectorSize, pairs, flags, staging);
                return 0;
            },
            kStagedBatchesAhead);
        for (size_t index = 0; index < runs.size(); ++index) {
            flight.Outcome(index);
            StagedRun& run = runs[index];
            for (size_t k = 0; k < run.count; ++k) {
                const auto& [host, name] = files[run.first + k];
                // A staged copy only takes a new name: a refusal or a replacement happens as written.
                if (!(run.staged && !NameExists(archive, name) && CopyStaged(run, k, archive, name, flags)) &&
                    !AddFile(archive, host, name, flags, buffer)) {
                    status = Fail("%s: %s: cannot be added (%s)", archivePath, name + " from " + host.string(),
                                  CreateFailureText(archive, name, "give --replace to replace it"));
                    continue;
                }
                if (options.verbose)
                    std::printf("%s\n", name.c_str());
            }
            if (run.archive != nullptr)
                KFileCloseArchive(run.archive);
            run.archive = nullptr;
        }
    }
    return status;
}

// The last step of every change: the archive is written when its handle closes.
int Finish(OpenedArchive& archive, int status)
{
    if (!archive.Close())
        return Fail("%s: the changed archive cannot be written: %s", archive.Path(), LastErrorText());
    return status;
}

} // namespace

int Create(const Options& options, const Operands& operands)
{
    if (operands.empty())
        return kExitUsage;
    const std::string& hostPath = operands[0];
    const std::string path = ArchivePath(hostPath);
    if (path.empty())
        return Fail("%s: the path cannot be named", hostPath);
    if (fs::exists(hostPath) && !options.replace)
        return Fail("%s: exists already (give --replace to write over it)", hostPath);
    // A command line that cannot be carried out leaves no new archive behind.
    std::vector<uint16_t> pairs;
    if (!CompressionPairs(options, pairs))
        return kExitFailure;
    // The archive is written under a working name beside its place and takes its name only when it is
    // whole: a failed create leaves no archive behind, and an archive it was to replace stays as it was.
    const std::string workingHost = hostPath + ".partial";
    const std::string working = ArchivePath(workingHost, hostPath);
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, working.c_str(), kCreateMode | kFileModeCreateAlways);
    if (unit == nullptr)
        return Fail("%s: cannot be created", workingHost);
    KFileArchive handle = nullptr;
    const bool created =
        KFileCreateArchive(unit, fs::path(hostPath).filename().string().c_str(), 0, 0, &handle, uint32_t(options.sectorSize));
    IOUnit::Release(unit);
    int status = kExitSuccess;
    if (!created) {
        status = Fail("%s: cannot create the archive: %s (the sector size must be 512 x 2^k)", hostPath,
                      LastErrorText());
    } else {
        status = AddFiles(handle, hostPath, options, Operands(operands.begin() + 1, operands.end()));
        if (!KFileCloseArchive(handle))
            status = Fail("%s: the archive cannot be written: %s", hostPath, LastErrorText());
    }
    std::error_code error;
    if (status == kExitSuccess) {
        fs::rename(workingHost, hostPath, error);
        if (error)
            status = Fail("%s: cannot be written: %s", hostPath, error.message());
    }
    if (status != kExitSuccess)
        fs::remove(workingHost, error);
    return status;
}

int Add(const Options& options, const Operands& operands)
{
    if (operands.size() < 2)
        return kExitUsage;
    OpenedArchive archive(operands[0], kOpenArchiveWritable);
    if (!archive)
        return kExitFailure;
    return Finish(archive, AddFiles(archive.Handle(), archive.Path(), options,
                                    Operands(operands.begin() + 1, operands.end())));
}

namespace {

// Opens the archive writable, runs `change` on every name given after it and writes the archive;
// `reason` says why a change failed.
int ChangeNames(const Operands& operands, const char* failure,
                const std::function<bool(KFileArchive, const char*)>& change,
                const std::function<std::string(KFileArchive, const std::string&)>& reason)
{
    if (operands.size() < 2)
        return kExitUsage;
    OpenedArchive archive(operands[0], kOpenArchiveWritable);
    if (!archive)
        return kExitFailure;
    int status = kExitSuccess;
    for (size_t i = 1; i < operands.size(); ++i) {
        const std::string name = ArchiveName(operands[i]);
        if (!change(archive.Handle(), name.c_str()))
            status = Fail(failure, archive.Path(), name, reason(archive.Handle(), name));
    }
    return Finish(archive, status);
}

} // namespace

int Delete(const Options&, const Operands& operands)
{
    return ChangeNames(
        operands, "%s: %s: cannot be deleted (%s)",
        [](KFileArchive archive, const char* name) { return KFileDeleteFile(archive, name, 0) == kDeleteFileInArchive; },
        [](KFileArchive, const std::string&) { return LastErrorText(); });
}

int Mark(const Options&, const Operands& operands)
{
    return ChangeNames(
        operands, "%s: %s: no delete marker can be made (%s)",
        [](KFileArchive archive, const char* name) { return KFileCreateDeleteMarker(archive, name); },
        [](KFileArchive archive, const std::string& name) {
            return CreateFailureText(archive, name, "delete it first to hide the name in archives below");
        });
}

int Copy(const Options& options, const Operands& operands)
{
    if (operands.size() < 3)
        return kExitUsage;
    OpenedArchive source(operands[0], 0);
    if (!source)
        return kExitFailure;
    std::vector<std::string> names;
    bool incomplete = false;
    for (size_t i = 2; i < operands.size(); ++i) {
        if (!SelectNames(source.Handle(), operands[i], names, &incomplete))
            return Fail("%s: %s: no such file or folder", source.Path(), ArchiveName(operands[i]));
    }
    OpenedArchive target(operands[1], kOpenArchiveWritable);
    if (!target)
        return kExitFailure;
    int status = kExitSuccess;
    for (const std::string& name : names) {
        OpenedFile file(source.Handle(), name);
        if (!file || !KFileCopyFile(file.Unit(), target.Handle(), name.c_str(),
                                    options.replace ? uint32_t(kCreateFileReplace) : 0u)) {
            status = Fail("%s: %s: cannot be copied (%s)", target.Path(), name,
                          file ? CreateFailureText(target.Handle(), name, "give --replace to replace it")
                               : LastErrorText());
        } else if (options.verbose) {
            std::printf("%s\n", name.c_str());
        }
    }
    return Finish(target, status);
}

} // namespace RuzTool

namespace RuzTool {
namespace {

// The archive's position in its host file and, when asked, where its "(signature)" data lies.
struct SignedRange {
    uint64_t headerOffset = 0;
    uint64_t archiveEnd = 0;
    uint64_t signaturePosition = 0;
};

// Writes `bytes` at `offset` of the host file, cutting it there first when `cut` is set.
bool WriteHostBytes(const std::string& hostPath, uint64_t offset, const std::vector<uint8_t>& bytes, bool cut)
{
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, ProgramPath(hostPath).c_str(), kCreateMode | kFileModeOpenExisting);
    const bool ok = unit != nullptr && (!cut || unit->SetSize(int64_t(offset))) &&
                    unit->Write(bytes.data(), int64_t(offset), uint32_t(bytes.size())) && unit->Flush();
    return IOUnit::Release(unit) && ok;
}

// Makes sure that the archive holds a "(signature)" of `size` bytes stored plain; false on failure.
bool EnsureSignatureFile(const std::string& hostPath, uint32_t size)
{
    {
        OpenedArchive archive(hostPath, 0);
        if (!archive)
            return false;
        OpenedFile file(archive.Handle(), Ruzak::kSignatureName);
        if (file && KFileGetFileSize(file.Unit()) == size && KFileGetCompressedSize(file.Unit()) == size)
            return true;
    }
    OpenedArchive archive(hostPath, kOpenArchiveWritable);
    if (!archive)
        return false;
    // Its bytes are written after the archive is: no stored CRC-32 or MD5 can cover them.
    KFileSetChecksumFlags(archive.Handle(), 0);
    IOUnit* unit = nullptr;
    const std::vector<uint8_t> zeros(size, 0);
    bool ok = KFileCreateFile(archive.Handle(), Ruzak::kSignatureName, size, kCreateFileReplace, &unit) &&
              KFileWriteFile(unit, zeros.data(), size);
    IOUnit::Release(unit);
    if (ok) {
        // Kept out of the list file, like the other special files.
        Ruzak::ScopedArchiveRef record(archive.Handle(), true);
        record->nameSet[Ruzak::kSignatureName] = false;
    }
    return archive.Close() && ok;
}

int SignWeak(const std::string& hostPath, const Ruzak::SignatureKeys& keys)
{
    const size_t length = keys.weakModulus.size();
    if (!EnsureSignatureFile(hostPath, uint32_t(8 + length)))
        return Fail("%s: no signature file can be added: %s", hostPath, LastErrorText());
    uint64_t position = 0;
    uint8_t digest[Md5DigestSize];
    {
        OpenedArchive archive(hostPath, 0);
        OpenedFile file(archive.Handle(), Ruzak::kSignatureName);
        Ruzak::Archive* record = archive ? Ruzak::GetArchivePtr(archive.Handle(), false) : nullptr;
        if (record == nullptr || file.Info() == nullptr)
            return Fail("%s: the signature file cannot be read", hostPath);
        position = file.Info()->GetFilePosition();
        Ruzak::UnitSignatureSource source(record->unit);
        if (!Ruzak::WeakDigest(source, record->headerOffset, record->archiveEnd, position, uint32_t(8 + length), digest))
            return Fail("%s: the archive cannot be read", hostPath);
    }
    std::vector<uint8_t> record(8 + length, 0); // kind 0, 4 unused bytes, the signature
    const std::vector<uint8_t> value = Ruzak::WeakExpectedValue(digest, length);
    if (value.empty() || !Ruzak::RaiseModulo(value.data(), length, keys.weakModulus.data(),
                                             keys.weakPrivateExponent.data(), keys.weakPrivateExponent.size(),
                                             record.data() + 8))
        return Fail("%s: the weak key cannot sign", hostPath);
    if (!WriteHostBytes(hostPath, position, record, false))
        return Fail("%s: the signature cannot be written", hostPath);
    return kExitSuccess;
}

int SignStrong(const std::string& hostPath, const Ruzak::SignatureKeys& keys, const std::string& text)
{
    const size_t length = keys.strongModulus.size();
    uint64_t end = 0;
    std::vector<uint8_t> expected;
    {
        OpenedArchive archive(hostPath, 0);
        Ruzak::Archive* record = archive ? Ruzak::GetArchivePtr(archive.Handle(), false) : nullptr;
        if (record == nullptr)
            return kExitFailure;
        end = record->archiveEnd;
        Ruzak::UnitSignatureSource source(record->unit);
        if (!Ruzak::StrongExpectedValue(source, record->headerOffset, end, text.c_str(), length, keys.strongFiller,
                                        keys.strongEnd, expected))
            return Fail("%s: the archive cannot be read", hostPath);
    }
    std::vector<uint8_t> block(4 + length, 0);
    std::memcpy(block.data(), "NGIS", 4);
    if (!Ruzak::RaiseModulo(expected.data(), length, keys.strongModulus.data(), keys.strongPrivateExponent.data(),
                            keys.strongPrivateExponent.size(), block.data() + 4))
        return Fail("%s: the strong key cannot sign", hostPath);
    // The block follows the archive's end; whatever followed it (an older block) goes.
    if (!WriteHostBytes(hostPath, end, block, true))
        return Fail("%s: the signature cannot be written", hostPath);
    return kExitSuccess;
}

} // namespace

int Sign(const Options& options, const Operands& operands)
{
    if (operands.size() != 1 || options.keys.empty())
        return kExitUsage;
    Ruzak::SignatureKeys keys;
    if (!LoadKeys(options.keys, keys))
        return Fail("%s: not a key file", options.keys);
    const bool weak = options.weak || !options.strong;
    const bool strong = options.strong || !options.weak;
    if ((weak && keys.weakPrivateExponent.empty()) || (strong && keys.strongPrivateExponent.empty()))
        return Fail("%s: the key file holds no private exponent to sign with", options.keys);
    // The weak signature first: it lies inside the archive, which the strong one covers.
    int status = weak ? SignWeak(operands[0], keys) : kExitSuccess;
    if (status == kExitSuccess && strong)
        status = SignStrong(operands[0], keys, StrongText(options, &keys));
    return status;
}

} // namespace RuzTool
