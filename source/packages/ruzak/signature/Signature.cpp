// Weak and strong archive signature verification with our own MD5, SHA-1 and big numbers.
#include "packages/ruzak/signature/Signature.h"

#include <algorithm>
#include <cstring>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/signature/BigNumber.h"
#include "system/hash/ByteOrder.h"
#include "system/hash/Md5.h"
#include "system/thread/JobQueue.h"

namespace Tarnvale::Ruzak {
namespace {

constexpr size_t ReadWindow = 0x100000;
constexpr uint8_t StrongTag[4] = {'N', 'G', 'I', 'S'};
constexpr size_t WeakHeaderSize = 8; // kind, then 4 unused bytes

// The encoded digest of the weak signature: 00 01 FF..FF 00, the DER prefix naming MD5, the digest
// (big-endian block order, as the RSA signature scheme with MD5 defines it).
constexpr uint8_t Md5DigestPrefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr size_t MinimumPadding = 8;

// One window's read on a worker of the archive library's pool.
struct WindowRead {
    SignatureSource* source;
    uint64_t offset;
    uint8_t* data;
    size_t size;
    bool ok;
    JobQueue::Batch done;
};

void ReadWindowOnWorker(void* argument)
{
    WindowRead& read = *static_cast<WindowRead*>(argument);
    read.ok = read.source->ReadAt(read.offset, read.data, read.size);
}

// Passes [from, to) of the source to `sink` in windows of ReadWindow bytes; false when a read fails.
// While the sink takes one window, a worker reads the next into a second one, so that the digest
// never waits for the disk or the page cache; the source is read by one thread at a time, in order.
template <class Sink>
bool ReadRange(SignatureSource& source, uint64_t from, uint64_t to, Sink sink)
{
    const size_t window = size_t(std::min<uint64_t>(ReadWindow, to > from ? to - from : 0));
    if (window == 0)
        return true;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(window), std::vector<uint8_t>(window)};
    WindowRead reads[2];
    JobQueue& queue = GetArchiveGlobals()->jobQueue;
    auto post = [&](WindowRead& read, std::vector<uint8_t>& buffer, uint64_t offset) {
        read.source = &source;
        read.offset = offset;
        read.data = buffer.data();
        read.size = size_t(std::min<uint64_t>(window, to - offset));
        read.ok = false;
        queue.Post(&read.done, ReadWindowOnWorker, &read);
    };
    post(reads[0], buffers[0], from);
    for (uint32_t k = 0;; k ^= 1) {
        WindowRead& read = reads[k];
        queue.Wait(&read.done);
        if (!read.ok)
            return false;
        const uint64_t next = read.offset + read.size;
        if (next < to)
            post(reads[k ^ 1], buffers[k ^ 1], next);
        sink(read.data, read.size);
        if (next >= to)
            return true;
    }
}

// One window fed to a digest (anything with Feed(data, size)) on a worker of the pool while the
// calling thread goes on; Wait before the window's bytes change.
template <class Digest>
class WindowOnWorker {
public:
    WindowOnWorker(JobQueue& queue, Digest& digest, const uint8_t* data, size_t size)
        : queue_(queue), digest_(digest), data_(data), size_(size)
    {
        queue_.Post(&done_, Run, this);
    }
    void Wait() { queue_.Wait(&done_); }

private:
    static void Run(void* argument)
    {
        WindowOnWorker& window = *static_cast<WindowOnWorker*>(argument);
        window.digest_.Feed(window.data_, window.size_);
    }

    JobQueue& queue_;
    Digest& digest_;
    const uint8_t* data_;
    size_t size_;
    JobQueue::Batch done_;
};

struct HostSha1 {
    HostSha1() { Sha1Init(state); }
    void Feed(const uint8_t* data, size_t size) { Sha1Update(state, data, size); }
    Sha1State state;
};

// Passes the archive [headerOffset, archiveEnd) to `sink` as ReadRange does. With `host` the read
// covers the whole host file instead: each window is hashed on a worker of the pool while the sink
// takes the window's part inside the archive, so that one read serves both.
template <class Sink>
bool ReadArchive(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd, const HostFileDigest* host,
                 Sink sink)
{
    if (host == nullptr)
        return ReadRange(source, headerOffset, archiveEnd, sink);
    host->digest->taken = false;
    if (archiveEnd > host->size)
        return ReadRange(source, headerOffset, archiveEnd, sink);
    HostSha1 sha;
    JobQueue& queue = GetArchiveGlobals()->jobQueue;
    uint64_t at = 0;
    auto split = [&](const uint8_t* data, size_t size) {
        WindowOnWorker<HostSha1> window(queue, sha, data, size);
        const uint64_t from = std::clamp(headerOffset, at, at + size);
        const uint64_t to = std::clamp(archiveEnd, from, at + size);
        if (to > from)
            sink(data + (from - at), size_t(to - from));
        window.Wait();
        at += size;
    };
    if (!ReadRange(source, 0, host->size, split))
        return false;
    Sha1Final(sha.state, host->digest->sha1);
    host->digest->taken = true;
    return true;
}

bool VerifyWeak(const uint8_t* signature, const uint8_t digest[Md5DigestSize], const SignatureKeys& keys)
{
    const size_t length = keys.weakModulus.size();
    const std::vector<uint8_t> expected = WeakExpectedValue(digest, length);
    std::vector<uint8_t> recovered(length);
    return !expected.empty() &&
           RaiseModulo(signature, length, keys.weakModulus.data(), keys.weakExponent.data(), keys.weakExponent.size(),
                       recovered.data()) &&
           recovered == expected;
}

} // namespace

bool RaiseModulo(const uint8_t* value, size_t modulusLength, const uint8_t* modulus, const uint8_t* exponent,
                 size_t exponentLength, uint8_t* out)
{
    BigKeyPair key;
    BigNumber base, result;
    key.modulus.ImportLittleEndian(modulus, modulusLength);
    key.exponent.ImportLittleEndian(exponent, exponentLength);
    base.ImportLittleEndian(value, modulusLength);
    if (!BigNumber::PowerModulo(result, base, key.exponent, key.modulus))
        return false;
    std::memset(out, 0, modulusLength);
    result.ExportLittleEndian(out, modulusLength);
    return true;
}

std::vector<uint8_t> WeakExpectedValue(const uint8_t digest[Md5DigestSize], size_t modulusLength)
{
    if (modulusLength < 3 + sizeof Md5DigestPrefix + Md5DigestSize + MinimumPadding)
        return {};
    // 00 01 FF..FF 00 prefix digest, most significant byte first, stored least significant first.
    std::vector<uint8_t> value(modulusLength, 0xff);
    std::reverse_copy(digest, digest + Md5DigestSize, value.begin());
    std::reverse_copy(std::begin(Md5DigestPrefix), std::end(Md5DigestPrefix), value.begin() + Md5DigestSize);
    value[Md5DigestSize + sizeof Md5DigestPrefix] = 0x00;
    value[modulusLength - 2] = 0x01;
    value[modulusLength - 1] = 0x00;
    return value;
}

SignatureDigest::SignatureDigest(size_t modulusLength, size_t exponentLength)
    : m_modulusLength(modulusLength)
    , m_exponentLength(exponentLength)
    , m_window(modulusLength + sizeof StrongTag)
{
    Sha1Init(m_sha);
}

void SignatureDigest::Feed(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const size_t capacity = m_window.size();
    if (length >= capacity) {
        // Everything held and all but the last window's worth of the new bytes leave the window.
        Sha1Update(m_sha, m_window.data(), m_fill);
        Sha1Update(m_sha, bytes, length - capacity);
        std::memcpy(m_window.data(), bytes + length - capacity, capacity);
        m_fill = capacity;
        return;
    }
    if (m_fill + length > capacity) {
        size_t out = m_fill + length - capacity;
        Sha1Update(m_sha, m_window.data(), out);
        std::memmove(m_window.data(), m_window.data() + out, m_fill - out);
        m_fill -= out;
    }
    std::memcpy(m_window.data() + m_fill, bytes, length);
    m_fill += length;
}

bool SignatureDigest::FeedArchive(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                                  const char* text, const HostFileDigest* host)
{
    auto feed = [this](const uint8_t* data, size_t size) { Feed(data, size); };
    if (headerOffset > archiveEnd || !ReadArchive(source, headerOffset, archiveEnd, host, feed))
        return false;
    if (text != nullptr)
        Feed(text, std::strlen(text));
    return true;
}

bool SignatureDigest::Expected(uint8_t filler, uint8_t end, std::vector<uint8_t>& expected)
{
    if (m_fill != m_window.size() || m_modulusLength < Sha1DigestSize + 1)
        return false;
    expected.assign(m_modulusLength, filler);
    Sha1Final(m_sha, expected.data());
    expected[m_modulusLength - 1] = end;
    return true;
}

bool SignatureDigest::Verify(const uint8_t* modulus, const uint8_t* exponent, uint8_t filler, uint8_t end)
{
    std::vector<uint8_t> expected;
    if (std::memcmp(m_window.data(), StrongTag, sizeof StrongTag) != 0 || !Expected(filler, end, expected))
        return false;
    std::vector<uint8_t> recovered(m_modulusLength);
    if (!RaiseModulo(m_window.data() + sizeof StrongTag, m_modulusLength, modulus, exponent, m_exponentLength,
                     recovered.data()))
        return false;
    return recovered == expected;
}

namespace {

// The weak digest of the archive's bytes fed in order from `headerOffset`: the `size` bytes at
// `position` (the signature file's data) enter it as zeros.
class WeakFeed {
public:
    WeakFeed(uint64_t headerOffset, uint64_t position, uint32_t size)
        : offset_(headerOffset), cutFrom_(position), cutTo_(position + size)
    {
        Md5Init(md5_);
    }
    void Feed(const uint8_t* data, size_t length)
    {
        const uint64_t end = offset_ + length;
        const uint64_t cutFrom = std::clamp(cutFrom_, offset_, end);
        const uint64_t cutTo = std::clamp(cutTo_, cutFrom, end);
        Md5Update(md5_, data, size_t(cutFrom - offset_));
        static const uint8_t zeros[256] = {};
        for (uint64_t left = cutTo - cutFrom; left > 0;) {
            const size_t piece = size_t(std::min<uint64_t>(left, sizeof zeros));
            Md5Update(md5_, zeros, piece);
            left -= piece;
        }
        Md5Update(md5_, data + (cutTo - offset_), size_t(end - cutTo));
        offset_ = end;
    }
    void Final(uint8_t digest[Md5DigestSize]) { Md5Final(md5_, digest); }

private:
    Md5State md5_;
    uint64_t offset_;
    uint64_t cutFrom_;
    uint64_t cutTo_;
};

bool WeakSignatureInArchive(uint64_t headerOffset, uint64_t archiveEnd, uint64_t position, uint32_t size)
{
    const uint64_t signatureEnd = position + size;
    return position >= headerOffset && signatureEnd >= position && signatureEnd <= archiveEnd;
}

} // namespace

bool WeakDigest(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd, uint64_t position, uint32_t size,
                uint8_t digest[Md5DigestSize])
{
    if (!WeakSignatureInArchive(headerOffset, archiveEnd, position, size))
        return false;
    WeakFeed weak(headerOffset, position, size);
    auto feed = [&weak](const uint8_t* data, size_t length) { weak.Feed(data, length); };
    if (!ReadRange(source, headerOffset, archiveEnd, feed))
        return false;
    weak.Final(digest);
    return true;
}

namespace {

// What the weak check needs besides the digest: the signature value, read once the signature file
// has been found sound. AuthenticationSigned when the digest decides, else the level to answer.
int32_t PrepareWeak(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                    const WeakSignatureFile& signature, const SignatureKeys* keys, std::vector<uint8_t>& value)
{
    const uint64_t position = signature.position;
    if (keys == nullptr || signature.storedSize != signature.size || signature.size < WeakHeaderSize ||
        !WeakSignatureInArchive(headerOffset, archiveEnd, position, signature.size))
        return AuthenticationWeakMismatch;

    // The kind first, then the value, read only once its length is known to be the modulus length.
    uint8_t kind[4];
    if (!source.ReadAt(position, kind, sizeof kind))
        return AuthenticationWeakMismatch;
    if (LoadLittleEndian32(kind) != 0)
        return AuthenticationWeakUnknownKind;
    value.resize(keys->weakModulus.size());
    if (signature.size - WeakHeaderSize != value.size() ||
        !source.ReadAt(position + WeakHeaderSize, value.data(), value.size()))
        return AuthenticationWeakMismatch;
    return AuthenticationSigned;
}

// The strong check's key: the given one, or with neither a modulus nor an exponent the built-in
// one. AuthenticationSigned when the digest decides, else the level to answer.
int32_t PrepareStrong(const uint8_t*& modulus, size_t& modulusLength, const uint8_t*& exponent,
                      size_t& exponentLength, const SignatureKeys* keys)
{
    if (keys == nullptr)
        return AuthenticationUnsigned;
    if ((modulus == nullptr || modulusLength == 0) && (exponent == nullptr || exponentLength == 0)) {
        modulus = keys->strongModulus.data();
        modulusLength = keys->strongModulus.size();
        exponent = keys->strongExponent.data();
        exponentLength = keys->strongExponent.size();
    }
    // A caller's exponent without a modulus cannot be checked; an empty exponent is checked and
    // fails (x^0 = 1 is never the expected value).
    if (modulus == nullptr || modulusLength == 0)
        return AuthenticationUnsigned;
    if (exponent == nullptr)
        exponentLength = 0;
    return AuthenticationSigned;
}

// The strong check once the archive has been fed: the text, then the block behind the archive's end.
int32_t FinishStrong(SignatureDigest& digest, SignatureSource& source, uint64_t archiveEnd, const uint8_t* modulus,
                     size_t modulusLength, const uint8_t* exponent, const char* text, const SignatureKeys& keys)
{
    if (text != nullptr)
        digest.Feed(text, std::strlen(text));
    const uint64_t blockLength = uint64_t(modulusLength) + sizeof StrongTag;
    auto feed = [&digest](const uint8_t* data, size_t size) { digest.Feed(data, size); };
    if (archiveEnd > UINT64_MAX - blockLength || !ReadRange(source, archiveEnd, archiveEnd + blockLength, feed))
        return AuthenticationNotChecked;
    return digest.Verify(modulus, exponent, keys.strongFiller, keys.strongEnd) ? AuthenticationSigned
                                                                               : AuthenticationUnsigned;
}

} // namespace

int32_t CheckWeakSignature(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                           const WeakSignatureFile& signature, const SignatureKeys* keys)
{
    std::vector<uint8_t> value;
    const int32_t prepared = PrepareWeak(source, headerOffset, archiveEnd, signature, keys, value);
    if (prepared != AuthenticationSigned)
        return prepared;
    // The digest covers the archive with the signature file's data read as zeros.
    uint8_t digest[Md5DigestSize];
    if (!WeakDigest(source, headerOffset, archiveEnd, signature.position, signature.size, digest))
        return AuthenticationWeakMismatch;
    return VerifyWeak(value.data(), digest, *keys) ? AuthenticationSigned : AuthenticationWeakMismatch;
}

int32_t CheckStrongSignature(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                             const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                             size_t exponentLength, const char* text, const SignatureKeys* keys,
                             const HostFileDigest* host)
{
    const int32_t prepared = PrepareStrong(modulus, modulusLength, exponent, exponentLength, keys);
    if (prepared != AuthenticationSigned)
        return prepared;
    SignatureDigest digest(modulusLength, exponentLength);
    if (!digest.FeedArchive(source, headerOffset, archiveEnd, nullptr, host))
        return AuthenticationNotChecked;
    return FinishStrong(digest, source, archiveEnd, modulus, modulusLength, exponent, text, *keys);
}

int32_t CheckBothSignatures(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                            const WeakSignatureFile* signature, const uint8_t* modulus, size_t modulusLength,
                            const uint8_t* exponent, size_t exponentLength, const char* text,
                            const SignatureKeys* keys, int32_t* weakLevel, const HostFileDigest* host)
{
    std::vector<uint8_t> value;
    int32_t weakPrepared = AuthenticationUnsigned;
    if (signature != nullptr)
        weakPrepared = PrepareWeak(source, headerOffset, archiveEnd, *signature, keys, value);
    const int32_t strongPrepared = PrepareStrong(modulus, modulusLength, exponent, exponentLength, keys);
    const bool weakDigest = weakPrepared == AuthenticationSigned;
    const bool strongDigest = strongPrepared == AuthenticationSigned;
    if (!weakDigest || !strongDigest) {
        *weakLevel = weakDigest ? CheckWeakSignature(source, headerOffset, archiveEnd, *signature, keys) : weakPrepared;
        return strongDigest ? CheckStrongSignature(source, headerOffset, archiveEnd, modulus, modulusLength, exponent,
                                                   exponentLength, text, keys, host)
                            : strongPrepared;
    }

    // One read of the archive for both digests: each window goes to the weak digest on a worker of
    // the pool while this thread feeds it to the strong one (and the host file's digest, when asked
    // for, takes it on another worker); the next window is read meanwhile.
    WeakFeed weak(headerOffset, signature->position, signature->size);
    SignatureDigest strong(modulusLength, exponentLength);
    JobQueue& queue = GetArchiveGlobals()->jobQueue;
    auto feed = [&](const uint8_t* data, size_t size) {
        WindowOnWorker<WeakFeed> window(queue, weak, data, size);
        strong.Feed(data, size);
        window.Wait();
    };
    if (!ReadArchive(source, headerOffset, archiveEnd, host, feed)) {
        *weakLevel = AuthenticationWeakMismatch;
        return AuthenticationNotChecked;
    }
    uint8_t digest[Md5DigestSize];
    weak.Final(digest);
    *weakLevel = VerifyWeak(value.data(), digest, *keys) ? AuthenticationSigned : AuthenticationWeakMismatch;
    return FinishStrong(strong, source, archiveEnd, modulus, modulusLength, exponent, text, *keys);
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale::Ruzak {

bool StrongExpectedValue(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd, const char* text,
                         size_t modulusLength, uint8_t filler, uint8_t end, std::vector<uint8_t>& expected)
{
    // A placeholder block pushes the digested bytes out of the window, as the real block will.
    SignatureDigest digest(modulusLength, 0);
    const std::vector<uint8_t> block(modulusLength + sizeof StrongTag, 0);
    if (!digest.FeedArchive(source, headerOffset, archiveEnd, text))
        return false;
    digest.Feed(block.data(), block.size());
    return digest.Expected(filler, end, expected);
}

bool HasStrongSignatureBlock(SignatureSource& source, uint64_t archiveEnd)
{
    uint8_t tag[sizeof StrongTag];
    return source.ReadAt(archiveEnd, tag, sizeof tag) && std::memcmp(tag, StrongTag, sizeof tag) == 0;
}

} // namespace Tarnvale::Ruzak
