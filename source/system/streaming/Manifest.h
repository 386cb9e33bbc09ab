// The three text manifests of streaming: the file manifest (what may be streamed, with sizes, source
// names and flags), the source manifest (download prefixes) and the transport manifest (how the server
// stores a file). Each is read from a local file or over HTTP.
//
// Manifests are read during start-up, before other threads use files; afterwards the lookups may be
// made from any thread. A read adds to what earlier reads put there; nothing is removed before shutdown.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tarnvale {

// Flag bits of a file manifest entry.
enum FileManifestFlag : uint32_t {
    kManifestSequential = 1, // reads also fetch what lies between the stored data end and the read
    kManifestDirect = 2,     // the first read fetches every chunk; a complete copy may be read directly
    kManifestNotStored = 4,  // listed, but served without storage
};

// The key of every lookup: the absolute path, "\" separators, lower case, at most 260 characters.
constexpr uint32_t kManifestKeyCapacity = 261;

struct FileManifestEntry {
    std::string name;  // as written in the manifest
    std::string path;  // absolute, "\" separators
    std::string source;
    int64_t size = 0;  // 0 stands for a directory
    uint32_t flags = 0;
};

namespace ManifestText {

// One line item: the text before the first '=' (the tag; none for a line without '='), and the text
// after the last '=' (the value; the whole line without '=').
struct Item {
    const char* tag;
    const char* value;
};

// Walks the line items of a manifest text, which it changes in place (every '=' and line end becomes
// a NUL). Lines end at CR or LF; runs of line ends are one end. The text ends at `length` or a NUL;
// data[length] must be a NUL.
class Reader {
public:
    Reader(char* data, uint32_t length) : at_(data), end_(data + length) {}
    bool Next(Item* item);

private:
    char* at_;
    char* end_;
};

// True when the tag's first characters, as many as the key has, equal the key ignoring case.
bool TagMatches(const char* tag, const char* key);

// The fields of a ';'-separated value: a run of ';' is one separator. `separators` counts the runs.
struct Fields {
    std::vector<std::string> texts; // every field, the last one behind the last separator included
    uint32_t separators = 0;
    // Field `index` counts when a separator follows it.
    bool Taken(uint32_t index) const { return index < separators; }
};
Fields Split(const char* value);

} // namespace ManifestText

namespace FileManifest {

// Creates the file and source manifests and the empty transport manifest when they do not exist yet,
// then reads `pathOrUrl` ("http://" over HTTP, else a local file); null reads nothing.
bool Initialize(const char* pathOrUrl);
bool ReadDirectFile(const char* path);
bool ReadIndirectFile(const char* url);
// Parses manifest text read from a local file.
bool ReadDirectFileFromBuffer(const char* data, uint32_t length);

// The entry of a key (NormalizeName), or null.
const FileManifestEntry* FindEntry(const char* key);
// The key of a path: absolute through the top file stack, "\" separators, lower case; empty when no
// absolute path can be made. `key` holds kManifestKeyCapacity bytes.
bool NormalizeName(const char* path, char* key);
// The download URL of a streamed file: its source manifest entry, else a random source prefix
// followed by the entry's name as written. Empty for an unlisted key.
std::string GetURL(const char* key);
// The names of the entries above size 0 that lie directly in `directory`.
std::vector<std::string> ListDirectory(const char* directory);
uint32_t GetBackgroundPreloadSleep();
int32_t GetVersion();
// The source prefixes of the file manifest, in their current order.
std::vector<std::string> GetSources();
// Deletes the file and source manifests.
void Shutdown();

} // namespace FileManifest

namespace SourceManifest {

bool Initialize(const char* pathOrUrl);
bool ReadDirectfile(const char* path);
bool ReadIndirectFile(const char* url);
bool ReadDirectFileFromBuffer(const char* data, uint32_t length);

} // namespace SourceManifest

// How the server stores a file: check blocks of file data, each followed by its MD5 in hex, possibly
// split into piece files.
struct TransportRecord {
    std::string name;
    uint32_t checkBlockSize = 0;
    uint32_t pieceSize = 0; // 0: not split
    std::vector<std::string> furtherNames;
};

namespace Transport {

// Creates the transport manifest when needed and reads `pathOrUrl`; null or empty reads nothing.
bool Initialize(const char* pathOrUrl);
bool ReadDirectFile(const char* path);
bool ReadIndirectFile(const char* url);
bool ReadDirectFileFromBuffer(const char* data, uint32_t length);
// The record named by the URL's last two '/'-separated parts, else its last three; null when none.
const TransportRecord* FindRecord(const char* url);
// Deletes the records (the shutdown of the module "Tarnvale::File::Transport").
void Shutdown();

} // namespace Transport

} // namespace Tarnvale
