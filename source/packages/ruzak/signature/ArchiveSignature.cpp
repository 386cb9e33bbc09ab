// The archive-level signature checks: resolve the handle and the "(signature)" file, then hand the
// archive's bytes to the weak and strong checks through its IO unit.
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveTables.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/LastError.h"
#include "packages/ruzak/RuzakUnit.h"
#include "packages/ruzak/signature/Signature.h"
#include "system/thread/Thread.h"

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

// Both signature checks of one archive: begun on the caller's thread (the archive held, the weak
// signature's file found), the digest then run there or on a thread of its own, the verdict given
// back to the caller's thread when the check ends.
struct KFileSignatureCheck {
    KFileSignatureCheck(const uint8_t* modulus, uint32_t modulusLength, const uint8_t* exponent,
                        uint32_t exponentLength, const char* text, bool hostDigest, bool weak = true)
        : modulus_(modulus, modulus + (modulus != nullptr ? modulusLength : 0))
        , exponent_(exponent, exponent + (exponent != nullptr ? exponentLength : 0))
        , text_(text != nullptr ? text : "")
        , hasText_(text != nullptr)
        , hostDigest_(hostDigest)
        , weak_(weak)
    {
    }
    ~KFileSignatureCheck() { Join(); }
    KFileSignatureCheck(const KFileSignatureCheck&) = delete;
    KFileSignatureCheck& operator=(const KFileSignatureCheck&) = delete;

    void Begin(KFileArchive handle, bool onThread)
    {
        {
            ScopedArchiveRef archive;
            if (!HoldSignedArchive(handle, archive) || archive->pendingWrite != nullptr)
                return Done();
            hasSignature_ = weak_ && FindWeakSignature(archive.Get(), signature_, weakLevel_);
        }
        ScopedArchiveRef locked(nullptr, true);
        if (!HoldSignedArchive(handle, locked) || locked->pendingWrite != nullptr) {
            weakLevel_ = AuthenticationUnsigned;
            return Done();
        }
        held_ = true;
        // An archive that may be written is digested under its lock, so that changes made meanwhile
        // are not checked; one opened for reading cannot change, and its opens and reads go on.
        if (!onThread || (locked->openFlags & kOpenArchiveWritable) != 0) {
            Digest(locked.Get());
            return Done();
        }
        locked.Reset();
        if (!HoldSignedArchive(handle, archive_) ||
            !Thread::Create(Run, this, &thread_, "signature check", 0, 0)) {
            thread_ = nullptr;
            archive_.Reset();
            ScopedArchiveRef again(nullptr, true);
            if (HoldSignedArchive(handle, again))
                Digest(again.Get());
            else
                held_ = false;
            Done();
        }
    }

    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    void Stop() { stop_.store(true, std::memory_order_relaxed); }

    bool End(int32_t* weakLevel, int32_t* level, KFileHostDigest* hostDigest)
    {
        Join();
        SetLevel(weakLevel, held_ ? weakLevel_ : AuthenticationUnsigned);
        SetLevel(level, result_);
        if (hostDigest != nullptr)
            *hostDigest = host_;
        if (!held_)
            return false;
        if (weak_ && weakLevel_ != AuthenticationSigned)
            ReportError(KFILE_ERROR_NOT_AUTHENTICATED, "KFileAuthenticateArchiveCrypto");
        if (result_ == AuthenticationUnsigned)
            ReportError(KFILE_ERROR_NOT_AUTHENTICATED, "KFileAuthenticateArchiveEx");
        return result_ == AuthenticationSigned;
    }

private:
    // A read that fails once the check is stopped, so that an abandoned check ends at its next window.
    class StoppableSource final : public SignatureSource {
    public:
        StoppableSource(IOUnit* unit, const std::atomic<bool>& stop) : unit_(unit), stop_(stop) {}
        bool ReadAt(uint64_t offset, void* buffer, size_t size) override
        {
            return !stop_.load(std::memory_order_relaxed) && unit_.ReadAt(offset, buffer, size);
        }

    private:
        UnitSignatureSource unit_;
        const std::atomic<bool>& stop_;
    };

    static int32_t Run(void* argument)
    {
        auto& check = *static_cast<KFileSignatureCheck*>(argument);
        check.Digest(check.archive_.Get());
        check.Done();
        return 0;
    }

    void Digest(Archive* archive)
    {
        StoppableSource source(archive->unit, stop_);
        HostFileDigest host;
        int32_t checked = AuthenticationUnsigned;
        result_ = CheckBothSignatures(source, archive->headerOffset, archive->archiveEnd,
                                      hasSignature_ ? &signature_ : nullptr, modulus_.data(), modulus_.size(),
                                      exponent_.data(), exponent_.size(), hasText_ ? text_.c_str() : nullptr,
                                      ActiveSignatureKeys(), &checked,
                                      HostOf(archive, hostDigest_ ? &host_ : nullptr, host));
        if (hasSignature_)
            weakLevel_ = checked;
    }

    void Done() { ended_.store(true, std::memory_order_release); }

    void Join()
    {
        if (thread_ != nullptr) {
            Thread::Join(thread_);
            Thread::Release(thread_);
            thread_ = nullptr;
        }
        archive_.Reset();
    }

    const std::vector<uint8_t> modulus_;
    const std::vector<uint8_t> exponent_;
    const std::string text_;
    const bool hasText_;
    const bool hostDigest_;
    const bool weak_; // the weak check too
    WeakSignatureFile signature_{};
    bool hasSignature_ = false;
    bool held_ = false; // the archive was open, without pending changes, when the digest began
    int32_t weakLevel_ = AuthenticationUnsigned;
    int32_t result_ = AuthenticationNotChecked;
    KFileHostDigest host_;
    ScopedArchiveRef archive_; // held, unlocked, while the digest runs on its thread
    Thread* thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
};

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
    KFileSignatureCheck check(modulus, modulusLength, exponent, exponentLength, text, hostDigest != nullptr);
    check.Begin(handle, false);
    return check.End(weakLevel, level, hostDigest);
}

namespace {

KFileSignatureCheck* BeginOnThread(KFileArchive handle, const uint8_t* modulus, uint32_t modulusLength,
                                   const uint8_t* exponent, uint32_t exponentLength, const char* text,
                                   bool hostDigest, bool weak)
{
    auto* check = new (std::nothrow)
        KFileSignatureCheck(modulus, modulusLength, exponent, exponentLength, text, hostDigest, weak);
    if (check != nullptr)
        check->Begin(handle, true);
    return check;
}

} // namespace

KFileSignatureCheck* KFileBeginAuthenticateArchiveBoth(KFileArchive handle, const uint8_t* modulus,
                                                       uint32_t modulusLength, const uint8_t* exponent,
                                                       uint32_t exponentLength, const char* text, bool hostDigest)
{
    return BeginOnThread(handle, modulus, modulusLength, exponent, exponentLength, text, hostDigest, true);
}

KFileSignatureCheck* KFileBeginAuthenticateArchiveEx(KFileArchive handle, const uint8_t* modulus,
                                                     uint32_t modulusLength, const uint8_t* exponent,
                                                     uint32_t exponentLength, const char* text, bool hostDigest)
{
    return BeginOnThread(handle, modulus, modulusLength, exponent, exponentLength, text, hostDigest, false);
}

bool KFileSignatureCheckEnded(const KFileSignatureCheck* check)
{
    return check == nullptr || check->Ended();
}

bool KFileEndAuthenticateArchive(KFileSignatureCheck* check, int32_t* weakLevel, int32_t* level,
                                 KFileHostDigest* hostDigest)
{
    if (check == nullptr) {
        SetLevel(weakLevel, AuthenticationUnsigned);
        SetLevel(level, AuthenticationNotChecked);
        if (hostDigest != nullptr)
            hostDigest->taken = false;
        return false;
    }
    const bool signedArchive = check->End(weakLevel, level, hostDigest);
    delete check;
    return signedArchive;
}

void KFileAbandonAuthenticateArchive(KFileSignatureCheck* check)
{
    if (check == nullptr)
        return;
    check->Stop();
    delete check;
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
