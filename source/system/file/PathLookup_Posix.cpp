// Case-insensitive path resolution with a per-folder cache of case-folded names.
//
// The exact spelling costs one lstat of the whole path. Only a component that is missing with its exact
// spelling reads its folder, once: the folder's folded names are kept, and brought up to date with
// each change this process makes to the folder (Invalidate), until, before a name is declared missing,
// the folder's inode or modification time shows that someone else changed it. Keeping the listing
// current matters when many names of one folder are made or moved in a row (an install's commit): a
// new listing per change would cost the folder's size each time.
#include "system/file/PathLookup.h"

#include "system/file/DriveMap.h"

#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace Tarnvale::PathLookup {

namespace {

constexpr size_t kMaxFolders = 512;

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::unordered_map<std::string, std::set<std::string>> byFolded; // folded name -> real names, lowest first
};

struct Cache {
    std::mutex lock;
    std::unordered_map<std::string, Listing> folders;
    // Counts this process's changes. A listing read while another thread changed some folder is not
    // kept: its stamp can match the folder's although it lacks the change, since the modification time
    // may not move between two changes made in quick succession.
    uint64_t changes = 0;
};



// Never destroyed: files may still be used while static objects are torn down at exit.
Cache& GetCache()
{
    static Cache& cache = *new Cache;
    return cache;
}

uint64_t ChangeCount()
{
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.changes;
}

std::string Fold(const char* name, size_t length)
{
    std::string folded(name, length);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool SameStamp(const Listing& listing, const struct stat& st)
{
    return listing.device == st.st_dev && listing.inode == st.st_ino &&
           listing.modified.tv_sec == st.st_mtim.tv_sec && listing.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool ReadListing(const std::string& folder, const struct stat& st, Listing* listing)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    listing->device = st.st_dev;
    listing->inode = st.st_ino;
    listing->modified = st.st_mtim;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string folded = Fold(name.c_str(), name.size());
        listing->byFolded[folded].insert(std::move(name));
    }
    closedir(dir);
    return true;
}

// A cached answer: true when `folder` has a listing that names `folded`. A listing is trusted when it
// has the name (a real name that has gone since shows as missing at the next step); an answer of "no
// such name" is only taken from a listing that is still current.
bool FindCached(const std::string& folder, const std::string& folded, const struct stat* current, std::string* real)
{
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.folders.find(folder);
    if (found == cache.folders.end() || (current != nullptr && !SameStamp(found->second, *current)))
        return false;
    auto match = found->second.byFolded.find(folded);
    if (match != found->second.byFolded.end())
        *real = *match->second.begin();
    return true;
}

// The real name in `folder` that equals `name` ignoring case, or false. With `trusted`, a cached name is
// taken without checking that the listing is still current. `known` is the folder's stamp when the
// caller has just taken it.
bool FindFolded(const std::string& folder, const char* name, size_t length, bool trusted, std::string* real,
                const struct stat* known)
{
    std::string folded = Fold(name, length);
    real->clear();
    if (trusted && FindCached(folder, folded, nullptr, real) && !real->empty())
        return true;
    struct stat st;
    if (known != nullptr)
        st = *known;
    else if (stat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return false;
    if (FindCached(folder, folded, &st, real))
        return !real->empty();
    const uint64_t changesBefore = ChangeCount();
    Listing listing;
    if (!ReadListing(folder, st, &listing))
        return false;
    auto match = listing.byFolded.find(folded);
    bool matched = match != listing.byFolded.end();
    if (matched)
        *real = *match->second.begin();
    // Kept only when the folder did not change while it was read: a kept listing is exact for its
    // stamp, which is what lets Invalidate bring it forward.
    struct stat after;
    if (stat(folder.c_str(), &after) != 0 || !SameStamp(listing, after))
        return matched;
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.changes != changesBefore)
        return matched;
    if (cache.folders.size() >= kMaxFolders)
        cache.folders.clear();
    cache.folders[folder] = std::move(listing);
    return matched;
}

bool Exists(const std::string& path, struct stat* found = nullptr)
{
    struct stat st;
    return lstat(path.c_str(), found != nullptr ? found : &st) == 0;
}

// Where the walk of `fullPath` can start: past its longest run of leading folders that exists with the
// exact spelling, with `path` set to their host form. Most paths that are looked up and not found name
// a new entry of an existing folder: one lstat of that folder finds it, and `found` keeps its stamp
// when it is a folder itself (not a link), for the lookup in it that follows.
const char* SkipExistingFolders(const char* fullPath, const std::string& root, std::string* path,
                                struct stat* found, bool* foundFolder)
{
    *foundFolder = false;
    struct Folder {
        const char* rest;  // what follows the folder in fullPath
        size_t hostLength; // the length of its host form in `prefix`
    };
    std::vector<Folder> folders;
    std::string prefix = root;
    for (const char* p = fullPath + 3; *p != '\0';) {
        const char* end = p;
        while (*end != '\0' && *end != '\\' && *end != '/')
            ++end;
        if (*end == '\0')
            break; // the last name: the caller found it missing already
        if (end > p) {
            if (prefix != "/")
                prefix += '/';
            prefix.append(p, static_cast<size_t>(end - p));
            folders.push_back({end + 1, prefix.size()});
        }
        p = end + 1;
    }
    for (size_t i = folders.size(); i-- > 0;) {
        prefix.resize(folders[i].hostLength);
        if (Exists(prefix, found)) {
            *path = prefix;
            *foundFolder = S_ISDIR(found->st_mode);
            return folders[i].rest;
        }
    }
    *path = root;
    return fullPath + 3;
}

// Builds the host path component by component from the drive's root (or the deepest folder that exists
// as spelled); `trusted` lets cached names stand unchecked and tells whether one did. `host`, the path
// as spelled, is known to be missing.
std::string Walk(const char* fullPath, const char* host, const std::string& root, bool* trusted)
{
    bool trust = *trusted;
    *trusted = false;
    std::string path;
    bool missing = false;
    struct stat skipped;
    bool skippedFolder = false;
    for (const char* p = SkipExistingFolders(fullPath, root, &path, &skipped, &skippedFolder); *p != '\0';) {
        const char* end = p;
        while (*end != '\0' && *end != '\\' && *end != '/')
            ++end;
        size_t length = static_cast<size_t>(end - p);
        if (length > 0) {
            std::string folder = path;
            if (path != "/")
                path += '/';
            path.append(p, length);
            std::string real;
            if (!missing && (path == host || !Exists(path))) {
                if (FindFolded(folder, p, length, trust, &real, skippedFolder ? &skipped : nullptr)) {
                    path.replace(path.size() - length, length, real);
                    *trusted = trust;
                } else {
                    missing = true;
                }
            }
        }
        // Only the skipped folder's own stamp is known; the folders below it are looked at anew.
        skippedFolder = skippedFolder && length == 0;
        p = *end != '\0' ? end + 1 : end;
    }
    return path;
}

} // namespace

bool Resolve(const char* fullPath, char* host, size_t capacity)
{
    if (!DriveMap::ToHost(fullPath, host, capacity))
        return false;
    if (Exists(host))
        return true;
    char root[kHostPathCapacity];
    if (!DriveMap::GetRoot(fullPath[0], root, sizeof root))
        return false;
    bool trusted = true;
    std::string path = Walk(fullPath, host, root, &trusted);
    // A cached name that led nowhere may be stale: walk again with every listing checked.
    if (trusted && !Exists(path)) {
        trusted = false;
        path = Walk(fullPath, host, root, &trusted);
    }
    if (path.size() >= capacity)
        return false;
    std::memcpy(host, path.c_str(), path.size() + 1);
    return true;
}

namespace {

// The folder and the name of a host path, without trailing separators.
void SplitHostPath(const char* hostPath, std::string* path, std::string* folder, std::string* name)
{
    *path = hostPath;
    while (path->size() > 1 && path->back() == '/')
        path->pop_back();
    const size_t slash = path->rfind('/');
    *folder = slash == 0 ? "/" : path->substr(0, slash == std::string::npos ? 0 : slash);
    *name = path->substr(slash == std::string::npos ? 0 : slash + 1);
}

// Brings the folder's kept listing, if any, up to date with the name as it now is; `stamp` is the
// folder's stamp after the change when the caller has taken it. Under the cache's lock.
void UpdateListing(Cache& cache, const char* hostPath, Entry now, struct stat* stamp, bool* stamped)
{
    std::string path, folder, name;
    SplitHostPath(hostPath, &path, &folder, &name);
    ++cache.changes;
    cache.folders.erase(path);
    auto found = cache.folders.find(folder);
    if (found == cache.folders.end())
        return;
    // The name as it is now, and the folder's stamp after this change, so the listing stays current.
    if (!*stamped && stat(folder.c_str(), stamp) != 0)
        stamp->st_mode = 0;
    *stamped = true;
    if (!S_ISDIR(stamp->st_mode)) {
        cache.folders.erase(found);
        return;
    }
    Listing& listing = found->second;
    const std::string folded = Fold(name.c_str(), name.size());
    if (now == Entry::kPresent || (now == Entry::kUnknown && Exists(path))) {
        listing.byFolded[folded].insert(name);
    } else if (auto slot = listing.byFolded.find(folded); slot != listing.byFolded.end()) {
        slot->second.erase(name);
        if (slot->second.empty())
            listing.byFolded.erase(slot);
    }
    listing.device = stamp->st_dev;
    listing.inode = stamp->st_ino;
    listing.modified = stamp->st_mtim;
}

} // namespace

void Invalidate(const char* hostPath, Entry now)
{
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    struct stat stamp;
    bool stamped = false;
    UpdateListing(cache, hostPath, now, &stamp, &stamped);
}

void InvalidateMove(const char* from, const char* to, Entry toNow)
{
    std::string path, fromFolder, toFolder, name;
    SplitHostPath(from, &path, &fromFolder, &name);
    SplitHostPath(to, &path, &toFolder, &name);
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    struct stat stamp;
    bool stamped = false;
    UpdateListing(cache, from, Entry::kUnknown, &stamp, &stamped);
    // A move within one folder changed it once: its stamp is taken once.
    stamped = stamped && fromFolder == toFolder;
    UpdateListing(cache, to, toNow, &stamp, &stamped);
}

void Clear()
{
    Cache& cache = GetCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.folders.clear();
}

} // namespace Tarnvale::PathLookup
