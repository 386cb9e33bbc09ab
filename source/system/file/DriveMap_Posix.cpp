// The drive table on POSIX hosts: drive letters to host folders and back.
#include "system/file/DriveMap.h"
#include "system/file/DriveMapPlatform.h"

#include "system/file/WindowsPath.h"
#include "system/string/String.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarnvale::DriveMap {

namespace {

// Translates between drive-letter paths and host paths through one process-wide table of 26 roots.
// The table is filled from the defaults and the environment on first use, and its lock guards each
// access. ToHost reaches it through GetRoot and RootOf, which also creates the default C: folder
// when it is first asked for; FromHost searches it for the deepest root containing a path, and
// FromCurrentFolder builds an absolute path for FromHost. SetRoot changes one entry, and Reset
// makes the next use load everything again.
struct Drive {
    std::string root;          // empty: unmapped
    bool createOnUse = false;  // the default per-user folder is made when first needed
};

struct Table {
    std::mutex lock;
    bool loaded = false;
    Drive drives[26];
};

// Never destroyed: files may still be used while static objects are torn down at exit.
Table& GetTable()
{
    static Table& table = *new Table;
    return table;
}

// "/a//b/./c/../" -> "/a/b"; "/" stays "/".
std::string Normalize(const char* absolute)
{
    std::string out;
    const char* p = absolute;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char* end = std::strchr(p, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // Drops the last component by text alone, without looking at symbolic links: "/a/b/c" is
        // cut at its last slash to "/a/b". At the top there is no slash to find, so "/.." stays
        // "/".
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
        } else if (length > 0 && !(length == 1 && p[0] == '.')) {
            out += '/';
            out.append(p, length);
        }
        p += length;
    }
    return out.empty() ? "/" : out;
}

// The folder as the host names it without symbolic links, so that reverse mapping of the paths the
// host reports (working folder, own location) finds it.
std::string Canonical(const char* folder)
{
    char real[PATH_MAX];
    if (realpath(folder, real) != nullptr)
        return real;
    // realpath fails for a folder that does not exist, among other cases; the mapping is then kept
    // in its textual form.
    return Normalize(folder);
}

void MakeFolders(const std::string& path)
{
    // Starts at 1 to pass over the leading slash. "/a/b" makes "/a", then finds no further slash
    // and makes the whole path. For a folder that already exists mkdir fails without effect and
    // the walk goes on.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos)
            break;
    }
}

std::string DefaultDriveC()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return Normalize(data) + "/Tarnvale/drive_c";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return Normalize(home) + "/.local/share/Tarnvale/drive_c";
    // An empty root leaves C: unmapped.
    return "";
}

// The caller holds the table's lock.
void Load(Table& table)
{
    if (table.loaded)
        return;
    table.loaded = true;
    table.drives['Z' - 'A'].root.assign(1, '/');
    table.drives['C' - 'A'].root = DefaultDriveC();
    table.drives['C' - 'A'].createOnUse = true;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char name[] = "TARNVALE_DRIVE_?";
        // The array's size counts the final NUL, so size - 2 is the index of the "?".
        name[sizeof name - 2] = letter;
        const char* value = std::getenv(name);
        if (value == nullptr)
            continue;
        Drive& drive = table.drives[letter - 'A'];
        // A relative value unmaps the letter just as an empty one does. The flag is cleared below
        // because only the default folder is created by the program.
        drive.root = value[0] == '/' ? Canonical(value) : "";
        drive.createOnUse = false;
    }
}

bool CopyOut(const std::string& text, char* out, size_t capacity)
{
    return String::CopyIfFits(out, capacity, text.c_str());
}

// Whether `root` contains `path` at a component boundary.
bool Contains(const std::string& root, const std::string& path)
{
    if (root == "/")
        return true;
    // The character after the prefix decides: "/home/a" is a prefix of "/home/ab", but the next
    // character is "b", not a slash, so it does not contain it.
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

} // namespace

bool SetRoot(char letter, const char* hostFolder)
{
    int index = WindowsPath::DriveIndex(letter);
    if (index < 0 || (hostFolder != nullptr && hostFolder[0] != '\0' && hostFolder[0] != '/'))
        return false;
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // Must come before the change: a later first load would overwrite the entry with the default
    // or the environment's value.
    Load(table);
    Drive& drive = table.drives[index];
    drive.root = hostFolder != nullptr && hostFolder[0] != '\0' ? Canonical(hostFolder) : "";
    drive.createOnUse = false;
    return true;
}

// `index` must be 0 to 25; it is not checked here. The root is copied out while the lock is held,
// so a later SetRoot cannot change the caller's string.
bool RootOf(int index, std::string& root)
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    Load(table);
    Drive& drive = table.drives[index];
    if (drive.root.empty())
        return false;
    if (drive.createOnUse) {
        MakeFolders(drive.root);
        drive.createOnUse = false;
    }
    root = drive.root;
    return true;
}

bool FromHost(const char* hostPath, char* out, size_t capacity)
{
    if (hostPath == nullptr || capacity == 0 || std::strchr(hostPath, '\\') != nullptr)
        return false;
    // A relative path needs no drive, so the table is not consulted and ".." parts stay as they
    // are.
    if (hostPath[0] != '/') {
        std::string relative(hostPath);
        for (char& c : relative)
            c = c == '/' ? '\\' : c;
        return CopyOut(relative, out, capacity);
    }
    std::string path = Normalize(hostPath);
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    Load(table);
    int best = -1;
    for (int index = 0; index < 26; ++index) {
        const std::string& root = table.drives[index].root;
        // The longest root wins: with Z: at "/" and G: at "/home/u/games", the path
        // "/home/u/games/x" goes to G:. For equal roots the strict comparison keeps the earlier
        // letter.
        if (!root.empty() && Contains(root, path) &&
            (best < 0 || root.size() > table.drives[best].root.size()))
            best = index;
    }
    if (best < 0)
        return false;
    const std::string& root = table.drives[best].root;
    std::string mapped = std::string(1, static_cast<char>('A' + best)) + ":\\";
    // Skips the root and the slash behind it: "/home/u/games/x/y" leaves "x/y" and becomes
    // "G:\x\y". The minimum covers a path equal to the root, where root size + 1 would lie past
    // the end and substr would throw; the result is then "G:\".
    std::string rest = path.substr(root == "/" ? 1 : std::min(path.size(), root.size() + 1));
    for (char& c : rest)
        c = c == '/' ? '\\' : c;
    return CopyOut(mapped + rest, out, capacity);
}

bool FromCurrentFolder(const char* relativePath, char* out, size_t capacity)
{
    if (relativePath == nullptr || relativePath[0] == '\0' || relativePath[0] == '/' || relativePath[0] == '\\' ||
        (WindowsPath::IsDriveLetter(relativePath[0]) && relativePath[1] == ':'))
        return false;
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr)
        return false;
    // The joined path is absolute, so FromHost resolves its ".." parts: "../x" in "/home/u"
    // becomes "/home/x" before a drive is chosen.
    return FromHost((std::string(current) + "/" + relativePath).c_str(), out, capacity);
}

bool ToHost(const char* fullPath, char* out, size_t capacity)
{
    if (fullPath == nullptr || !WindowsPath::IsDriveLetter(fullPath[0]) || fullPath[1] != ':')
        return false;
    char root[PATH_MAX];
    // GetRoot ends in RootOf, which takes the table's lock, so this function must not be called
    // with that lock held.
    if (!GetRoot(fullPath[0], root, sizeof root))
        return false;
    std::string host = root;
    const char* rest = fullPath + 2;
    // Any run of separators is skipped, even an empty one, so "C:a" and "C:\a" give the same host
    // path.
    while (WindowsPath::IsSeparator(*rest))
        ++rest;
    if (*rest != '\0') {
        // The root "/" already ends in a slash: "Z:\etc" gives "/etc", not "//etc". A bare "C:\"
        // skips this block and yields the root itself.
        if (host != "/")
            host += '/';
        for (; *rest != '\0'; ++rest)
            host += *rest == '\\' ? '/' : *rest;
    }
    return CopyOut(host, out, capacity);
}

void Reset()
{
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // Cleared here because Load writes only C:, Z: and letters with a variable; other letters
    // mapped by SetRoot would otherwise survive.
    for (Drive& drive : table.drives)
        drive = Drive{};
    table.loaded = false;
}

} // namespace Tarnvale::DriveMap
