// Archive records, the process-wide archive state, handle validation and reference counting.
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/Archive.h"

#include <cstdio>

#include "packages/iounit/IOChecksumUnit.h"
#include "packages/iounit/IOUnit.h"
#include "packages/ruzak/LastError.h"
#include "system/module/Using.h"
#include "system/string/String.h"
#include "system/time/System.h"

namespace Tarnvale::Ruzak {

namespace {

// Every record takes the value before the increment, so later archives sort first among equal
// priorities. Not reset by a shutdown: sequences stay unique for the whole process.
AtomicCounter g_openSequence {INT32_MIN};

OnceFlag g_globalsBuilt;
ArchiveGlobals* g_globals = nullptr;

void BuildGlobals(void*)
{
    g_globals = new ArchiveGlobals();
}

}  // namespace

Archive::Archive()
{
    MutexInit(&lock);
}

Archive::~Archive()
{
    ArchiveHooks::FreeRepairContext(repairContext);
    KFileReleaseIOUnit(unit);
    MutexDestroy(&lock);
}

Archive* Archive::Create(int32_t priority, uint32_t openFlags, const char* name)
{
    Archive* archive = new Archive();
    archive->priority = priority;
    archive->openSequence = int32_t(uint32_t(AtomicIncrement(&g_openSequence)) - 1);
    archive->openFlags = openFlags;
    String::Copy(archive->name, name, kArchiveNameCapacity);
    archive->handleCount.store(1);
    archive->referenceCount.store(1);
    return archive;
}

ArchiveGlobals::ArchiveGlobals() : jobQueue(System::GetProcessorCount())
{
    MutexInit(&listLock);
    // Relative archive names resolve against the program's folder until a caller sets a base path.
    if (!System::GetBaseDirectory(basePath, sizeof basePath))
        basePath[0] = '\0';
    MutexInit(&basePathLock);
    MutexInit(&checkedUnitsLock);
    MutexInit(&checkedOpenLock);
    // The checksum units of new files hash on one of the pool's workers while the caller writes.
    IOChecksumUnit::SetWorkerPool(&workerPool);
}

ArchiveGlobals::~ArchiveGlobals()
{
    IOChecksumUnit::SetWorkerPool(nullptr);
    for (auto& [path, unit] : checkedUnits)
        IOUnit::Release(unit);
    MutexDestroy(&checkedOpenLock);
    MutexDestroy(&checkedUnitsLock);
    MutexDestroy(&basePathLock);
    MutexDestroy(&listLock);
}

ArchiveGlobals* GetArchiveGlobals()
{
    CallOnce(&g_globalsBuilt, BuildGlobals, nullptr);
    return g_globals;
}

ArchiveGlobals* BuiltArchiveGlobals()
{
    return g_globalsBuilt.done.load() ? g_globals : nullptr;
}

void RuzakShutdown()
{
    if (!g_globalsBuilt.done.load())
        return;
    delete g_globals;
    g_globals = nullptr;
    g_globalsBuilt.counter.store(0);
    g_globalsBuilt.done.store(0);
}

void InsertOpenArchive(Archive* archive)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->listLock);
    globals->openArchives.insert(archive);
    globals->openHandles.insert(archive);
}

namespace {

// The record of `handle` when it is in the open-archive set; the caller holds the list lock.
// Membership is tested by address, so nothing is read through a handle that is not open.
Archive* FindOpenArchive(ArchiveGlobals* globals, KFileArchive handle)
{
    if (globals->openHandles.count(handle) == 0) {
        ReportError(KFILE_ERROR_INVALID_HANDLE, "GetArchivePtr");
        return nullptr;
    }
    return reinterpret_cast<Archive*>(handle);
}

// Runs the pending write once, takes the record out of the set and destroys it; the caller holds
// the list lock and the record's last reference.
bool DestroyArchive(ArchiveGlobals* globals, Archive* archive)
{
    bool result = true;
    archive->referenceCount.store(1);  // the pending write validates and references the record as usual
    if (Archive::PendingWrite write = archive->pendingWrite) {
        archive->pendingWrite = nullptr;
        result = write(archive);
    }
    globals->openArchives.erase(archive);
    globals->openHandles.erase(archive);
    delete archive;
    return result;
}

}  // namespace

Archive* GetArchivePtr(KFileArchive handle, bool addReference)
{
    if (handle == nullptr)
        return nullptr;
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->listLock);
    Archive* archive = FindOpenArchive(globals, handle);
    if (archive != nullptr && addReference)
        AtomicIncrement(&archive->referenceCount);
    return archive;
}

bool ReleaseArchivePtr(Archive* archive)
{
    // Any reference but the last one is dropped without the lock. The last one is dropped under the
    // list lock, where every new reference of another thread is taken too: so exactly one thread sees
    // the count reach 0, and no other can reach the record once it has.
    int32_t count = archive->referenceCount.load();
    while (count > 1) {
        if (archive->referenceCount.compare_exchange_weak(count, count - 1))
            return true;
    }
    ArchiveGlobals* globals = GetArchiveGlobals();
    MutexGuard guard(&globals->listLock);
    if (AtomicDecrement(&archive->referenceCount) != 0) {
        ArchiveHooks::Message("Potential race condition in client code for archive \"%s\"!\n", archive->name);
        return true;
    }
    return DestroyArchive(globals, archive);
}

ScopedArchiveRef::ScopedArchiveRef(KFileArchive handle, bool lock) : lock_(lock)
{
    Take(handle);
}

ScopedArchiveRef::~ScopedArchiveRef()
{
    Reset();
}

bool ScopedArchiveRef::Take(KFileArchive handle)
{
    archive_ = GetArchivePtr(handle, true);
    if (archive_ != nullptr && lock_)
        MutexEnter(&archive_->lock);
    return archive_ != nullptr;
}

bool ScopedArchiveRef::MoveTo(KFileArchive handle)
{
    Reset();
    return Take(handle);
}

bool ScopedArchiveRef::Reset()
{
    Archive* archive = archive_;
    if (archive == nullptr)
        return true;
    archive_ = nullptr;
    if (lock_)
        MutexLeave(&archive->lock);
    return ReleaseArchivePtr(archive);
}

}  // namespace Tarnvale::Ruzak

namespace Tarnvale {

using namespace Ruzak;

bool KFileCloseArchive(KFileArchive handle)
{
    ArchiveGlobals* globals = GetArchiveGlobals();
    Archive* archive;
    {
        // Validation and the handle count change happen together under the list lock, so that of two
        // threads closing one handle only one goes on to release the handle's reference.
        MutexGuard guard(&globals->listLock);
        if (handle == nullptr)
            return false;
        archive = FindOpenArchive(globals, handle);
        if (archive == nullptr)
            return false;
        int32_t handles = archive->handleCount.load();
        do {
            if (handles <= 0) {
                ReportError(KFILE_ERROR_INVALID_HANDLE, "KFileCloseArchive");
                return false;
            }
        } while (!archive->handleCount.compare_exchange_weak(handles, handles - 1));
    }
    bool result = true;
    if (archive->parent != nullptr) {
        Archive* parent = GetArchivePtr(ToHandle(archive->parent), false);
        result = parent != nullptr && ReleaseArchivePtr(parent);
    }
    return ReleaseArchivePtr(archive) && result;
}

}  // namespace Tarnvale

namespace Tarnvale::Ruzak {
namespace {

// The archive library's module: shut down (destroying the process-wide state) after its last user,
// before the allocator, the file interface and thread-local storage that it uses.
struct Registration {
    Registration()
    {
        Using::BeginUse(kModuleName);
        Using::SetShutdownCallback(kModuleName, RuzakShutdown);
        Using::AddDependency(kModuleName, "Tarnvale::Memory");
        Using::AddDependency(kModuleName, "Tarnvale::File");
        Using::AddDependency(kModuleName, "Tarnvale::ThreadLocalStorage");
        Using::AddDependency("Tarnvale::ThreadLocalStorage", "Tarnvale::Memory");
    }
    ~Registration() { Using::EndUse(kModuleName); }
} registration;

}  // namespace
}  // namespace Tarnvale::Ruzak
