// The lexical rules of Windows paths, shared by every file stack that has to interpret paths itself.
#include "system/file/WindowsPath.h"

#include "system/string/String.h"

#include <cstring>

namespace Tarnvale::WindowsPath {

namespace {

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool HasDrive(const char* path)
{
    return IsDriveLetter(path[0]) && path[1] == ':';
}

bool IsShare(const char* path)
{
    return IsSeparator(path[0]) && IsSeparator(path[1]);
}

// End of the component that starts at `p`.
const char* ComponentEnd(const char* p)
{
    while (*p != '\0' && !IsSeparator(*p))
        ++p;
    return p;
}

// Builds a full form: the root first, then "\name" per component.
class Builder {
public:
    Builder(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

    bool Append(const char* text, size_t length)
    {
        if (failed_ || length >= capacity_ - length_) {
            failed_ = true;
            return false;
        }
        std::memcpy(out_ + length_, text, length);
        length_ += length;
        out_[length_] = '\0';
        return true;
    }

    void EndRoot() { rootLength_ = length_; }

    // Adds the components of `p`, resolving "." and ".." lexically.
    void AddComponents(const char* p)
    {
        while (*p != '\0') {
            const char* end = ComponentEnd(p);
            size_t length = static_cast<size_t>(end - p);
            if (length == 2 && p[0] == '.' && p[1] == '.')
                Pop();
            else if (length > 0 && !(length == 1 && p[0] == '.') && Append("\\", 1))
                Append(p, length);
            p = *end != '\0' ? end + 1 : end;
        }
    }

    bool Finish(bool drive, bool trailing)
    {
        if ((drive && length_ == rootLength_) || (trailing && length_ > 0 && out_[length_ - 1] != '\\'))
            Append("\\", 1);
        return !failed_;
    }

private:
    void Pop()
    {
        while (length_ > rootLength_ && out_[length_ - 1] != '\\')
            --length_;
        if (length_ > rootLength_)
            --length_;
        out_[length_] = '\0';
    }

    char* out_;
    size_t capacity_;
    size_t length_ = 0;
    size_t rootLength_ = 0;
    bool failed_ = false;
};

// Appends "\\server\share" from `server` on and answers where the remainder starts (none when the
// server or the share is missing).
const char* AppendShareRoot(Builder& builder, const char* server)
{
    const char* serverEnd = ComponentEnd(server);
    if (serverEnd == server || *serverEnd == '\0')
        return nullptr;
    // "\\?\" and "\\.\" name the system's own namespaces, not a server.
    if (serverEnd - server == 1 && (server[0] == '?' || server[0] == '.'))
        return nullptr;
    const char* share = serverEnd + 1;
    const char* shareEnd = ComponentEnd(share);
    if (shareEnd == share)
        return nullptr;
    builder.Append("\\\\", 2);
    builder.Append(server, static_cast<size_t>(serverEnd - server));
    builder.Append("\\", 1);
    builder.Append(share, static_cast<size_t>(shareEnd - share));
    builder.EndRoot();
    return shareEnd;
}

// Appends the root of `path` ("C:" or "\\server\share") and answers where its remainder starts.
const char* AppendRoot(Builder& builder, const char* path)
{
    if (!HasDrive(path))
        return AppendShareRoot(builder, path + 2);
    char root[2] = {Upper(path[0]), ':'};
    builder.Append(root, 2);
    builder.EndRoot();
    return path + 2;
}

// "\\?\UNC\server\share" names a share: answers where its server starts.
const char* LongShare(const char* original, const char* stripped)
{
    if (stripped == original || (stripped[0] != 'U' && stripped[0] != 'u') ||
        (stripped[1] != 'N' && stripped[1] != 'n') || (stripped[2] != 'C' && stripped[2] != 'c') ||
        !IsSeparator(stripped[3]))
        return nullptr;
    return stripped + 4;
}

bool IsFull(const char* path)
{
    return path != nullptr && ((HasDrive(path) && IsSeparator(path[2])) || IsShare(path));
}

} // namespace

const char* StripLongPrefix(const char* path)
{
    if (path != nullptr && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '?' &&
        IsSeparator(path[3]))
        return path + 4;
    return path;
}

bool IsAbsolute(const char* path)
{
    if (path == nullptr)
        return false;
    if (IsSeparator(path[0]) && IsSeparator(path[1]))
        return path[2] != '\0';
    return HasDrive(path) && IsSeparator(path[2]) && path[3] != '\0';
}

int64_t RootLength(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    if (path[1] == ':')
        return IsSeparator(path[2]) ? 3 : 2;
    if (!IsShare(path))
        return 0;
    int separators = 0;
    int64_t index = 2;
    for (; path[index] != '\0'; ++index)
        if (IsSeparator(path[index]) && ++separators == 2)
            return index + 1;
    return index + 1;
}

size_t FullRootLength(const char* full)
{
    if (HasDrive(full))
        return 3;
    size_t index = 2;
    int separators = 0;
    for (; full[index] != '\0'; ++index)
        if (IsSeparator(full[index]) && ++separators == 2)
            return index;
    return index;
}

// Appends the root that completes `path` and answers where the rest of `path` starts, or none.
static const char* AppendBase(Builder& builder, const char* original, const char* path, const char* workingDirectory)
{
    if (const char* server = LongShare(original, path))
        return AppendShareRoot(builder, server);
    if (IsShare(path) || (HasDrive(path) && IsSeparator(path[2])))
        return AppendRoot(builder, path);
    if (!IsFull(workingDirectory))
        return nullptr;
    if (HasDrive(path) && Upper(path[0]) != Upper(workingDirectory[0]))
        return AppendRoot(builder, path); // another drive than the working one: relative to its root
    const char* base = AppendRoot(builder, workingDirectory);
    if (base == nullptr)
        return nullptr;
    const char* rest = HasDrive(path) ? path + 2 : path;
    if (!IsSeparator(rest[0]))
        builder.AddComponents(base); // relative: below the working directory; rooted: at its root
    return rest;
}

bool MakeFull(const char* path, const char* workingDirectory, char* out, size_t capacity, bool keepTrailing)
{
    if (path == nullptr || capacity == 0)
        return false;
    out[0] = '\0';
    const char* stripped = StripLongPrefix(path);
    if (stripped[0] == '\0')
        return false;
    Builder builder(out, capacity);
    const char* rest = AppendBase(builder, path, stripped, workingDirectory);
    if (rest == nullptr)
        return false;
    builder.AddComponents(rest);
    size_t length = std::strlen(stripped);
    bool trailing = keepTrailing && length > 0 && IsSeparator(stripped[length - 1]);
    if (!builder.Finish(out[1] == ':', trailing))
        return false;
    // A character that decodes to NUL would cut the name where the system sees it. The full form is
    // checked, not the input: the lenient decoder may read a separator that the rules replaced as part
    // of a character, so new separators can join bytes into an overlong NUL.
    return !String::Utf8HoldsNul(out);
}

RelativeName ClassifyRelativeName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return RelativeName::holdsNul;
    if (name.empty() || IsSeparator(name.front()) || name.find(':') != std::string_view::npos)
        return RelativeName::outside;
    RelativeName found = RelativeName::inside;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view component = name.substr(start, end - start);
        if (component == "..")
            return RelativeName::outside;
        if (!component.empty() && component != "." && (component.back() == '.' || component.back() == ' '))
            found = RelativeName::renamed;
        start = end + 1;
    }
    return found;
}

} // namespace Tarnvale::WindowsPath
