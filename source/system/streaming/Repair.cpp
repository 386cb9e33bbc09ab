// Repair.cpp - the repair server setting, repair contexts and their damaged ranges, and the fetching
// of repaired bytes from the cache or the server.
#include "system/streaming/Repair.h"

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/SectorReadUnit.h"
#include "packages/ruzak/format/Cipher.h"
#include "system/hash/ByteOrder.h"
#include "system/log/Log.h"
#include "system/streaming/RepairCache.h"
#include "system/string/String.h"
#include "system/time/System.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

namespace Tarnvale {

RepairContext::RepairContext()
{
    MutexInit(&lock);
}

RepairContext::~RepairContext()
{
    MutexDestroy(&lock);
}

namespace Repair {
namespace {

std::mutex serverLock;
std::string& Server()
{
    static std::string server;
    return server;
}

// The span of a file's stored data in the archive and its MD5; false for an index outside the table.
struct FileSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    Md5Digest md5;
};

bool GetRepairRange(RepairContext* context, int32_t fileIndex, FileSpan* span)
{
    if (fileIndex == -1) {
        // The archive as a whole; no file MD5.
        *span = FileSpan{0, UINT64_MAX, Md5Digest{}};
        return true;
    }
    const Ruzak::Archive* archive = context->archive;
    if (archive == nullptr || fileIndex < 0 || size_t(fileIndex) >= archive->blockTable.size())
        return false;
    const Ruzak::FileEntry& entry = archive->blockTable[size_t(fileIndex)];
    span->start = entry.position;
    span->end = entry.position + entry.storedSize;
    std::memcpy(span->md5.bytes, entry.md5, Md5DigestSize);
    return true;
}

bool Overlaps(const DamagedRange& range, uint64_t start, uint64_t end)
{
    uint64_t rangeEnd = range.archiveOffset + (range.storedLength != 0 ? range.storedLength : range.length);
    return range.archiveOffset < end && start < rangeEnd;
}

int64_t KeyOffset(const DamagedRange& range, const FileSpan& span)
{
    switch (range.kind) {
    case kRepairSectorData:
        return int64_t(range.archiveOffset - span.start);
    case kRepairSectorTable:
        return -2;
    case kRepairChecksumTable:
        return -3;
    default:
        return -1;
    }
}

// One ranged request; the body holds at most the range.
bool DownloadRange(const std::string& url, int64_t offset, uint32_t length, std::string* out)
{
    RepairCallback callback;
    callback.SetRange(offset, offset + int64_t(length) - 1);
    if (!URL::DownloadURL(url.c_str(), &callback))
        return false;
    callback.Wait();
    *out = callback.Body();
    return callback.Status() == URL::DownloadStatus::kSuccess;
}

// Every block of the reply must be followed by its 16-byte MD5; a block without them is refused.
bool VerifyBlockMD5s(const std::string& data, uint32_t blockSize)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t at = 0; at < data.size();) {
        size_t left = data.size() - at;
        if (left <= kBlockDigestSize)
            return false;
        size_t block = std::min<size_t>(blockSize, left - kBlockDigestSize);
        Md5Digest digest = Md5Digest::Of(bytes + at, block);
        if (std::memcmp(digest.bytes, bytes + at + block, kBlockDigestSize) != 0)
            return false;
        at += block + kBlockDigestSize;
    }
    return true;
}

// Damaged sector data lying at most this many plain bytes apart is fetched in one request: the bytes
// between cost less than another request.
constexpr uint64_t kMergeGap = 64 * 1024;
constexpr uint64_t kMaxMerged = 1024 * 1024;

// The file's index record: looked up on the server once per context.
bool FindIndexRecord(RepairContext* context, const Md5Digest& md5, const char* hex, RepairIndexRecord* found)
{
    auto known = context->indexRecords.find(hex);
    if (known != context->indexRecords.end()) {
        *found = known->second;
        return true;
    }
    std::string url = "http://" + context->host + "/repair/Condensed/0/" + std::string(hex, 2) + ".IDX";
    uint32_t slot = IndexSlot(md5);
    Log("  Downloading index data: url=%s, offset=%u, length=%lld\n", url.c_str(), slot * kIndexRecordSize,
        static_cast<long long>(kIndexProbe * kIndexRecordSize));
    std::string records;
    if (!DownloadRange(url, int64_t(slot) * kIndexRecordSize, kIndexProbe * kIndexRecordSize, &records))
        return false;
    // Only whole records that arrived count.
    for (size_t at = 0; at + kIndexRecordSize <= records.size(); at += kIndexRecordSize) {
        const auto* record = reinterpret_cast<const uint8_t*>(records.data() + at);
        if (std::memcmp(record, md5.bytes, Md5DigestSize) != 0)
            continue;
        found->offset = LoadLittleEndian32(record + 16);
        const char* name = reinterpret_cast<const char*>(record + 24);
        found->name.assign(name, strnlen(name, 20));
        found->blockSize = LoadLittleEndian32(record + 44);
        context->indexRecords[hex] = *found;
        return true;
    }
    Log("  Error: index data not found\n");
    return false;
}

// The plain bytes of a range from the server, checked block by block when the data has block MD5s.
bool DownloadRepairData(RepairContext* context, const Md5Digest& md5, const char* hex, uint64_t dataOffset,
                        std::string* out, uint32_t length)
{
    RepairIndexRecord record;
    if (!FindIndexRecord(context, md5, hex, &record) || record.name.empty())
        return false;
    uint64_t serverOffset = record.offset + dataOffset;
    uint64_t asked = length;
    if (record.blockSize != 0) {
        serverOffset += kBlockDigestSize * (dataOffset / record.blockSize);
        asked += (uint64_t(length) + record.blockSize - 1) / record.blockSize * kBlockDigestSize;
    }
    if (asked > UINT32_MAX)
        return false;
    std::string url = "http://" + context->host + "/repair/Condensed/" + record.name;
    Log("  Downloading repair data: url=%s, offset=%lld, length=%u\n", url.c_str(),
        static_cast<long long>(serverOffset), uint32_t(asked));
    std::string reply;
    bool good = false;
    for (int attempt = 0; attempt < 3 && !good; ++attempt)
        good = DownloadRange(url, int64_t(serverOffset), uint32_t(asked), &reply) &&
               (record.blockSize == 0 || VerifyBlockMD5s(reply, record.blockSize));
    if (!good)
        return false;
    if (record.blockSize == 0) {
        *out = std::move(reply);
        return true;
    }
    out->clear();
    for (size_t at = 0; at < reply.size();) {
        size_t block = std::min<size_t>(record.blockSize, reply.size() - at - kBlockDigestSize);
        out->append(reply, at, block);
        at += block + kBlockDigestSize;
    }
    return true;
}

// Fetches the bytes of the damaged range at `at` into `out`; the damaged sector data that follows it
// closely (each range at most kMergeGap bytes after the one before) comes in the same request, its
// bytes put into `later` by archive offset. The context's lock is held.
bool FetchRanges(RepairContext* context, const FileSpan& span, const char* hex, uint64_t at, const DamagedRange& range,
                 std::string* out, std::map<uint64_t, std::string>* later)
{
    if (range.kind != kRepairSectorData)
        return DownloadRepairData(context, span.md5, hex, 0, out, range.length);
    const uint64_t start = range.dataOffset;
    uint64_t end = start + range.length;
    std::vector<const DamagedRange*> along;
    for (auto next = context->ranges.upper_bound(at); next != context->ranges.end(); ++next) {
        const DamagedRange& candidate = next->second;
        if (!candidate.damaged || candidate.kind != kRepairSectorData ||
            !Overlaps(candidate, span.start, span.end) || candidate.dataOffset < end ||
            candidate.dataOffset - end > kMergeGap || candidate.dataOffset + candidate.length - start > kMaxMerged)
            break;
        along.push_back(&candidate);
        end = candidate.dataOffset + candidate.length;
    }
    std::string data;
    if (!DownloadRepairData(context, span.md5, hex, start, &data, uint32_t(end - start)) || data.size() != end - start)
        return false;
    out->assign(data, 0, range.length);
    for (const DamagedRange* next : along)
        (*later)[next->archiveOffset] = data.substr(size_t(next->dataOffset - start), next->length);
    return true;
}

bool HasFailed(RepairContext* context)
{
    return (context->failed.load() & 0xFF) != 0;
}

// What the archive library calls while it reads an archive that has a context.
const Ruzak::ArchiveHooks::RepairFunctions kArchiveFunctions = {
    CreateContext,   FreeContext,         HasFailed,         HasDamagedRanges,    RepairFile,
    AddDamagedRange, ToArchiveOffset,     CountCoveredSectors, CoversRange,        ReadRepairedTable,
    ReadRepairedSectors, Log,
};

} // namespace

void SetServer(std::string_view host)
{
    if (!host.empty())
        Ruzak::ArchiveHooks::SetRepairFunctions(&kArchiveFunctions);
    std::lock_guard lock(serverLock);
    Server() = host;
}

std::string GetServer()
{
    std::lock_guard lock(serverLock);
    return Server();
}

void Log(const char* format, ...)
{
    // Built on each call: tests move the base folder.
    char base[260];
    char path[260];
    if (!System::GetBaseDirectory(base, sizeof base))
        base[0] = '\0';
    String::JoinPath(path, sizeof path, base, "Logs/Repair.log");
    va_list arguments;
    va_start(arguments, format);
    Tarnvale::Log::VPrintf(path, format, arguments);
    va_end(arguments);
}

uint32_t IndexSlot(const Md5Digest& digest)
{
    char hex[2 * Md5DigestSize + 1];
    digest.ToHex(hex);
    return Ruzak::HashFileName(hex, Ruzak::kHashHomeSlot) % kIndexSlots;
}

RepairContext* CreateContext(Ruzak::Archive* archive)
{
    std::string host = GetServer();
    if (host.empty())
        return nullptr;
    auto* context = new RepairContext;
    context->archive = archive;
    context->host = std::move(host);
    return context;
}

void FreeContext(RepairContext* context)
{
    if (context == nullptr)
        return;
    FreeRangeTree(context);
    delete context;
}

void FreeRangeTree(RepairContext* context)
{
    MutexGuard guard(&context->lock);
    context->ranges.clear();
}

uint64_t ToArchiveOffset(RepairContext* context, int32_t fileIndex, uint64_t offset)
{
    FileSpan span;
    if (fileIndex == -1 || !GetRepairRange(context, fileIndex, &span))
        return offset;
    return span.start + offset;
}

bool AddDamagedRange(RepairContext* context, int32_t fileIndex, uint64_t offset, uint64_t fileOffset, uint32_t length,
                     int32_t kind, int32_t failureStatus, uint32_t storedLength, bool fromArchive)
{
    uint64_t archiveOffset = ToArchiveOffset(context, fileIndex, offset);
    MutexGuard guard(&context->lock);
    auto [it, inserted] = context->ranges.try_emplace(archiveOffset);
    DamagedRange& range = it->second;
    if (!inserted && fromArchive && !range.damaged)
        return false;
    if (inserted) {
        range.archiveOffset = archiveOffset;
        range.dataOffset = fileOffset;
        range.length = length;
        range.storedLength = storedLength != 0 ? storedLength : length;
    }
    range.kind = kind;
    range.failureStatus = failureStatus;
    range.damaged = true;
    return true;
}

bool HasDamagedRanges(RepairContext* context, int32_t fileIndex)
{
    FileSpan span;
    MutexGuard guard(&context->lock);
    if (!GetRepairRange(context, fileIndex, &span))
        return false;
    for (const auto& [offset, range] : context->ranges)
        if (range.damaged && Overlaps(range, span.start, span.end))
            return true;
    return false;
}

bool CoversRange(RepairContext* context, int32_t fileIndex, uint64_t offset, uint32_t length)
{
    FileSpan span;
    MutexGuard guard(&context->lock);
    if (!GetRepairRange(context, fileIndex, &span))
        return false;
    uint64_t start = span.start + offset;
    uint64_t end = std::min(start + length, span.end);
    for (const auto& [at, range] : context->ranges)
        if (Overlaps(range, start, end))
            return true;
    return false;
}

uint32_t CountCoveredSectors(const Ruzak::IORuzakSectorReadUnitInternal* unit, uint32_t first, uint32_t end)
{
    uint32_t count = 0;
    for (uint32_t i = first; i < end; ++i, ++count) {
        const uint32_t start = unit->GetSectorStart(i);
        if (!CoversRange(unit->GetRepairContext(), int32_t(unit->GetFileIndex()), start,
                         unit->GetSectorEnd(i) - start))
            break;
    }
    return count;
}

int32_t RepairFile(RepairContext* context, int32_t fileIndex)
{
    MutexGuard guard(&context->lock);
    FileSpan span;
    if (!GetRepairRange(context, fileIndex, &span))
        return kRepairArchiveTables + 1;
    char hex[2 * Md5DigestSize + 1];
    span.md5.ToHex(hex);
    Log("Repair Start: md5=%s\n", hex);
    std::map<uint64_t, std::string> fetched; // bytes of later ranges that came with an earlier one
    for (auto& [at, range] : context->ranges) {
        if (!range.damaged || !Overlaps(range, span.start, span.end))
            continue;
        int64_t key = KeyOffset(range, span);
        Log("  Repairing: md5=%s, offset=%lld, length=%u\n", hex, static_cast<long long>(key), range.length);
        std::vector<uint8_t> bytes(range.length);
        uint32_t found = range.length;
        int32_t status = 0;
        bool fromServer = false;
        if (RepairCache::Find(span.md5, key, bytes.data(), &found) && found == range.length) {
            // Bytes repaired before: when they are what the range was repaired with already, the range
            // was not what was damaged. It counts as repaired all the same, so that the next pass
            // looks at the structure its failure status names rather than at it again.
            Md5Digest digest = Md5Digest::Of(bytes.data(), bytes.size());
            if (!range.digest.IsZero() && digest.Equals(range.digest)) {
                status = range.failureStatus;
                range.damaged = false;
            } else {
                range.digest = digest;
            }
        } else if (range.kind == kRepairSectorTable || range.kind == kRepairChecksumTable) {
            // The server's data holds the file's plain bytes, not its tables: suspect the next structure.
            status = range.failureStatus != 0 ? range.failureStatus : range.kind + 1;
        } else {
            fromServer = true;
            std::string data;
            auto early = fetched.find(at);
            bool have = early != fetched.end();
            if (have) {
                data = std::move(early->second);
                fetched.erase(early);
            } else {
                have = FetchRanges(context, span, hex, at, range, &data, &fetched);
            }
            if (!have || data.size() != range.length) {
                status = range.kind + 1;
            } else {
                Md5Digest digest = Md5Digest::Of(data.data(), data.size());
                if (!range.digest.IsZero() && digest.Equals(range.digest) && range.failureStatus != 0) {
                    status = range.failureStatus;
                    range.damaged = false;
                } else if (!RepairCache::AddBlock(span.md5, key, data.data(), uint32_t(data.size()))) {
                    status = kRepairCacheFailed;
                    context->failed.store(1);
                    // Bytes held in memory for a later write still repair the range; bytes refused
                    // at the limit do not.
                    found = range.length;
                    if (RepairCache::Find(span.md5, key, bytes.data(), &found)) {
                        range.digest = digest;
                        range.damaged = false;
                    }
                } else {
                    range.digest = digest;
                }
            }
        }
        if (status != 0) {
            Log("Repair Failed: md5=%s, status=%d\n", hex, status);
            return status;
        }
        range.damaged = false;
        Log(fromServer ? "  Repaired from internet: offset=%lld, length=%u\n"
                       : "  Repaired from memory cache: offset=%lld, length=%u\n",
            static_cast<long long>(key), range.length);
    }
    Log("Repair Succeeded: md5=%s\n", hex);
    return 0;
}

bool ReadRepairedTable(RepairContext* context, int32_t fileIndex, int64_t part, void* destination, uint32_t* length)
{
    FileSpan span;
    MutexGuard guard(&context->lock);
    if (!GetRepairRange(context, fileIndex, &span))
        return false;
    uint32_t count = *length;
    if (!RepairCache::Find(span.md5, part, destination, &count))
        return false;
    *length = count;
    return true;
}

bool ReadRepairedSectors(RepairContext* context, int32_t fileIndex, uint64_t offset, uint32_t storedLength,
                         void* output, uint32_t* rawLength)
{
    FileSpan span;
    MutexGuard guard(&context->lock);
    if (!GetRepairRange(context, fileIndex, &span))
        return false;
    uint64_t start = span.start + offset;
    uint64_t end = std::min(start + storedLength, span.end);
    auto* out = static_cast<uint8_t*>(output);
    uint32_t delivered = 0;
    for (const auto& [at, range] : context->ranges) {
        if (!Overlaps(range, start, end))
            continue;
        uint32_t room = *rawLength - delivered;
        uint32_t count = room;
        if (range.damaged || !RepairCache::Find(span.md5, KeyOffset(range, span), out + delivered, &count))
            return false;
        delivered += count;
    }
    if (delivered != *rawLength)
        return false;
    return true;
}

RepairCallback::RepairCallback()
{
    EventCreate(&done_);
}

RepairCallback::~RepairCallback()
{
    EventDestroy(&done_);
}

void RepairCallback::GetRange(int64_t* first, int64_t* last) const
{
    *first = first_;
    *last = last_;
}

void RepairCallback::SetRange(int64_t first, int64_t last)
{
    first_ = first;
    last_ = last;
}

bool RepairCallback::OnData(const char* data, int32_t size)
{
    uint64_t wanted = uint64_t(last_ - first_ + 1);
    if (size <= 0)
        return true;
    size_t take = size_t(std::min<uint64_t>(uint64_t(size), wanted - std::min<uint64_t>(wanted, body_.size())));
    body_.append(data, take);
    // Only bytes beyond the range end the answer early: an answer that ends with the range ends by
    // itself and leaves its connection open for the next request.
    if (take < size_t(size))
        cancel_.store(true);
    return true;
}

void RepairCallback::OnComplete(URL::DownloadStatus status)
{
    // A body cut at the range's end was cancelled by us: that counts as the whole range.
    status_ = status == URL::DownloadStatus::kCancelled && body_.size() == uint64_t(last_ - first_ + 1)
                  ? URL::DownloadStatus::kSuccess
                  : status;
    EventSignal(&done_);
}

void RepairCallback::Wait()
{
    EventWait(&done_);
}

} // namespace Repair

} // namespace Tarnvale
