// The archive library's last error: one value for the whole process, written by every failure and by
// KFileSetLastError, never cleared by a success.
#include "packages/ruzak/LastError.h"

#include <atomic>

#include "packages/ruzak/KFile.h"
#include "system/error/ErrorState.h"
#include "system/string/String.h"

namespace Tarnvale {

namespace {
// Failures travel by two routes. ReportError stores the code in this one atomic, which any thread
// may overwrite, and then adds a readable line to the ErrorState records. Code that needs just the
// number, such as KFileReadFile on a short read, calls KFileSetLastError and leaves no record.
std::atomic<uint32_t> g_lastError {0};
}

uint32_t KFileGetLastError()
{
    // Relaxed order is enough for a lone number: the load is never torn, but it orders no other
    // memory, and another thread's failure may already have replaced the caller's code.
    return g_lastError.load(std::memory_order_relaxed);
}

void KFileSetLastError(uint32_t value)
{
    g_lastError.store(value, std::memory_order_relaxed);
}

namespace Ruzak {

const char* KFileErrorName(uint32_t code)
{
    switch (code) {
    case KFILE_ERROR_FILE_NOT_FOUND: return "KFILE_ERROR_FILE_NOT_FOUND";
    case KFILE_ERROR_INVALID_HANDLE: return "KFILE_ERROR_INVALID_HANDLE";
    case KFILE_ERROR_SHARING_VIOLATION: return "KFILE_ERROR_SHARING_VIOLATION";
    case KFILE_ERROR_END_OF_FILE: return "KFILE_ERROR_END_OF_FILE";
    case KFILE_ERROR_INVALID_PARAMETER: return "KFILE_ERROR_INVALID_PARAMETER";
    case KFILE_ERROR_OPERATION_FAILED: return "KFILE_ERROR_OPERATION_FAILED";
    case KFILE_ERROR_NOT_ARCHIVE: return "KFILE_ERROR_NOT_ARCHIVE";
    case KFILE_ERROR_BAD_PATHNAME: return "KFILE_ERROR_BAD_PATHNAME";
    case KFILE_ERROR_FILE_INVALID: return "KFILE_ERROR_FILE_INVALID";
    case KFILE_ERROR_NOT_AUTHENTICATED: return "KFILE_ERROR_NOT_AUTHENTICATED";
    case KFILE_ERROR_BAD_COPY_RANGE: return "KFILE_ERROR_BAD_COPY_RANGE";
    case KFILE_ERROR_CANNOT_CREATE_COPY_FILE: return "KFILE_ERROR_CANNOT_CREATE_COPY_FILE";
    case KFILE_ERROR_COPY_READ_FAILED: return "KFILE_ERROR_COPY_READ_FAILED";
    case KFILE_ERROR_COPY_WRITE_FAILED: return "KFILE_ERROR_COPY_WRITE_FAILED";
    case KFILE_ERROR_COPY_CLOSE_FAILED: return "KFILE_ERROR_COPY_CLOSE_FAILED";
    // Null marks an unlisted code; ReportError turns it into an empty string, because %s must not
    // be given a null pointer.
    default: return nullptr;
    }
}

void ReportError(uint32_t code, const char* function, const char* detail)
{
    KFileSetLastError(code);
    char message[String::kFormatBufferSize];
    const char* name = KFileErrorName(code);
    // Code 6 from "Open" with detail "a.x" gives "Open - KFILE_ERROR_INVALID_HANDLE - a.x".
    if (detail != nullptr) {
        String::FormatToBuffer(message, "%s - %s - %s", function, name ? name : "", detail);
    } else {
        String::FormatToBuffer(message, "%s - %s", function, name ? name : "");
    }
    ErrorState::Get()->AddRecord(message, int32_t(code), kErrorDomainArchive);
}

}  // namespace Ruzak
}  // namespace Tarnvale
