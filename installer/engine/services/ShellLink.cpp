// ShellLink.cpp - the writer of the shell link format, field by field, little-endian.
#include "engine/services/ShellLink.h"

#include "engine/text/StringUtilities.h"

#include "system/file/File.h"
#include "system/hash/ByteOrder.h"

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// The link class identifier 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr uint8_t kLinkClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Link flags.
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kLinkInfoHeaderSize = 0x24; // with the offsets of the UTF-16 paths
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kVolumeIdHeaderSize = 0x10;
constexpr uint32_t kDriveFixed = 3;
constexpr size_t kMaxStringUnits = 0xFFFF;

class Bytes {
public:
    explicit Bytes(std::vector<uint8_t>& out) : out_(out) {}
    void U16(uint16_t value)
    {
        uint8_t bytes[2];
        Tarnvale::StoreLittleEndian16(bytes, value);
        out_.insert(out_.end(), bytes, bytes + 2);
    }
    void U32(uint32_t value)
    {
        uint8_t bytes[4];
        Tarnvale::StoreLittleEndian32(bytes, value);
        out_.insert(out_.end(), bytes, bytes + 4);
    }
    void Zeros(size_t count) { out_.insert(out_.end(), count, 0); }
    void Raw(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
    // NUL-terminated, one byte a unit: units above 0x7F have no sure place in a code page and are '?'.
    void Ansi(const std::u16string& text)
    {
        for (char16_t unit : text)
            out_.push_back(unit < 0x80 ? static_cast<uint8_t>(unit) : '?');
        out_.push_back(0);
    }
    void Wide(const std::u16string& text, bool terminated)
    {
        for (char16_t unit : text)
            U16(unit);
        if (terminated)
            U16(0);
    }

private:
    std::vector<uint8_t>& out_;
};

// A path that starts with a drive letter, a colon and a separator.
bool HasDriveRoot(std::string_view path)
{
    return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
           path[2] == '\\';
}

// The link info of a local target: a fixed-drive volume without label or serial, the target as the
// base path in both code forms, empty path suffixes.
void AppendLinkInfo(Bytes& out, const std::u16string& path)
{
    const uint32_t volumeSize = kVolumeIdHeaderSize + 1;
    const uint32_t basePath = kLinkInfoHeaderSize + volumeSize;
    const uint32_t suffix = basePath + static_cast<uint32_t>(path.size()) + 1;
    const uint32_t basePathWide = suffix + 1;
    const uint32_t suffixWide = basePathWide + 2 * (static_cast<uint32_t>(path.size()) + 1);
    const uint32_t size = suffixWide + 2;
    out.U32(size);
    out.U32(kLinkInfoHeaderSize);
    out.U32(kVolumeIdAndLocalBasePath);
    out.U32(kLinkInfoHeaderSize); // the volume follows the header
    out.U32(basePath);
    out.U32(0); // no network location
    out.U32(suffix);
    out.U32(basePathWide);
    out.U32(suffixWide);
    out.U32(volumeSize);
    out.U32(kDriveFixed);
    out.U32(0); // serial number
    out.U32(kVolumeIdHeaderSize); // the label follows the volume's header
    out.Zeros(1);                 // an empty label
    out.Ansi(path);
    out.Zeros(1);
    out.Wide(path, true);
    out.U16(0);
}

// A URL's scheme: a letter, then letters, digits, '+', '-' or '.'; one letter alone is a drive.
bool IsAsciiLetter(char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool HasUrlScheme(std::string_view target)
{
    const size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon < 2 || !IsAsciiLetter(target[0]))
        return false;
    for (size_t index = 1; index < colon; ++index) {
        const char c = target[index];
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

} // namespace

std::string LinkTargetForm(std::string_view target)
{
    return HasUrlScheme(target) ? std::string(target) : ToNativePath(target);
}

bool EncodeShellLink(const ShellLink& link, std::vector<uint8_t>& bytes)
{
    const std::string native = LinkTargetForm(link.target);
    const std::u16string target = Utf8ToWide(native);
    const std::u16string description = Utf8ToWide(link.description);
    const std::u16string arguments = Utf8ToWide(link.arguments);
    const std::u16string workingFolder = Utf8ToWide(link.workingFolder);
    if (target.empty())
        return false;
    for (const std::u16string* text : {&target, &description, &arguments, &workingFolder})
        if (text->size() > kMaxStringUnits)
            return false;

    const bool local = HasDriveRoot(native);
    uint32_t flags = kIsUnicode | (local ? kHasLinkInfo : kHasRelativePath);
    flags |= description.empty() ? 0u : kHasName;
    flags |= workingFolder.empty() ? 0u : kHasWorkingDir;
    flags |= arguments.empty() ? 0u : kHasArguments;

    bytes.clear();
    Bytes out(bytes);
    out.U32(kHeaderSize);
    out.Raw(kLinkClassId, sizeof kLinkClassId);
    out.U32(flags);
    out.U32(0);   // file attributes: unknown
    out.Zeros(24); // creation, access and write times: unknown
    out.U32(0);   // file size: unknown
    out.U32(0);   // icon index
    out.U32(kShowNormal);
    out.U16(0); // no hot key
    out.Zeros(10);
    if (local)
        AppendLinkInfo(out, target);
    // The texts in the format's order: name, relative path, working folder, arguments.
    for (const std::u16string* text : {&description, local ? nullptr : &target, &workingFolder, &arguments}) {
        if (text == nullptr || text->empty())
            continue;
        out.U16(static_cast<uint16_t>(text->size()));
        out.Wide(*text, false);
    }
    out.U32(0); // the terminal block
    return true;
}

bool WriteShellLinkFile(std::string_view linkPath, const ShellLink& link)
{
    std::vector<uint8_t> bytes;
    if (!EncodeShellLink(link, bytes))
        return false;
    using Tarnvale::File;
    const std::string path = ToNativePath(linkPath);
    File* file = nullptr;
    if (!File::Open(path.c_str(), Tarnvale::kFileModeWrite | Tarnvale::kFileModeCreateAlways, &file))
        return false;
    const bool written = File::Write(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return File::Close(file) && written;
}
