// The archive-level signature checks: resolve the handle and the "(signature)" file, then hand the
// archive's bytes to the weak and strong checks through its IO unit.
#include <cstdint>
#include <limits>

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/signature/Signature.h"

namespace Tarnvale::Ruzak {
namespace {

// Holds the record whose bytes a handle's signature covers (a view's is the archive it views), locked
// when `held` locks its archives. False for a handle that is not open and for an archive without a unit.
bool HoldSignedArchive(KFileArchive handle, ScopedArchiveRef& held)
{
    ScopedArchiveRef archive(handle, false);
    if (!archive || archive->unit == nullptr)
        return false;
    return held.MoveTo(ToHandle(archive->parent != nullptr ? archive->parent : archive.Get()));
}

void SetLevel(int32_t* out, int32_t level)
{
    if (out != nullptr)
        *out = level;
}

// Where the "(signature)" file of an archive that has a unit and no pending changes lies. False
// with the weak check's level when there is none to check: unsigned without the file, a mismatch
// when its place cannot be told.
bool FindWeakSignature(Archive* archive, WeakSignatureFile& signature, int32_t& level)
{
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(ToHandle(archive), kSignatureName, kOpenFileAllArchives, &unit) != kOpenFileInArchive) {
        IOUnit::Release(unit);
        level = AuthenticationUnsigned;
        return false;
    }
    IORuzakUnit* file = IORuzakUnit::From(unit);
    int64_t size = 0;
    int64_t storedSize = 0;
    const bool found = file != nullptr && file->GetSize(&size) && file->GetFileCompressedSize(&storedSize) &&
                       size >= 0 && size <= UINT32_MAX && storedSize >= 0 && storedSize <= UINT32_MAX;
    if (found)
        signature = {file->GetFilePosition(), uint32_t(size), uint32_t(storedSize)};
    IOUnit::Release(unit);
    level = AuthenticationWeakMismatch;
    return found;
}

// The weak check of an archive that has a unit and no pending changes; the level.
int32_t CheckArchiveWeak(Archive* archive)
{
    WeakSignatureFile signature;
    int32_t level = AuthenticationWeakMismatch;
    if (!FindWeakSignature(archive, signature, level))
        return level;
    UnitSignatureSource source(archive->unit);
    return CheckWeakSignature(source, archive->headerOffset, archive->archiveEnd, signature, ActiveSignatureKeys());
}

// Where a check's read takes the host file's digest: null when none is asked for or the file's size
// cannot be told (the digest is then not taken).
const HostFileDigest* HostOf(Archive* archive, KFileHostDigest* digest, HostFileDigest& host)
{
    if (digest == nullptr)
        return nullptr;
    int64_t size = 0;
    if (!archive->unit->GetSize(&size) || size < 0)
        return nullptr;
    host = {uint64_t(size), digest};
    return &host;
}

} // namespace

bool UnitSignatureSource::ReadAt(uint64_t offset, void* buffer, size_t size)
{
    if (offset > uint64_t(std::numeric_limits<int64_t>::max()) || size > UINT32_MAX)
        return false;
    return unit_->Read(buffer, int64_t(offset), uint32_t(size), nullptr);
}

} // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

bool KFileAuthenticateArchiveCrypto(KFileArchive handle, int32_t* level)
{
    // The archive operation accepts a weak failure at level 0 without the strong check, so nothing that
    // could not be verified answers 0 here: an unknown handle and an archive without a unit are unsigned.
    SetLevel(level, AuthenticationUnsigned);
    ScopedArchiveRef archive;
    if (!HoldSignedArchive(handle, archive) || archive->pendingWrite != nullptr)
        return false;
    const int32_t result = CheckArchiveWeak(archive.Get());
    SetLevel(level, result);
    if (result != AuthenticationSigned) {
        ReportError(KFILE_ERROR_NOT_AUTHENTICATED, "KFileAuthenticateArchiveCrypto");
        return false;
    }
    return true;
}

bool KFileAuthenticateArchiveEx(KFileArchive handle, int32_t* level, const uint8_t* modulus, uint32_t modulusLength,
                                const uint8_t* exponent, uint32_t exponentLength, const char* text,
                                KFileHostDigest* hostDigest)
{
    SetLevel(level, AuthenticationNotChecked);
    if (hostDigest != nullptr)
        hostDigest->taken = false;
    // The lock is held for the whole digest.
    ScopedArchiveRef archive(nullptr, true);
    if (!HoldSignedArchive(handle, archive) || archive->pendingWrite != nullptr)
        return false;
    UnitSignatureSource source(archive->unit);
    HostFileDigest host;
    const int32_t result =
        CheckStrongSignature(source, archive->headerOffset, archive->archiveEnd, modulus, modulusLength, exponent,
                             exponentLength, text, ActiveSignatureKeys(), HostOf(archive.Get(), hostDigest, host));
    SetLevel(level, result);
    if (result == AuthenticationUnsigned)
        ReportError(KFILE_ERROR_NOT_AUTHENTICATED, "KFileAuthenticateArchiveEx");
    return result == AuthenticationSigned;
}

bool KFileAuthenticateArchiveBoth(KFileArchive handle, int32_t* weakLevel, int32_t* level, const uint8_t* modulus,
                                  uint32_t modulusLength, const uint8_t* exponent, uint32_t exponentLength,
                                  const char* text, KFileHostDigest* hostDigest)
{
    SetLevel(weakLevel, AuthenticationUnsigned);
    SetLevel(level, AuthenticationNotChecked);
    if (hostDigest != nullptr)
        hostDigest->taken = false;
    WeakSignatureFile signature;
    int32_t weak = AuthenticationUnsigned;
    bool hasSignature = false;
    {
        ScopedArchiveRef archive;
        if (!HoldSignedArchive(handle, archive) || archive->pendingWrite != nullptr)
            return false;
        hasSignature = FindWeakSignature(archive.Get(), signature, weak);
    }
    // The lock is held for the whole digest; changes made meanwhile are not checked.
    ScopedArchiveRef archive(nullptr, true);
    if (!HoldSignedArchive(handle, archive) || archive->pendingWrite != nullptr) {
        SetLevel(weakLevel, AuthenticationUnsigned);
        return false;
    }
    UnitSignatureSource source(archive->unit);
    int32_t checked = AuthenticationUnsigned;
    HostFileDigest host;
    const int32_t result = CheckBothSignatures(source, archive->headerOffset, archive->archiveEnd,
                                               hasSignature ? &signature : nullptr, modulus, modulusLength, exponent,
                                               exponentLength, text, ActiveSignatureKeys(), &checked,
                                               HostOf(archive.Get(), hostDigest, host));
    if (hasSignature)
        weak = checked;
    SetLevel(weakLevel, weak);
    SetLevel(level, result);
    if (weak != AuthenticationSigned)
        ReportError(KFILE_ERROR_NOT_AUTHENTICATED, "KFileAuthenticateArchiveCrypto");
    if (result == AuthenticationUnsigned)
        ReportError(KFILE_ERROR_NOT_AUTHENTICATED, "KFileAuthenticateArchiveEx");
    return result == AuthenticationSigned;
}

bool KFileArchiveHasStrongSignature(KFileArchive handle)
{
    ScopedArchiveRef archive(nullptr, true);
    if (!HoldSignedArchive(handle, archive))
        return false;
    UnitSignatureSource source(archive->unit);
    return HasStrongSignatureBlock(source, archive->archiveEnd);
}

bool KFileAuthenticateArchive(KFileArchive handle, int32_t* level)
{
    return KFileAuthenticateArchiveEx(handle, level, nullptr, 0, nullptr, 0, "") ||
           KFileAuthenticateArchiveCrypto(handle, level);
}

} // namespace Tarnvale
