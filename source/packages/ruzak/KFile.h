// The archive library's public interface: archive handles, the process-wide last error and the
// calls that work on handles.
#pragma once
#include <cstdint>

namespace Tarnvale {

// An open archive as callers hold it. A handle is valid while its archive is open; the library
// checks every handle it is given against its set of open archives before it uses it.
struct KFileArchiveHandle;
using KFileArchive = KFileArchiveHandle*;

// Values of the library's last error.
enum KFileError : uint32_t {
    KFILE_ERROR_FILE_NOT_FOUND = 2,
    KFILE_ERROR_INVALID_HANDLE = 6,
    KFILE_ERROR_END_OF_FILE = 38,
    KFILE_ERROR_INVALID_PARAMETER = 87,
    KFILE_ERROR_OPERATION_FAILED = 104,
    KFILE_ERROR_NOT_ARCHIVE = 108,
    KFILE_ERROR_BAD_PATHNAME = 161,
    KFILE_ERROR_FILE_INVALID = 1006,
    KFILE_ERROR_NOT_AUTHENTICATED = 1244,
    KFILE_ERROR_BAD_COPY_RANGE = 2000,
    KFILE_ERROR_CANNOT_CREATE_COPY_FILE = 2001,
    KFILE_ERROR_COPY_READ_FAILED = 2002,
    KFILE_ERROR_COPY_WRITE_FAILED = 2003,
    KFILE_ERROR_COPY_CLOSE_FAILED = 2004,
};

// The code of the library's latest failure on any thread. It is one value for the whole process and
// is never cleared by a success, so read it right after the failing call.
uint32_t KFileGetLastError();
void KFileSetLastError(uint32_t value);

// Closes a handle: the archive stays alive while file units, enumerators or views still hold it, and
// its pending changes are written when the last of them lets go. False for a handle that is not open
// (last error 6) and when writing the pending changes failed.
bool KFileCloseArchive(KFileArchive handle);

}  // namespace Tarnvale
