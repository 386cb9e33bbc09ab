// The HTTP callbacks of streaming and the range download of a streamed file.
#include "system/streaming/Downloads.h"

#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "system/streaming/Manifest.h"
#include "system/streaming/Md5Digest.h"
#include "system/string/String.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Tarnvale {

namespace System_Streaming {

HttpCallback::HttpCallback()
{
    body_.reserve(1024);
    EventCreate(&done_);
}

HttpCallback::~HttpCallback()
{
    EventDestroy(&done_);
}

// Refusing data by returning false is how an oversized body is stopped. Chunks of zero or negative
// size are accepted and change nothing.
bool HttpCallback::OnData(const char* data, int32_t size)
{
    // The current size is clamped to kMaxBodySize before the subtraction, so the room left cannot
    // wrap below zero. A chunk that fills the body exactly to the limit is still taken.
    if (size > 0 && uint32_t(size) > kMaxBodySize - std::min<size_t>(body_.size(), kMaxBodySize))
        return false;
    if (size > 0) {
        body_.append(data, size_t(size));
        received_ += uint32_t(size);
    }
    return true;
}

void HttpCallback::OnComplete(URL::DownloadStatus status)
{
    // The status is stored before the event is signalled, because the thread released from Wait
    // reads it straight away.
    status_ = status;
    EventSignal(&done_);
}

void HttpCallback::Wait()
{
    EventWait(&done_);
}

// Clears only what a download has gathered. The status and the timeout stay, so a timeout raised
// after a failed attempt holds for the next one.
void HttpCallback::Reset()
{
    body_.clear();
    received_ = 0;
}

// Tries up to kDownloadAttempts times and writes `body` only on success. A false return with
// `status` still at kSuccess means that no attempt could be started.
bool FetchText(const char* url, std::string* body, URL::DownloadStatus* status)
{
    auto callback = std::make_unique<HttpCallback>();
    *status = URL::DownloadStatus::kSuccess;
    for (int attempt = 0; attempt < Transport::kDownloadAttempts; ++attempt) {
        bool started = URL::DownloadURL(url, callback.get());
        if (started) {
            callback->Wait();
            *status = callback->Status();
            if (*status == URL::DownloadStatus::kSuccess) {
                *body = callback->Body();
                return true;
            }
        }
        // Drops the partial body, which would otherwise stand in front of the next attempt's data.
        callback->Reset();
        // Only a timeout earns more time: with a starting timeout t, successive timeouts give 2t,
        // then 4t. Other failures are retried with the timeout unchanged.
        if (started && *status == URL::DownloadStatus::kTimedOut)
            callback->SetTimeout(callback->GetTimeout() * 2);
    }
    return false;
}

} // namespace System_Streaming

namespace Transport {

TransportHttpCallback::TransportHttpCallback(uint32_t reserve)
{
    body_.reserve(reserve);
    EventCreate(&done_);
}

TransportHttpCallback::~TransportHttpCallback()
{
    EventDestroy(&done_);
}

void TransportHttpCallback::GetRange(int64_t* first, int64_t* last) const
{
    *first = first_;
    *last = last_;
}

void TransportHttpCallback::GetCookie(const char** name, const char** value) const
{
    *name = cookieName_.c_str();
    *value = cookieValue_.c_str();
}

// Keeps at most the bytes of the inclusive range set by SetRange and raises cancel_ when more
// arrive. With 100 wanted and 90 received, a chunk of 30 gives 10 bytes and cancels. This cap
// keeps the copy into destination_ within the range's length.
bool TransportHttpCallback::OnData(const char* data, int32_t size)
{
    uint64_t wanted = uint64_t(last_ - first_ + 1);
    if (received_ >= wanted)
        cancel_.store(true);
    if (size > 0) {
        uint64_t take = std::min<uint64_t>(uint64_t(size), wanted > received_ ? wanted - received_ : 0);
        // With a destination the bytes go straight there and body_ stays empty; without one they
        // collect in body_, where DownloadHttp checks their digests.
        if (destination_ != nullptr)
            std::memcpy(destination_ + received_, data, size_t(take));
        else
            body_.append(data, size_t(take));
        received_ += take;
        if (take < uint64_t(size))
            cancel_.store(true);
    }
    return true;
}

void TransportHttpCallback::OnComplete(URL::DownloadStatus status)
{
    status_ = status;
    // A cancelled download counts as a success because OnData itself cancels once the range is
    // full. A cancel that came too early is caught by the byte count in FetchRange.
    success_ = status == URL::DownloadStatus::kSuccess || status == URL::DownloadStatus::kCancelled;
    EventSignal(&done_);
}

void TransportHttpCallback::SetRange(int64_t first, int64_t last)
{
    // Both ends are inclusive, so the range holds last - first + 1 bytes.
    first_ = first;
    last_ = last;
}

void TransportHttpCallback::SetCookie(const char* name, const char* value)
{
    cookieName_ = name != nullptr ? name : "";
    cookieValue_ = value != nullptr ? value : "";
}

void TransportHttpCallback::Wait()
{
    EventWait(&done_);
}

// Readies the object for another request. As received_ returns to 0, a retry overwrites the
// destination from its beginning. The range, cookie, destination, timeout and status are kept;
// DownloadHttp still reads the status after a reset.
void TransportHttpCallback::Reset()
{
    body_.clear();
    received_ = 0;
    cancel_.store(false);
    success_ = false;
}

namespace {

// kShort concerns the bytes received for a range, kCopiedShort the bytes delivered to the caller's
// buffer.
enum DownloadResult : int {
    kDownloaded = 0,
    kNotStarted = 1,
    kShort = 2,
    kRequestFailed = 3,
    kChecksumFailed = 4,
    kCopiedShort = 5,
    kNotSupported = 6,
};

const char* ResultMessage(int result, URL::DownloadStatus status)
{
    switch (result) {
    case kNotStarted:
        return "DownloadURL failed with no error";
    case kShort:
        return "Downloaded smaller than expected";
    case kRequestFailed:
        if (status == URL::DownloadStatus::kTimedOut)
            return "DownloadURL failed - Timed out";
        if (status == URL::DownloadStatus::kNotFound)
            return "DownloadURL failed - File not found";
        return "DownloadURL failed";
    case kChecksumFailed:
        return "MD5 check failed";
    case kCopiedShort:
        return "Copied smaller than expected";
    default:
        return "Unknown error";
    }
}

// Logs the failure and adds an error record. It returns false in every case, so callers can end
// with `return Fail(...)`. Failures found outside a request pass kSuccess as the status.
bool Fail(int result, URL::DownloadStatus status, const char* url)
{
    const char* message = ResultMessage(result, status);
    Log::Printf(Log::kConfigDisabled, "Logs/Streaming_Error.log", "%d - %s - %s\n", int(status), message, url);
    char text[String::kFormatBufferSize];
    String::FormatToBuffer(text, "%s - %s", message, url);
    ErrorState::Get()->AddRecord(text, int32_t(status), kErrorDomainHttp);
    return false;
}

// One attempt at one range into the callback; a DownloadResult.
int FetchRange(const char* url, TransportHttpCallback* callback, int64_t first, int64_t last)
{
    callback->Reset();
    callback->SetRange(first, last);
    // The request runs on this thread, which would only wait for its end.
    if (!URL::RunDownloadURL(url, callback))
        return kNotStarted;
    callback->Wait();
    if (!callback->Succeeded())
        return kRequestFailed;
    // Success alone does not prove a full range, since cancelled requests pass too; the count must
    // match exactly.
    if (callback->Received() != uint64_t(last - first + 1))
        return kShort;
    return kDownloaded;
}

} // namespace

// Turns a range of file data into the range to request from the server, where a hex digest follows
// each block. The range widens to whole blocks, because a digest can only be checked over its full
// block. The result is the offset of the wanted data in the first block. With blocks of 1000,
// 32-digit digests and a file of 2500, 1200 to 2300 becomes 1032 to 2595 and returns 200.
uint32_t CheckBlockRange(int64_t* start, int64_t* end, int64_t fileSize, uint32_t blockSize)
{
    const int64_t block = blockSize;
    const int64_t slot = block + kHexDigestSize;
    uint32_t inBlock = uint32_t(*start % block);
    *start = *start / block * slot;
    int64_t endBlock = *end / block;
    int64_t lastData = (endBlock + 1) * block - 1;
    // The file's last block may be shorter than the others, so its digest follows the last real
    // byte.
    if (lastData >= fileSize)
        lastData = fileSize - 1;
    *end = lastData + (endBlock + 1) * kHexDigestSize;
    return inBlock;
}

// Maps the server range onto numbered piece files, counted from 0 and named by a suffix on the
// URL. Continuing the example of CheckBlockRange with pieces of 2000, each piece file has 2064
// bytes: the head is 1032 to 2063 of piece 0 and the tail 0 to 531 of piece 1. `pieceSize` must be
// a nonzero multiple of `blockSize`, which DownloadHttp ensures.
bool SplitRequest(const char* url, int64_t serverStart, int64_t serverEnd, uint32_t inBlockOffset, uint32_t pieceSize,
                  uint32_t blockSize, uint32_t length, std::vector<TransportPiece>* pieces)
{
    const int64_t slot = int64_t(blockSize) + kHexDigestSize;
    const int64_t serverPiece = int64_t(pieceSize) + int64_t(pieceSize / blockSize) * kHexDigestSize;
    int64_t first = serverStart / serverPiece;
    int64_t last = serverEnd / serverPiece;
    pieces->clear();
    // At most two neighbouring pieces are handled; a longer span is refused.
    if (last - first > 1)
        return false;
    auto pieceUrl = [url](int64_t number) { return std::string(url) + "." + std::to_string(number); };
    if (first == last) {
        pieces->push_back({pieceUrl(first), serverStart % serverPiece, serverEnd % serverPiece, length});
        return true;
    }
    Log::Printf(Log::kConfigDisabled, "Logs/Profiling_RUZSplit.log", "Got split %s, %d-d\n", url, int(serverStart));
    TransportPiece head{pieceUrl(first), serverStart % serverPiece, serverPiece - 1, 0};
    int64_t bytes = head.last - head.first + 1;
    // Takes one digest off for each slot begun, rounding up: 1032 bytes in slots of 1032 leave
    // 1000 bytes of data. With 200 to skip, the head then gives 800 bytes, and the tail gives the
    // rest of `length`.
    int64_t data = bytes - int64_t(kHexDigestSize) * ((bytes + slot - 1) / slot);
    // Without these bounds the unsigned copy lengths of the head or the tail could wrap.
    if (data < int64_t(inBlockOffset) || data - inBlockOffset > int64_t(length))
        return false;
    head.copyLength = uint32_t(data - inBlockOffset);
    pieces->push_back(head);
    pieces->push_back({pieceUrl(last), 0, serverEnd % serverPiece, length - head.copyLength});
    return true;
}

// Checks each block against the digest behind it and gathers the blocks in `data` without the
// digests. On failure `data` may hold the blocks that passed before the bad one, so it is usable
// only after true.
bool CheckMD5(uint32_t blockSize, const uint8_t* slots, size_t size, std::string* data)
{
    data->clear();
    const size_t slot = size_t(blockSize) + kHexDigestSize;
    for (size_t at = 0; at < size; at += slot) {
        size_t left = size - at;
        // A remainder no longer than a digest has no data to check.
        if (left <= kHexDigestSize)
            return false;
        // The final slot may be short: with 532 bytes left and a 32-digit digest, the block is 500
        // bytes.
        size_t block = left >= slot ? blockSize : left - kHexDigestSize;
        Md5Digest expected;
        expected.FromHex(reinterpret_cast<const char*>(slots + at + block), kHexDigestSize);
        if (!Md5Digest::Of(slots + at, block).Equals(expected))
            return false;
        data->append(reinterpret_cast<const char*>(slots + at), block);
    }
    return true;
}

// A transport record for the URL selects the checked path, with block digests and perhaps split
// pieces; without one the plain range is fetched directly into `destination`. After a failure the
// destination may be partly written.
bool DownloadHttp(const char* url, void* destination, int64_t fileSize, int64_t offset, uint32_t length)
{
    if (length == 0 || offset < 0)
        return Fail(kShort, URL::DownloadStatus::kSuccess, url);
    auto* output = static_cast<uint8_t*>(destination);
    std::vector<TransportPiece> pieces;
    uint32_t inBlock = 0;
    uint32_t blockSize = 0;
    if (const TransportRecord* record = FindRecord(url)) {
        blockSize = record->checkBlockSize;
        uint32_t pieceSize = record->pieceSize;
        // A record without blocks, or with pieces that would cut a slot, cannot be read.
        if (blockSize == 0 || pieceSize % blockSize != 0 || offset + int64_t(length) > fileSize)
            return Fail(kNotSupported, URL::DownloadStatus::kSuccess, url);
        int64_t start = offset;
        int64_t end = offset + int64_t(length) - 1;
        inBlock = CheckBlockRange(&start, &end, fileSize, blockSize);
        if (inBlock != 0)
            std::printf("offset is %d\n", int(inBlock));
        if (pieceSize == 0)
            pieces.push_back({url, start, end, length});
        else if (!SplitRequest(url, start, end, inBlock, pieceSize, blockSize, length, &pieces))
            return Fail(kNotSupported, URL::DownloadStatus::kSuccess, url);
    } else {
        pieces.push_back({url, offset, offset + int64_t(length) - 1, length});
    }
    // Only the checked path collects a body, so only it reserves room. One callback serves all
    // pieces, and a timeout doubled for the first also applies to the second.
    auto callback = std::make_unique<TransportHttpCallback>(blockSize != 0 ? length : 0);
    int result = kNotStarted;
    uint32_t delivered = 0;
    std::string data;
    for (size_t index = 0; index < pieces.size(); ++index) {
        const TransportPiece& piece = pieces[index];
        // Without a record the bytes arrive in the destination itself.
        callback->SetDestination(blockSize == 0 ? output + delivered : nullptr);
        for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
            result = FetchRange(piece.url.c_str(), callback.get(), piece.first, piece.last);
            if (result == kDownloaded && blockSize != 0) {
                const auto* body = reinterpret_cast<const uint8_t*>(callback->Body().data());
                if (!CheckMD5(blockSize, body, callback->Body().size(), &data))
                    result = kChecksumFailed;
            }
            if (result == kDownloaded)
                break;
            bool timedOut = result == kRequestFailed && callback->Status() == URL::DownloadStatus::kTimedOut;
            callback->Reset();
            if (timedOut)
                callback->SetTimeout(callback->GetTimeout() * 2);
        }
        // The loop goes on after a failed piece, and a later one may set `result` back to
        // kDownloaded. The comparison of `delivered` with `length` after the loop then still
        // reports the failure.
        if (result != kDownloaded)
            continue;
        // Only the first piece can begin inside a block; the second starts on a block boundary.
        uint32_t skip = index == 0 ? inBlock : 0;
        if (piece.copyLength > length - delivered) {
            result = kCopiedShort;
            continue;
        }
        if (blockSize != 0) {
            // The verified data must hold what this piece gives; a short one copies what it has.
            size_t copy = data.size() > skip ? std::min<size_t>(piece.copyLength, data.size() - skip) : 0;
            std::memcpy(output + delivered, data.data() + skip, copy);
            delivered += uint32_t(copy);
        } else {
            delivered += piece.copyLength;
        }
    }
    callback->SetDestination(nullptr);
    if (result == kDownloaded && delivered != length)
        result = kCopiedShort;
    if (result != kDownloaded)
        return Fail(result, callback->Status(), url);
    return true;
}

// Reads the range from a local file. Failures return false without the log line and error record
// that Fail adds.
bool DownloadFile(const char* url, void* destination, int64_t offset, uint32_t length)
{
    constexpr size_t kScheme = 7; // "file://"
    File* file = nullptr;
    if (!File::Open(url + kScheme, kFileModeRead | kFileModeShareRead | kFileModeOpenExisting, &file))
        return false;
    // `done` carries the requested count in and the count read out, so a read cut off by the end
    // of the file is a failure.
    uint32_t done = length;
    bool read = File::ReadAt(file, destination, &done, offset);
    File::Close(file);
    return read && done == length;
}

// Chooses the transport by the URL's scheme. `fileSize` matters only for HTTP; a null URL fails
// without an error record, while an unknown scheme leaves one.
bool Download(const char* url, void* destination, int64_t fileSize, int64_t offset, uint32_t length)
{
    if (url == nullptr)
        return false;
    if (String::EqualsNI(url, "file://", 7))
        return DownloadFile(url, destination, offset, length);
    if (String::EqualsNI(url, "http://", 7))
        return DownloadHttp(url, destination, fileSize, offset, length);
    return Fail(kNotSupported, URL::DownloadStatus::kSuccess, url);
}

} // namespace Transport

} // namespace Tarnvale
