// The archive library's process-wide last error and the error records that go with it.
#pragma once
#include <cstdint>

namespace Tarnvale::Ruzak {

// The name of a last-error value ("KFILE_ERROR_INVALID_HANDLE"), or null for a value without one.
const char* KFileErrorName(uint32_t code);

// Sets the last error to `code` and adds "<function> - <error name>" (with " - <detail>" when a
// detail such as a path is given) to the calling thread's error records, code `code`, domain 4.
void ReportError(uint32_t code, const char* function, const char* detail = nullptr);

}  // namespace Tarnvale::Ruzak
