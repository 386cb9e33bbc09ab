// InstallerPaths.h - folder and path tests used when the install folder is checked, the disk-space
// check, and the registry readers that find earlier installs. Paths are UTF-8; '/' and '\' both
// separate.
#pragma once

#include "engine/base/Result.h"
#include "engine/text/StringUtilities.h" // GetFolderOfPath

#include <cstdint>
#include <string>
#include <string_view>

// Whether the path begins (ignoring case) with the folder followed by a '\'; with strict the path
// must also be longer. False for an empty folder.
bool IsPathInFolder(std::string_view path, std::string_view folder, bool strict);
// Whether the path is the Windows folder (written with its trailing '\') or lies below it.
bool IsInWindowsFolder(std::string_view path);
// The user's documents folder with a trailing '\'.
std::string GetDocumentsFolder();

// The longest prefix of the path that is an existing folder and ends at a separator or at the path's
// end; the path's root when there is none.
std::string FindExistingFolder(std::string_view path);

// ERROR Localize(format, name, free, needed) followed by the disk's name (where its file system
// begins: the mount point, or the volume) when the volume of the path has fewer free bytes than
// needed (sizes by FormatSize), else SUCCESS. The arguments come in this order whatever the format's
// wording.
Result& CheckDiskSpace(Result& result, std::string_view path, const char* name, const char* format, uint64_t needed);

// After a write to the path failed: when its disk ran out of space, a sentence naming the disk (as
// CheckDiskSpace does), its free space and the `needed` bytes the write asked for, the figure left out
// when it would read 0.0 MB (then a blank); otherwise empty.
std::string DiskFullReason(std::string_view path, uint64_t needed);
// After making the file at the path failed: when the host denied it and there is no such file, a
// sentence naming the file's folder as one that cannot be written (then a blank); otherwise empty.
std::string WriteDeniedReason(std::string_view path);
// A sentence saying that the path is a FIFO, a device or a socket (a `FileKind` of IsSpecialFileKind),
// not a file, so it is not opened; then a blank.
std::string NotAFileSentence(std::string_view path, int32_t kind);
// After opening the file at the path failed: NotAFileSentence when the open refused a FIFO, a device
// or a socket there; otherwise empty.
std::string NotAFileReason(std::string_view path);
// What follows a failure's first sentence: the reason given (one of the sentences above) where there
// is one, since the user can mend that cause; otherwise the localized sentence asking the user to
// contact technical support. Then a blank.
std::string ReasonOrSupport(const std::string& reason);
// A sentence saying that the folder cannot be written, then a blank.
std::string FolderCannotBeWritten(std::string_view folder);
// How many sentences DiskFullReason has given in this process, so that a caller can tell whether a
// full disk was already reported.
uint64_t DiskFullReports();

// Registry values that name places on disk, read under the maker's root (flags as LoadRegString).
// The value with '/' turned into '\' when it names an existing file or folder, else empty.
std::string ReadRegistryExistingPath(std::string_view key, std::string_view name, uint32_t flags);
// ReadRegistryExistingPath, with a trailing '\' when it names a folder.
std::string ReadRegistryFolder(std::string_view key, std::string_view name, uint32_t flags);
// A specification "key/value name" split at its first '/' (a value name holding '/' is cut there).
std::string ReadRegistryPath(std::string_view specification, uint32_t flags);
// The machine's value first, then the user's.
std::string ReadRegistryFolderMachineFirst(std::string_view key, std::string_view name);

// ERROR "{CannotInstallInSystemDirectory}" for a path inside the Windows folder, else SUCCESS.
Result& CheckNotSystemDirectory(Result& result, std::string_view path);
