// The file, source and transport manifests: the shared line syntax, the three readers and the lookups.
//
// Manifests are not signed and may be read over HTTP, yet they decide which local paths are served by
// streaming and where folders are made. So an entry must name a place inside the manifest's folder (the
// working directory while it is read), and a manifest read over HTTP may lead only to other "http://"
// locations.
#include "system/streaming/Manifest.h"

#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/file/WindowsPath.h"
#include "system/memory/StackedAllocator.h"
#include "system/module/Using.h"
#include "system/streaming/Downloads.h"
#include "system/string/String.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace Tarnvale {

namespace ManifestText {

// Splits the text in place, so the buffer must be writable, and the item's pointers hold only
// while it lives. A line cut off by `end_` needs a zero byte there, which the parsers get from the
// terminator of their std::string copy.
bool Reader::Next(Item* item)
{
    if (at_ >= end_ || *at_ == '\0')
        return false;
    char* line = at_;
    char* stop = line;
    while (stop < end_ && *stop != '\0' && *stop != '\r' && *stop != '\n')
        ++stop;
    at_ = stop;
    // A run of line ends is consumed as one, so "\r\n" and blank lines between entries yield no
    // item. A blank line at the very start of the text yields one item with an empty value.
    while (at_ < end_ && (*at_ == '\r' || *at_ == '\n'))
        *at_++ = '\0';
    char* firstEquals = nullptr;
    char* lastEquals = nullptr;
    // Each '=' becomes a terminator, but the tag ends at the first and the value starts after the
    // last: "a=b=c" gives tag "a" and value "c". A value therefore cannot contain '='.
    for (char* c = line; c < stop; ++c) {
        if (*c == '=') {
            *c = '\0';
            if (firstEquals == nullptr)
                firstEquals = c;
            lastEquals = c;
        }
    }
    item->tag = firstEquals != nullptr ? line : nullptr;
    item->value = lastEquals != nullptr ? lastEquals + 1 : line;
    return true;
}

// A tag matches when it begins with the key, in any case, so "sourcemanifest" also matches
// "source". Callers must test the longer key first. A line without a tag matches nothing.
bool TagMatches(const char* tag, const char* key)
{
    uint32_t length = String::Length(key);
    return tag != nullptr && String::Length(tag) >= length && String::EqualsNI(tag, key, length);
}

// Splits at ';' and leaves `texts` with exactly `separators` + 1 items, so `texts[separators]` is
// valid and is the text after the last ';'.
Fields Split(const char* value)
{
    Fields fields;
    std::string current;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c != ';') {
            current += *c;
            continue;
        }
        fields.texts.push_back(current);
        current.clear();
        ++fields.separators;
        // A run of ';' counts as one separator: "a;;b" gives "a" and "b" with one separator. A
        // field in the middle cannot be left empty without shifting the later ones.
        while (c[1] == ';')
            ++c;
    }
    fields.texts.push_back(current);
    return fields;
}

} // namespace ManifestText

namespace {

using ManifestText::Fields;
using ManifestText::Item;
using ManifestText::TagMatches;

constexpr int kMaxChainDepth = 8;
// Exclusive bound: the largest size accepted is 4294967295, which still fits in 32 unsigned bits.
constexpr int64_t kMaxStreamedSize = int64_t{1} << 32;

struct SourceManifestEntry {
    std::string name;
    std::string url;
};

struct FileManifestState {
    int32_t version = 0;
    std::vector<std::string> sources;
    std::map<std::string, FileManifestEntry> entries;
    // The same default is repeated in GetBackgroundPreloadSleep for the time when no state exists;
    // change both together.
    uint32_t bgpreloadsleep = 100;
};

struct SourceManifestState {
    int32_t version = 0;
    std::vector<std::string> sources;
    std::map<std::string, SourceManifestEntry> entries;
};

struct TransportState {
    int32_t version = 0;
    std::map<std::string, TransportRecord> records;
};

// One lock for the three manifests: readers run at start-up, lookups later from any thread.
std::recursive_mutex& ManifestLock()
{
    // Recursive because a parser holds it while a "manifest", "sourcemanifest" or
    // "transportmanifest" line calls back into the readers, which take it again on the same
    // thread.
    static std::recursive_mutex lock;
    return lock;
}

// Empty until an Initialize or a buffer reader creates the state, and again after Shutdown.
// Lookups test for that; the parsers dereference it unchecked, so the state must exist before they
// run.
std::unique_ptr<FileManifestState>& Files()
{
    static std::unique_ptr<FileManifestState> state;
    return state;
}

std::unique_ptr<SourceManifestState>& Sources()
{
    static std::unique_ptr<SourceManifestState> state;
    return state;
}

std::unique_ptr<TransportState>& Transports()
{
    static std::unique_ptr<TransportState> state;
    return state;
}

// Counts the "manifest" lines being followed on this thread. Nested reads run on the caller's
// stack, so a chain that loops back to itself stops at the limit instead of recursing on.
thread_local int t_chainDepth = 0;

void Record(const char* message, int32_t code = 0)
{
    ErrorState::Get()->AddRecord(message, code, kErrorDomainStreaming);
}

void RecordFor(const char* format, const char* text)
{
    char message[String::kFormatBufferSize];
    String::FormatToBuffer(message, format, text);
    Record(message);
}

bool IsHttp(const char* text)
{
    return String::EqualsNI(text, "http://", 7);
}

// Reads an optional sign and the digits up to the first other character, so "12x" gives 12 and
// text without leading digits gives 0.
int64_t ParseDecimal(const char* text)
{
    const char* c = text;
    bool negative = *c == '-';
    if (*c == '-' || *c == '+')
        ++c;
    int64_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        // Tests before multiplying, since signed overflow is undefined. After 922337203685477580 a
        // digit 7 still fits and gives INT64_MAX; a digit 8 exceeds the bound, and the result
        // saturates.
        if (value > (INT64_MAX - (*c - '0')) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + (*c - '0');
    }
    return negative ? -value : value;
}

int32_t ParseInt32(const char* text)
{
    // Keeps the low 32 bits, so unsigned fields get their full range: "4294967295" becomes -1 here
    // and 4294967295 again when the caller casts it. "4294967296" becomes 0.
    return int32_t(uint32_t(uint64_t(ParseDecimal(text))));
}

// The absolute path of a manifest name, "\" separators; false when none can be made.
bool AbsoluteName(const char* name, std::string* path)
{
    char absolute[260];
    if (!MakeAbsolutePath(name, absolute, sizeof absolute))
        return false;
    for (char* c = absolute; *c != '\0'; ++c)
        if (*c == '/')
            *c = '\\';
    *path = absolute;
    return true;
}

// A name stays inside the folder it is read against: by its spelling (WindowsPath::StaysInside), and
// its full path below the working folder.
bool StaysInside(const char* name, const std::string& path)
{
    // The spelling is judged first, on the name as written; the comparison below then judges the
    // path that really results from it. An entry must pass both.
    if (!WindowsPath::StaysInside(name))
        return false;
    char folder[1024];
    if (!File::GetWorkingDirectory(folder, sizeof folder))
        return false;
    std::string base(folder);
    for (char& c : base)
        if (c == '/')
            c = '\\';
    // The closing separator keeps sibling folders out: with "C:\game\" as the base,
    // "C:\game2\a.dat" differs at the '2', while without it the prefix would match.
    if (base.empty() || base.back() != '\\')
        base += '\\';
    // Only the base was converted to "\" here, so `path` must already come from AbsoluteName.
    return path.size() >= base.size() && String::EqualsNI(path.c_str(), base.c_str(), uint32_t(base.size()));
}

// Where a manifest read over HTTP may lead: "http://" locations only.
bool AllowedLocation(const char* location, bool remote)
{
    // A null or empty location passes because it names nothing; a source manifest line without a
    // prefix relies on this.
    if (!remote || location == nullptr || location[0] == '\0' || IsHttp(location))
        return true;
    RecordFor("A manifest read over HTTP may name only http:// locations - %s", location);
    return false;
}

// Stores one "name;size;source;flags" line. A refused entry is recorded and skipped, and the
// result is true even then, so one bad line does not end the manifest.
bool ParseFileEntry(const char* value)
{
    Fields fields = ManifestText::Split(value);
    if (!fields.Taken(0) || fields.texts[0].empty())
        return true;
    FileManifestEntry entry;
    entry.name = fields.texts[0];
    // AbsoluteName must run first, as it fills the path that StaysInside checks. Both come before
    // the folder creation below, so that a refused name never touches the disk.
    if (!AbsoluteName(entry.name.c_str(), &entry.path) || !StaysInside(entry.name.c_str(), entry.path)) {
        RecordFor("FileManifest::ParseEntry - Entry outside the manifest folder refused - %s", entry.name.c_str());
        return true;
    }
    if (fields.Taken(1))
        entry.size = ParseDecimal(fields.texts[1].c_str());
    if (fields.Taken(2))
        entry.source = fields.texts[2];
    // The second condition accepts flags that end the line without a ';': "a.dat;10;src;2" has
    // three separators, and `texts[3]` is "2".
    if (fields.Taken(3) || fields.separators == 3)
        entry.flags = uint32_t(ParseInt32(fields.texts[3].c_str()));
    if (entry.size < 0 || entry.size >= kMaxStreamedSize) {
        RecordFor("FileManifest::ParseEntry - Entry size out of range refused - %s", entry.name.c_str());
        return true;
    }
    // Size 0 marks a folder, made right away if it does not exist. A size text without leading
    // digits also parses to 0 and lands here.
    if (entry.size == 0 && !File::IsDirectory(entry.path.c_str()))
        File::CreateDirectory(entry.path.c_str(), true);
    char key[kManifestKeyCapacity];
    if (!FileManifest::NormalizeName(entry.path.c_str(), key))
        return true;
    // The key is the lower-case absolute path, so two spellings of one file share an entry and the
    // later line replaces the earlier, across chained manifests too.
    Files()->entries[key] = std::move(entry);
    return true;
}

bool ParseFileManifest(const char* data, uint32_t length, bool remote);

bool ReadFileManifest(const char* pathOrUrl)
{
    return IsHttp(pathOrUrl) ? FileManifest::ReadIndirectFile(pathOrUrl) : FileManifest::ReadDirectFile(pathOrUrl);
}

bool ParseFileManifest(const char* data, uint32_t length, bool remote)
{
    // A private copy, because the reader writes terminators into the text; the caller's data stays
    // unchanged.
    std::string text(data, length);
    ManifestText::Reader reader(text.data(), uint32_t(text.size()));
    Item item;
    while (reader.Next(&item)) {
        if (TagMatches(item.tag, "version")) {
            Files()->version = ParseInt32(item.value);
        } else if (TagMatches(item.tag, "manifest")) {
            // A refused manifest location ends the reading with false, unlike a refused "source"
            // line, which is skipped. What earlier lines stored stays in place in either case.
            if (!AllowedLocation(item.value, remote))
                return false;
            // The first manifest runs at depth 0, so up to 8 more can follow it in a chain; the
            // next "manifest" line fails, and that false travels back through all callers.
            if (t_chainDepth >= kMaxChainDepth) {
                Record("FileManifest::ReadDirectFileFromBuffer - Too many chained manifests");
                return false;
            }
            ++t_chainDepth;
            bool read = ReadFileManifest(item.value);
            --t_chainDepth;
            // A "manifest" line hands over to the next manifest for good: lines after it are not
            // read, while entries and sources from the lines before it are kept and added to.
            return read;
        } else if (TagMatches(item.tag, "sourcemanifest")) {
            // Must be tested before "source", whose key is a prefix of this tag.
            if (!AllowedLocation(item.value, remote) || !SourceManifest::Initialize(item.value)) {
                Record("FileManifest::ReadDirectFileFromBuffer - SourceManifest::Initialize failed");
                return false;
            }
        } else if (TagMatches(item.tag, "transportmanifest")) {
            if (!AllowedLocation(item.value, remote) || !Transport::Initialize(item.value)) {
                Record("FileManifest::ReadDirectFileFromBuffer - Transport::Initialize failed");
                return false;
            }
        } else if (TagMatches(item.tag, "source")) {
            if (AllowedLocation(item.value, remote))
                Files()->sources.emplace_back(item.value);
        } else if (TagMatches(item.tag, "bgpreloadsleep")) {
            Files()->bgpreloadsleep = uint32_t(ParseInt32(item.value));
        } else {
            // Takes lines without a tag and lines whose tag matched nothing above; the tag itself
            // is ignored.
            ParseFileEntry(item.value);
        }
    }
    return true;
}

bool ParseSourceManifest(const char* data, uint32_t length, bool remote)
{
    std::string text(data, length);
    ManifestText::Reader reader(text.data(), uint32_t(text.size()));
    Item item;
    while (reader.Next(&item)) {
        if (TagMatches(item.tag, "version")) {
            Sources()->version = ParseInt32(item.value);
        } else if (TagMatches(item.tag, "source")) {
            if (AllowedLocation(item.value, remote))
                Sources()->sources.emplace_back(item.value);
        } else {
            Fields fields = ManifestText::Split(item.value);
            if (!fields.Taken(0) || fields.texts[0].empty())
                continue;
            SourceManifestEntry entry;
            entry.name = fields.texts[0];
            // The prefix may be the last field, without a ';' after it; a line with the name alone
            // gets an empty prefix.
            std::string prefix = fields.Taken(1) || fields.separators == 1 ? fields.texts[1] : std::string();
            if (!AllowedLocation(prefix.c_str(), remote))
                continue;
            // Joined without a separator, so the prefix must bring its own '/': "base/" and
            // "maps/a.dat" give "base/maps/a.dat".
            entry.url = prefix + entry.name;
            std::string path;
            char key[kManifestKeyCapacity];
            // Uses the same normalised key as the file manifest, which lets GetURL look up one key
            // in both maps.
            if (!AbsoluteName(entry.name.c_str(), &path) || !FileManifest::NormalizeName(path.c_str(), key))
                continue;
            Sources()->entries[key] = std::move(entry);
        }
    }
    return true;
}

// Reads "name;checkBlockSize;pieceSize", passes over field 3 and takes the names from field 4 on.
// The `remote` argument goes unused because these lines lead to no further location.
bool ParseTransportManifest(const char* data, uint32_t length, bool)
{
    std::string text(data, length);
    ManifestText::Reader reader(text.data(), uint32_t(text.size()));
    Item item;
    while (reader.Next(&item)) {
        if (TagMatches(item.tag, "version")) {
            Transports()->version = ParseInt32(item.value);
            continue;
        }
        Fields fields = ManifestText::Split(item.value);
        if (!fields.Taken(0) || fields.texts[0].empty())
            continue;
        TransportRecord record;
        record.name = fields.texts[0];
        if (fields.Taken(1))
            record.checkBlockSize = uint32_t(ParseInt32(fields.texts[1].c_str()));
        if (fields.Taken(2))
            record.pieceSize = uint32_t(ParseInt32(fields.texts[2].c_str()));
        // The second condition admits a last name without a closing ';': in "n;16;32;x;a;b" there
        // are five separators, so index 5, "b", is taken.
        for (uint32_t index = 4; index < fields.texts.size(); ++index)
            if (fields.Taken(index) || (index == fields.separators && fields.separators >= 4))
                record.furtherNames.push_back(fields.texts[index]);
        // The key is the name as spelled, with its case kept, unlike the lower-case keys of the
        // other two maps; FindRecord compares it with the end of a URL.
        std::string name = record.name;
        Transports()->records[name] = std::move(record);
    }
    return true;
}

// The manifest at `url`, fetched in up to 5 attempts; the messages name the manifest's reader.
bool FetchManifest(const char* url, const char* reader, const char* loadFailed, std::string* body)
{
    URL::DownloadStatus status;
    if (System_Streaming::FetchText(url, body, &status))
        return true;
    char message[String::kFormatBufferSize];
    // A failed fetch can still report success as its status. Then a single message without a code
    // is recorded; otherwise the status goes along with the message and with `loadFailed`, if
    // given.
    if (status != URL::DownloadStatus::kSuccess) {
        String::FormatToBuffer(message, "%s - DownloadURL failed - %s", reader, url);
        Record(message, int32_t(status));
        if (loadFailed != nullptr)
            Record(loadFailed, int32_t(status));
    } else {
        String::FormatToBuffer(message, loadFailed != nullptr ? "%s - DownloadURL failed"
                                                              : "%s - DownloadURL failed with no error",
                               reader);
        Record(message);
    }
    return false;
}

bool LoadWhole(const char* path, std::string* text)
{
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (!LoadFile(path, &block, &size))
        return false;
    text->assign(reinterpret_cast<const char*>(block), size);
    // LoadFile hands over a block that this function must release; the text has its own copy by
    // now.
    Memory::Free(block, 0, __FILE__, __LINE__, "Manifest");
    return true;
}

using Parser = bool (*)(const char* data, uint32_t length, bool remote);

// A manifest from a local file, parsed under the manifest lock; `parseFailed` (or nothing) is recorded
// when the text does not parse.
bool ReadLocal(const char* path, const char* loadFailed, const char* parseFailed, Parser parse)
{
    std::string text;
    // Loads before taking the lock, so lookups on other threads do not wait for the disk unless a
    // parser further up already holds it.
    if (!LoadWhole(path, &text)) {
        Record(loadFailed);
        return false;
    }
    std::lock_guard guard(ManifestLock());
    if (parse(text.data(), uint32_t(text.size()), false))
        return true;
    if (parseFailed != nullptr)
        Record(parseFailed);
    return false;
}

// A manifest read over HTTP: it may lead only to other HTTP locations.
bool ReadRemote(const char* url, const char* reader, const char* loadFailed, Parser parse)
{
    std::string body;
    if (!FetchManifest(url, reader, loadFailed, &body))
        return false;
    std::lock_guard guard(ManifestLock());
    // Passing true makes the parser hold this manifest to HTTP locations. Those come back through
    // this function, so the restriction carries on down the chain.
    return parse(body.data(), uint32_t(body.size()), true);
}

// Creates the state only if there is none, so a repeated Initialize adds to what was read before.
// Call it with the manifest lock held.
template <typename State>
void Ensure(std::unique_ptr<State>& state)
{
    if (!state)
        state = std::make_unique<State>();
}

// Registers the transport manifest with the module list once; its destructor ends the use when the
// program's statics are destroyed.
struct TransportModule {
    TransportModule()
    {
        Using::BeginUse("Tarnvale::File::Transport");
        Using::SetShutdownCallback("Tarnvale::File::Transport", Transport::Shutdown);
    }
    ~TransportModule() { Using::EndUse("Tarnvale::File::Transport"); }
};

} // namespace

// ---- file manifest ----

namespace FileManifest {

// Creates the file, source and transport states before reading, as the parsers need them. Only
// null means "no manifest" here; empty text is still tried as a local path, unlike in the source
// and transport versions.
bool Initialize(const char* pathOrUrl)
{
    {
        std::lock_guard guard(ManifestLock());
        Ensure(Files());
        Ensure(Sources());
    }
    if (!Transport::Initialize(nullptr)) {
        Record("FileManifest::Initialize - Transport");
        return false;
    }
    if (pathOrUrl == nullptr)
        return true;
    return ReadFileManifest(pathOrUrl);
}

bool ReadDirectFile(const char* path)
{
    return ReadLocal(path, "FileManifest::ReadDirectFile - LoadFile failed",
                     "FileManifest::ReadDirectFile - ReadDirectFileFromBuffer failed", ParseFileManifest);
}

bool ReadIndirectFile(const char* url)
{
    return ReadRemote(url, "FileManifest::ReadIndirectFile", nullptr, ParseFileManifest);
}

// Treats the data as a local manifest, so it may name local paths as well as URLs. It creates the
// states itself and can be called without Initialize.
bool ReadDirectFileFromBuffer(const char* data, uint32_t length)
{
    std::lock_guard guard(ManifestLock());
    Ensure(Files());
    Ensure(Sources());
    return ParseFileManifest(data, length, false);
}

// The pointer leads into the map and outlives the lock. Adding other entries does not move it, but
// a later line for the same file overwrites the entry in place, and Shutdown ends it.
const FileManifestEntry* FindEntry(const char* key)
{
    std::lock_guard guard(ManifestLock());
    if (!Files() || key == nullptr)
        return nullptr;
    auto found = Files()->entries.find(key);
    return found != Files()->entries.end() ? &found->second : nullptr;
}

// `key` must hold kManifestKeyCapacity bytes and must not be the buffer of `path`, since it is
// emptied before the path is read. After a failure it is an empty string.
bool NormalizeName(const char* path, char* key)
{
    key[0] = '\0';
    char absolute[kManifestKeyCapacity];
    if (path == nullptr || !MakeAbsolutePath(path, absolute, sizeof absolute))
        return false;
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // above 127 may have.
    for (char* c = absolute; *c != '\0'; ++c)
        *c = *c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(*c)));
    String::Copy(key, absolute, kManifestKeyCapacity);
    return true;
}

namespace {

// Shuffles in place: element i swaps with element rand() % (i + 1), for i = 1 .. n-1.
void Shuffle(std::vector<std::string>& list)
{
    // With three elements, index 1 swaps with 0 or 1 and index 2 with 0, 1 or 2; an empty or
    // single-element list stays as it is.
    for (size_t index = 1; index < list.size(); ++index)
        std::swap(list[index], list[size_t(std::rand()) % (index + 1)]);
}

} // namespace

// Prefers the file's own URL from the source manifest. Otherwise the file must be listed, and a
// randomly chosen source goes before its manifest name; sources of the source manifest win over
// those of the file manifest. Without any source the bare name is returned, and for an unknown key
// an empty string.
std::string GetURL(const char* key)
{
    std::lock_guard guard(ManifestLock());
    if (!Files() || key == nullptr)
        return std::string();
    if (Sources()) {
        auto found = Sources()->entries.find(key);
        if (found != Sources()->entries.end() && !found->second.url.empty())
            return found->second.url;
    }
    auto entry = Files()->entries.find(key);
    if (entry == Files()->entries.end())
        return std::string();
    std::string prefix;
    if (Sources() && !Sources()->sources.empty()) {
        // Reorders the stored list itself, which is why the lock is held, and draws anew on each
        // call, so repeated requests for one file can go to different sources.
        Shuffle(Sources()->sources);
        prefix = Sources()->sources.front();
    } else if (!Files()->sources.empty()) {
        Shuffle(Files()->sources);
        prefix = Files()->sources.front();
    }
    return prefix + entry->second.name;
}

// Returns the file names directly inside the folder, in the manifest's spelling. A path that
// cannot be resolved and a missing manifest both give an empty list, just like a folder without
// listed files.
std::vector<std::string> ListDirectory(const char* directory)
{
    std::vector<std::string> names;
    char absolute[260];
    if (directory == nullptr || !MakeAbsolutePath(directory, absolute, sizeof absolute))
        return names;
    std::string folder(absolute);
    for (char& c : folder)
        if (c == '/')
            c = '\\';
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    std::lock_guard guard(ManifestLock());
    if (!Files())
        return names;
    for (const auto& [key, entry] : Files()->entries) {
        // Equal lengths up to the last separator leave out subfolders: "C:\game\data\" has 13
        // characters, "C:\game\data\a.pak" has its last separator at 12 and passes,
        // "C:\game\data\maps\b.pak" has it at 17 and does not. Size 0 entries are folders and are
        // left out.
        size_t separator = entry.path.find_last_of('\\');
        if (entry.size <= 0 || separator == std::string::npos || separator + 1 != folder.size() ||
            !String::EqualsNI(entry.path.c_str(), folder.c_str(), uint32_t(folder.size())))
            continue;
        names.push_back(entry.path.substr(separator + 1));
    }
    return names;
}

uint32_t GetBackgroundPreloadSleep()
{
    std::lock_guard guard(ManifestLock());
    return Files() ? Files()->bgpreloadsleep : 100;
}

int32_t GetVersion()
{
    std::lock_guard guard(ManifestLock());
    return Files() ? Files()->version : 0;
}

std::vector<std::string> GetSources()
{
    std::lock_guard guard(ManifestLock());
    // Returns a copy, because GetURL may reorder the list as soon as the lock is released.
    return Files() ? Files()->sources : std::vector<std::string>();
}

// Drops the source manifest too, but not the transport records, which Transport::Shutdown
// releases. Pointers from FindEntry must no longer be used afterwards.
void Shutdown()
{
    std::lock_guard guard(ManifestLock());
    Files().reset();
    Sources().reset();
}

} // namespace FileManifest

// ---- source manifest ----

namespace SourceManifest {

bool Initialize(const char* pathOrUrl)
{
    {
        std::lock_guard guard(ManifestLock());
        Ensure(Sources());
    }
    if (pathOrUrl == nullptr || pathOrUrl[0] == '\0')
        return true;
    return IsHttp(pathOrUrl) ? ReadIndirectFile(pathOrUrl) : ReadDirectfile(pathOrUrl);
}

bool ReadDirectfile(const char* path)
{
    return ReadLocal(path, "SourceManifest::ReadDirectfile - failed to load file", nullptr, ParseSourceManifest);
}

bool ReadIndirectFile(const char* url)
{
    return ReadRemote(url, "SourceManifest::ReadIndirectFile", "Failed to load source manifest.", ParseSourceManifest);
}

bool ReadDirectFileFromBuffer(const char* data, uint32_t length)
{
    std::lock_guard guard(ManifestLock());
    Ensure(Sources());
    return ParseSourceManifest(data, length, false);
}

} // namespace SourceManifest

// ---- transport manifest ----

namespace Transport {

bool Initialize(const char* pathOrUrl)
{
    // Constructed on the first call only. An Initialize after Shutdown makes a new state but does
    // not register the callback again.
    static TransportModule module;
    {
        std::lock_guard guard(ManifestLock());
        Ensure(Transports());
    }
    if (pathOrUrl == nullptr || pathOrUrl[0] == '\0')
        return true;
    return IsHttp(pathOrUrl) ? ReadIndirectFile(pathOrUrl) : ReadDirectFile(pathOrUrl);
}

bool ReadDirectFile(const char* path)
{
    return ReadLocal(path, "Transport::ReadDirectFile - failed to load file", nullptr, ParseTransportManifest);
}

bool ReadIndirectFile(const char* url)
{
    return ReadRemote(url, "Transport::ReadIndirectFile", "Failed to load transport manifest.",
                      ParseTransportManifest);
}

bool ReadDirectFileFromBuffer(const char* data, uint32_t length)
{
    std::lock_guard guard(ManifestLock());
    Ensure(Transports());
    return ParseTransportManifest(data, length, false);
}

// Looks up the last two parts of the URL, then the last three: "host/data/ab/cd.x" is tried as
// "ab/cd.x" and then as "data/ab/cd.x". The pointer stays valid until Shutdown; a later line with
// the same name overwrites the record behind it.
const TransportRecord* FindRecord(const char* url)
{
    if (url == nullptr)
        return nullptr;
    std::string text(url);
    std::lock_guard guard(ManifestLock());
    if (!Transports())
        return nullptr;
    // The name of the last `parts` '/'-separated parts, or none when the URL has too few separators.
    auto tail = [&text](int parts, std::string* name) {
        size_t at = text.size();
        for (int count = 0; count < parts; ++count) {
            // Without this test `at - 1` would wrap around to the largest value, and the search
            // would start again from the end of the text.
            if (at == 0)
                return false;
            at = text.find_last_of('/', at - 1);
            if (at == std::string::npos)
                return false;
        }
        *name = text.substr(at + 1);
        return true;
    };
    for (int parts = 2; parts <= 3; ++parts) {
        std::string name;
        // Too few separators for two parts means too few for three as well, so the search can end
        // here.
        if (!tail(parts, &name))
            return nullptr;
        auto found = Transports()->records.find(name);
        if (found != Transports()->records.end())
            return &found->second;
    }
    return nullptr;
}

void Shutdown()
{
    std::lock_guard guard(ManifestLock());
    Transports().reset();
}

} // namespace Transport

} // namespace Tarnvale
