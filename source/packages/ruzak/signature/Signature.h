// The two archive signature checks over the bytes of an archive's host file: the weak signature (the
// "(signature)" file: MD5 and a 512-bit RSA signature) and the strong signature (a block behind the
// archive's end: SHA-1 and a 2048-bit RSA value). The archive-level entry points resolve the handle
// and the signature file and hand the file's bytes to these through a `SignatureSource`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packages/ruzak/KFile.h"
#include "packages/ruzak/signature/SignatureKeys.h"
#include "system/hash/Md5.h"
#include "system/hash/Sha1.h"

namespace Tarnvale {
class IOUnit;
}

namespace Tarnvale::Ruzak {

// Authentication levels of the checks.
enum : int32_t {
    AuthenticationNotChecked = 0,      // nothing could be checked (strong block unreadable, ...)
    AuthenticationUnsigned = 1,        // no signature, or the strong signature does not verify
    AuthenticationWeakMismatch = 2,    // the weak signature does not verify or cannot be read
    AuthenticationWeakUnknownKind = 3, // the weak signature file is of a kind not verified here
    AuthenticationSigned = 5,          // the signature verified
};

// Random access to the host file that holds the archive.
class SignatureSource {
public:
    virtual ~SignatureSource() = default;
    // Reads exactly `size` bytes at the absolute `offset`; false when they cannot all be read.
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
};

// Absolute reads of the IO unit that holds an archive.
class UnitSignatureSource final : public SignatureSource {
public:
    explicit UnitSignatureSource(IOUnit* unit) : unit_(unit) {}
    bool ReadAt(uint64_t offset, void* buffer, size_t size) override;

private:
    IOUnit* unit_;
};

// A strong check's read that also takes the SHA-1 of the whole host file [0, size): the read then
// covers the file from its first byte to its last, and the archive's part of it feeds the signature
// digests as before. `digest->taken` tells whether every byte was read.
struct HostFileDigest {
    uint64_t size;
    KFileHostDigest* digest;
};

// State of the strong check. Every byte fed passes through a window of modulus length + 4 bytes;
// only bytes pushed out of its front enter SHA-1, so the last modulus length + 4 bytes fed (the
// signature block) are held back from the digest.
class SignatureDigest {
public:
    SignatureDigest(size_t modulusLength, size_t exponentLength);
    void Feed(const void* data, size_t length);
    // Feeds the archive [headerOffset, archiveEnd) read in windows, then the text (none for null);
    // false when a window cannot be read. With `host` the same read takes the host file's digest.
    bool FeedArchive(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd, const char* text,
                     const HostFileDigest* host = nullptr);
    // Checks the held-back block ("NGIS" and a little-endian value of modulus length bytes) against
    // the digest of everything fed before it. Finishes the digest: call once.
    bool Verify(const uint8_t* modulus, const uint8_t* exponent, uint8_t filler, uint8_t end);
    // The expected value (little-endian, modulus length bytes) for the digest of everything fed before
    // the held-back block: the SHA-1 digest, `filler` bytes, `end` last. False when fewer bytes than
    // the block were fed. Finishes the digest: call once, instead of Verify.
    bool Expected(uint8_t filler, uint8_t end, std::vector<uint8_t>& expected);

private:
    size_t m_modulusLength;
    size_t m_exponentLength;
    std::vector<uint8_t> m_window;
    size_t m_fill = 0;
    Sha1State m_sha;
};

// value ^ exponent mod modulus, `value` and `out` little-endian numbers of modulus length bytes (the
// top of `out` zero-filled). False for a zero modulus.
bool RaiseModulo(const uint8_t* value, size_t modulusLength, const uint8_t* modulus, const uint8_t* exponent,
                 size_t exponentLength, uint8_t* out);

// The digest that a weak signature signs: MD5 of [headerOffset, archiveEnd) with the `size` bytes at
// `position` (the signature file's data) read as zeros. False when they lie outside or a read fails.
bool WeakDigest(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd, uint64_t position, uint32_t size,
                uint8_t digest[Md5DigestSize]);

// The value whose public power a weak signature of `digest` is: the padded MD5 block as a
// little-endian number of modulus length bytes; empty for a modulus too short to hold it.
std::vector<uint8_t> WeakExpectedValue(const uint8_t digest[Md5DigestSize], size_t modulusLength);

// The value whose public power the strong signature of the archive [headerOffset, archiveEnd) and
// the text is (SignatureDigest::Expected); false when the archive cannot be read.
bool StrongExpectedValue(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd, const char* text,
                         size_t modulusLength, uint8_t filler, uint8_t end, std::vector<uint8_t>& expected);

// Where the "(signature)" file's data lies in the host file.
struct WeakSignatureFile {
    uint64_t position; // absolute
    uint32_t size;
    uint32_t storedSize;
};

// The weak check of the archive [headerOffset, archiveEnd). Answers AuthenticationSigned,
// AuthenticationWeakUnknownKind, or AuthenticationWeakMismatch for everything else (a signature
// stored compressed, shorter than 8 bytes, outside the archive, unreadable, or not verifying), so
// that a signature that cannot be checked never reads as "nothing to verify".
int32_t CheckWeakSignature(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                           const WeakSignatureFile& signature, const SignatureKeys* keys);

// The strong check of the archive [headerOffset, archiveEnd) and the text (none for null). With
// neither a modulus nor an exponent (null or length 0 for both) the built-in key of `keys` is used.
// Answers AuthenticationSigned, AuthenticationNotChecked when the archive or its signature block
// cannot be read, else AuthenticationUnsigned (also for a missing or zero modulus and missing keys).
// With `host` the same read takes the host file's digest (HostFileDigest).
int32_t CheckStrongSignature(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                             const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                             size_t exponentLength, const char* text, const SignatureKeys* keys,
                             const HostFileDigest* host = nullptr);

// Whether a strong signature block follows the archive's end: its tag "NGIS" can be read there.
bool HasStrongSignatureBlock(SignatureSource& source, uint64_t archiveEnd);

// Both checks from one read of the archive, each digest on a thread of its own: the strong check's
// level as CheckStrongSignature answers it, the weak check's through `weakLevel` as
// CheckWeakSignature answers it, or AuthenticationUnsigned for a null `signature` (no signature file).
// With `host` the same read takes the host file's digest (HostFileDigest) on a thread of its own.
int32_t CheckBothSignatures(SignatureSource& source, uint64_t headerOffset, uint64_t archiveEnd,
                            const WeakSignatureFile* signature, const uint8_t* modulus, size_t modulusLength,
                            const uint8_t* exponent, size_t exponentLength, const char* text,
                            const SignatureKeys* keys, int32_t* weakLevel, const HostFileDigest* host = nullptr);

} // namespace Tarnvale::Ruzak
