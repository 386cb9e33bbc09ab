// Internal helpers of opening archives that the lookups and enumerators share.
#pragma once
#include <cstdint>
#include <string>

namespace Tarnvale::Ruzak {

// The base path joined with `name`, made absolute, into `path` (260 bytes). Under the base-path lock.
void MakeBasePath(const char* name, char* path);
// The same with the bare file name of `name` (what follows its last separator).
void MakeBaseFileName(const char* name, char* path);

// `prefix` joined with `subPath` (null counts as empty), cut to `capacity` - 1 characters.
std::string JoinArchivePath(const std::string& prefix, const char* subPath, uint32_t capacity);

} // namespace Tarnvale::Ruzak
