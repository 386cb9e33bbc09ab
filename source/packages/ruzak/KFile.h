// The archive library's public interface: archive handles, the process-wide last error and the
// calls that work on handles.
#pragma once
#include <cstdint>

namespace Tarnvale {

class IOUnit;

// An open archive as callers hold it. A handle is valid while its archive is open; the library
// checks every handle it is given against its set of open archives before it uses it.
struct KFileArchiveHandle;
using KFileArchive = KFileArchiveHandle*;

// Values of the library's last error.
enum KFileError : uint32_t {
    KFILE_ERROR_FILE_NOT_FOUND = 2,
    KFILE_ERROR_INVALID_HANDLE = 6,
    KFILE_ERROR_SHARING_VIOLATION = 32, // the file is held by another open that does not share it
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

// Flags of KFileOpenArchive.
enum KFileOpenArchiveFlag : uint32_t {
  kOpenArchiveAtZeroOnly = 0x8,  // accept an archive header only at position 0 of the file
  kOpenArchiveWritable = 0x10,   // open the file for reading and writing
  // Read a file (not with kOpenArchiveWritable) through a window check unit (IOWindowCheckUnit), made
  // by the first open that finds an archive in it and shared by every later open of the same path with
  // this flag while an archive or another holder of the unit (KFileGetArchiveIOUnit) keeps it: whatever
  // another process writes to the file meanwhile, each open reads the bytes the first read of each part
  // saw, or fails (an open that fails so sets KFILE_ERROR_FILE_INVALID).
  kOpenArchiveCheckedReads = 0x20,
};

// Flags of KFileOpenFileEx, KFileLocateFile and the lookups.
enum KFileOpenFileFlag : uint32_t {
  kOpenFileLooseName = 0x1,      // a loose disk file at the name (absolute, or under the base path) first
  kOpenFileLooseBareName = 0x2,  // a loose disk file with the bare file name under the base path first
  kOpenFileWritable = 0x4,       // open a disk file for reading and writing
  kOpenFileNoArchives = 0x8,     // do not search archives
  kOpenFileAllArchives = 0x10,   // also search archives whose handles are all closed
};

// Results of KFileOpenFileEx.
enum KFileOpenFileResult : int32_t {
  kOpenFileFailed = 0,
  kOpenFileInArchive = 1,
  kOpenFileOnDisk = 2,
};

// Results of KFileLocateFile.
enum KFileLocateResult : int32_t {
  kLocateNotFound = 0,      // also: hidden by a delete marker
  kLocateInArchive = 1,
  kLocateDirectory = 2,     // a disk file through a directory archive
  kLocateLooseFile = 3,
};

// Sets the folder against which relative names are resolved; an empty path takes the program's
// folder. It always ends in a separator: the path's first one, or '\'. False (last error 161) for a
// path of 259 characters or more.
bool KFileSetBasePath(const char* path);

// Opens the archive in the file at `path` (searched at every multiple of 512 and behind user data),
// or the folder at `path` as a directory archive whose files are the folder's disk files. A relative
// path that names nothing is tried under the base path. Archives are searched by priority, highest
// first, then the most recently opened first.
bool KFileOpenArchive(const char* path, int32_t priority, uint32_t flags, KFileArchive* out);
// Opens an archive held in `unit`; the archive takes its own reference to the unit.
bool KFileOpenArchiveOnUnit(IOUnit* unit, const char* name, int32_t priority, uint32_t flags, KFileArchive* out);
// A view: every name looked up in it is looked up as `subPath`\name in the viewed archive, which the
// view keeps open; views of views view the first archive.
bool KFileOpenArchiveView(KFileArchive archive, const char* subPath, int32_t priority, KFileArchive* out);

// Accessors; each fails for a handle that is not open (last error 6).
bool KFileGetArchiveName(KFileArchive archive, char* buffer, uint32_t length);
bool KFileGetArchivePriority(KFileArchive archive, int32_t* priority);
void* KFileGetArchiveUserData(KFileArchive archive);
bool KFileSetArchiveUserData(KFileArchive archive, void* userData);
// The archive's unit, no reference taken for the caller; null for a directory archive.
bool KFileGetArchiveIOUnit(KFileArchive archive, IOUnit** unit);
// Always true; *hasUnit is false for a handle that is not open and for a directory archive.
bool KFileArchiveHasIOUnit(KFileArchive archive, bool* hasUnit);
bool KFileFlushArchive(KFileArchive archive);
// What loading the archive's tables found wrong with them (Ruzak::ArchiveDamage bits, 0 when they are
// intact), the tables loaded first when they are not yet; a view answers for the archive it views.
bool KFileGetArchiveDamage(KFileArchive archive, uint32_t* damage);
bool KFileGetChecksumFlags(KFileArchive archive, uint32_t* flags);
bool KFileSetChecksumFlags(KFileArchive archive, uint32_t flags);
// The compression types tried for new files: type in the low byte, option in the high byte.
bool KFileSetCompressionTypes(KFileArchive archive, uint32_t count, const uint16_t* values);
// The first open archive (for null) or the one after `archive`, in search order; null at the end.
KFileArchive KFileGetNextArchive(KFileArchive archive);

// Where `name` would be opened from (KFileLocateResult); `found` receives the archive searched or
// where it was found.
int32_t KFileLocateFile(KFileArchive archive, const char* name, uint32_t flags, KFileArchive* found);
// Opens `name` in `archive`, or with a null archive in every open archive by priority, where a delete
// marker ends the search as not found. *unit receives a read unit (KFileOpenFileResult).
int32_t KFileOpenFileEx(KFileArchive archive, const char* name, uint32_t flags, IOUnit** unit);

// Reads `count` bytes at the file unit's own position and advances it by the bytes read. A short
// read succeeds with last error 38.
bool KFileReadFile(void* buffer, IOUnit* unit, uint32_t count);
// Writes `count` bytes at the unit's position and advances it; a failure changes nothing.
bool KFileWriteFile(IOUnit* unit, const void* buffer, uint32_t count);
// The file's size, its stored size (0xFFFFFFFF when unknown) and its stored data's archive offset.
uint32_t KFileGetFileSize(IOUnit* unit);
uint32_t KFileGetCompressedSize(IOUnit* unit);
uint64_t KFileGetFileOffset(IOUnit* unit);
bool KFileGetFileArchive(IOUnit* unit, KFileArchive* archive);
// Reads the whole file into a block from the core allocator; free it with KFileUnloadFile.
bool KFileLoadFile(const char* name, KFileArchive archive, void** buffer, uint32_t* size);
bool KFileUnloadFile(void* buffer);

// The signature checks. Each writes its level through `level` when it is not null: 0 not checked,
// 1 unsigned (or not verifying, or pending changes for the weak check), 2 the weak signature does not
// verify, 3 a weak signature of a kind not verified here, 5 signed. A failed check of a signature sets
// last error 1244.
// The weak check: the "(signature)" file inside the archive. It never answers 0.
bool KFileAuthenticateArchiveCrypto(KFileArchive archive, int32_t* level);
// The SHA-1 of the whole file that holds an archive (from its first byte to its last, whatever lies
// before the archive's header or behind its end), taken by a strong check from the same read.
struct KFileHostDigest {
    bool taken = false; // every byte of the file was read into `sha1`
    uint8_t sha1[20] = {};
};
// The strong check: the block behind the archive's end, against the given key and text (none for a null
// text). With neither a modulus nor an exponent the built-in key is used. With `hostDigest` the check's
// read covers the whole host file and its digest is taken too.
bool KFileAuthenticateArchiveEx(KFileArchive archive, int32_t* level, const uint8_t* modulus, uint32_t modulusLength,
                                const uint8_t* exponent, uint32_t exponentLength, const char* text,
                                KFileHostDigest* hostDigest = nullptr);
// Both checks above from one read of the archive, the weak one's level through `weakLevel`, the strong
// one's through `level`: the levels, result and last error of the weak check followed by the strong.
bool KFileAuthenticateArchiveBoth(KFileArchive archive, int32_t* weakLevel, int32_t* level, const uint8_t* modulus,
                                  uint32_t modulusLength, const uint8_t* exponent, uint32_t exponentLength,
                                  const char* text, KFileHostDigest* hostDigest = nullptr);
// The checks of KFileAuthenticateArchiveBoth on a thread of their own, so that the archive's files are
// opened and read meanwhile: the archive's bytes are read without its lock (an archive opened with
// kOpenArchiveWritable is checked at once, under its lock, as before), through its unit, whose reads
// a checked open (kOpenArchiveCheckedReads) holds to what the check read. The check keeps the archive
// alive until it is ended. Null when the check cannot be begun (no memory).
struct KFileSignatureCheck;
KFileSignatureCheck* KFileBeginAuthenticateArchiveBoth(KFileArchive archive, const uint8_t* modulus,
                                                       uint32_t modulusLength, const uint8_t* exponent,
                                                       uint32_t exponentLength, const char* text, bool hostDigest);
// The strong check of KFileAuthenticateArchiveEx begun in the same way (the weak one is not made, and
// ending it gives the weak level 1).
KFileSignatureCheck* KFileBeginAuthenticateArchiveEx(KFileArchive archive, const uint8_t* modulus,
                                                     uint32_t modulusLength, const uint8_t* exponent,
                                                     uint32_t exponentLength, const char* text, bool hostDigest);
// Whether the check has its verdict, so that ending it does not wait.
bool KFileSignatureCheckEnded(const KFileSignatureCheck* check);
// Waits for the verdict, frees the check and answers as KFileAuthenticateArchiveBoth (levels, result,
// last error, and the host digest when the check was begun with one).
bool KFileEndAuthenticateArchive(KFileSignatureCheck* check, int32_t* weakLevel, int32_t* level,
                                 KFileHostDigest* hostDigest);
// Stops the check's read, waits for its thread and frees it; no verdict is given.
void KFileAbandonAuthenticateArchive(KFileSignatureCheck* check);
// The strong check with the built-in key and an empty text; when that fails, the weak check, whose
// result and level then stand.
bool KFileAuthenticateArchive(KFileArchive archive, int32_t* level);
// Whether a strong signature block follows the archive's end (verified or not): what tells an archive
// that is not signed from one whose signature does not verify.
bool KFileArchiveHasStrongSignature(KFileArchive archive);
// Whether a file opened with kOpenArchiveCheckedReads was found changed since a part of it was first
// read; its path then in `path` (cut to `length`).
bool KFileFindChangedCheckedFile(char* path, uint32_t length);
// Drops one reference to a unit (one taken with IOUnit::AddRef on KFileGetArchiveIOUnit's, say); a
// checked file's unit that nothing else holds then leaves the list of checked files, which closes the
// file. Null is accepted.
void KFileReleaseIOUnit(IOUnit* unit);

// An enumerator over the files and folders below a folder of an archive.
struct KFileEnumeratorHandle;
using KFileEnumerator = KFileEnumeratorHandle*;

enum KFileEnumeratorFlag : uint32_t {
  kEnumerateRecursive = 0x1,
  kEnumerateFiles = 0x2,
  kEnumerateFolders = 0x4,
  kEnumerateDeleteMarkers = 0x8,
};

// Results of KFileGetEnumeratorName.
enum KFileEnumeratorResult : int32_t {
  kEnumerateEnd = 0,
  kEnumerateEndIncomplete = 1,  // the end; the list file did not name every file of the archive
  kEnumerateFile = 2,
  kEnumerateFolder = 3,
  kEnumerateDeleted = 4,        // a name hidden by a delete marker
  kEnumerateNameTooLong = 6,    // the name does not fit the buffer; the enumeration is over
};

// Opens an enumerator over `subPath` (null: the archive's root). At least one of the flags for files
// and folders must be given (else last error 87).
bool KFileOpenArchiveEnumerator(KFileArchive archive, const char* subPath, uint32_t flags, KFileEnumerator* out);
// The next entry's name, relative to the enumerated folder, and its KFileEnumeratorResult.
int32_t KFileGetEnumeratorName(KFileEnumerator enumerator, char* buffer, uint32_t length);
bool KFileCloseArchiveEnumerator(KFileEnumerator enumerator);

// Flags of KFileCreateFile and KFileCopyFile; other bits go into the new entry's flags as given.
enum KFileCreateFileFlag : uint32_t {
  kCreateFileReplace = 0x1,        // an existing file of the name is deleted first (else the call fails)
  kCreateFileOnDisk = 0x2,         // a disk file at the name (rooted, or under the base path) instead
  kCreateFileCompress = 0x200,     // compressed with the archive's compression list
  kCreateFileSingleUnit = 0x1000000,  // compressed as one piece rather than sector by sector
};

// Results of KFileDeleteFile.
enum KFileDeleteFileResult : int32_t {
  kDeleteFileFailed = 0,
  kDeleteFileInArchive = 1,
  kDeleteFileOnDisk = 2,
};

// Creates an archive in `unit` (the archive takes its own reference). With user data, a user-data
// header goes to position 0 and the archive header to the next multiple of 512 behind the data. The
// sector size must be 512 x 2^k (else last error 87). Nothing more is written until the last
// reference to the archive goes, which writes the whole archive.
bool KFileCreateArchive(IOUnit* unit, const char* name, int32_t priority, uint32_t userDataSize, KFileArchive* out,
                        uint32_t sectorSize);
// A new file `name` of exactly `size` bytes: *unit receives the unit into which the caller writes
// those bytes, in order, and then releases it; only then is the file part of the archive (a unit
// released earlier takes its file away again). Create one file of an archive at a time. Fails for a
// name with CR or LF and, without kCreateFileReplace, for a name that exists.
bool KFileCreateFile(KFileArchive archive, const char* name, uint32_t size, uint32_t flags, IOUnit** unit);
// Deletes `name` (KFileOpenFileFlag flags; without an archive only with kOpenFileNoArchives):
// KFileDeleteFileResult.
int32_t KFileDeleteFile(KFileArchive archive, const char* name, uint32_t flags);
// An empty entry that hides `name` in archives of lower priority.
bool KFileCreateDeleteMarker(KFileArchive archive, const char* name);
// Sets the file time (a Windows FILETIME) of a file of an archive.
bool KFileSetFileTime(IOUnit* unit, uint64_t fileTime);
// Puts the file open in `source` into `destination` as `name` (KFileCreateFileFlag flags). Between
// archives the stored bytes are copied as they are when the source is not enciphered; otherwise the
// plain bytes are written anew. A copy that fails deletes what it created.
bool KFileCopyFile(IOUnit* source, KFileArchive destination, const char* name, uint32_t flags);

// Closes a handle: the archive stays alive while file units, enumerators or views still hold it, and
// its pending changes are written when the last of them lets go. False for a handle that is not open
// (last error 6) and when writing the pending changes failed.
bool KFileCloseArchive(KFileArchive handle);

}  // namespace Tarnvale
