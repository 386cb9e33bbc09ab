// A reader of shell link files for the tests, written from the published format on its own (not from
// the writer): the header and its class identifier, the item list (skipped), the link info's base
// path and suffix, the string data and the extra data up to its terminal block. Every field is
// bounds-checked; a file that breaks the format reads as not ok.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TarnvaleTest {

struct ReadLink {
    bool ok = false;
    uint32_t flags = 0;
    bool hasLinkInfo = false;
    std::u16string localPath; // the link info's base path followed by its suffix
    std::string localPathAnsi;
    std::u16string description;
    std::u16string relativePath;
    std::u16string workingFolder;
    std::u16string arguments;
};

class ShellLinkReader {
public:
    static ReadLink Read(const std::string& bytes)
    {
        ShellLinkReader reader(bytes);
        ReadLink link;
        link.ok = reader.Parse(link);
        return link;
    }

private:
    explicit ShellLinkReader(const std::string& bytes) : bytes_(bytes) {}

    bool Has(size_t at, size_t size) const { return at <= bytes_.size() && size <= bytes_.size() - at; }
    uint32_t U8(size_t at) const { return static_cast<uint8_t>(bytes_[at]); }
    uint32_t U16(size_t at) const { return U8(at) | U8(at + 1) << 8; }
    uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }

    // A NUL-terminated byte string that ends before limit.
    bool AnsiAt(size_t at, size_t limit, std::string& text) const
    {
        for (text.clear(); at < limit; ++at) {
            if (bytes_[at] == '\0')
                return true;
            text += bytes_[at];
        }
        return false;
    }
    bool WideAt(size_t at, size_t limit, std::u16string& text) const
    {
        for (text.clear(); at + 1 < limit; at += 2) {
            const auto unit = static_cast<char16_t>(U16(at));
            if (unit == 0)
                return true;
            text += unit;
        }
        return false;
    }

    bool Parse(ReadLink& link)
    {
        static const uint8_t kClassId[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
        if (!Has(0, 76) || U32(0) != 0x4C)
            return false;
        for (size_t i = 0; i < 16; ++i)
            if (U8(4 + i) != kClassId[i])
                return false;
        link.flags = U32(20);
        size_t at = 76;
        if ((link.flags & 0x1) != 0) { // the item list: its size, then the items
            if (!Has(at, 2) || !Has(at + 2, U16(at)))
                return false;
            at += 2 + U16(at);
        }
        if ((link.flags & 0x2) != 0) {
            link.hasLinkInfo = true;
            if (!Has(at, 28) || U32(at) < 28 || !Has(at, U32(at)) || !ReadLinkInfo(at, link))
                return false;
            at += U32(at);
        }
        const bool unicode = (link.flags & 0x80) != 0;
        std::u16string* strings[] = {&link.description, &link.relativePath, &link.workingFolder, &link.arguments};
        const uint32_t stringFlags[] = {0x4, 0x8, 0x10, 0x20};
        for (size_t i = 0; i < 4; ++i) {
            if ((link.flags & stringFlags[i]) == 0)
                continue;
            if (!Has(at, 2))
                return false;
            const size_t count = U16(at);
            const size_t unitSize = unicode ? 2 : 1;
            if (!Has(at + 2, count * unitSize))
                return false;
            for (size_t c = 0; c < count; ++c)
                *strings[i] += static_cast<char16_t>(unicode ? U16(at + 2 + 2 * c) : U8(at + 2 + c));
            at += 2 + count * unitSize;
        }
        // Extra data blocks, each starting with its size, up to a terminal block (a size below 4).
        for (;;) {
            if (!Has(at, 4))
                return false;
            const uint32_t size = U32(at);
            if (size < 4)
                return at + 4 == bytes_.size();
            if (!Has(at, size))
                return false;
            at += size;
        }
    }

    bool ReadLinkInfo(size_t info, ReadLink& link) const
    {
        const size_t end = info + U32(info);
        const uint32_t headerSize = U32(info + 4);
        const uint32_t infoFlags = U32(info + 8);
        if ((infoFlags & 0x1) == 0)
            return true;
        const uint32_t volume = U32(info + 12);
        if (volume < headerSize || !Has(info + volume, 16) || info + volume + U32(info + volume) > end)
            return false;
        std::string suffixAnsi;
        if (!AnsiAt(info + U32(info + 16), end, link.localPathAnsi) || !AnsiAt(info + U32(info + 24), end, suffixAnsi))
            return false;
        link.localPathAnsi += suffixAnsi;
        if (headerSize < 0x24) {
            link.localPath.assign(link.localPathAnsi.begin(), link.localPathAnsi.end());
            return true;
        }
        std::u16string suffix;
        if (!WideAt(info + U32(info + 28), end, link.localPath) || !WideAt(info + U32(info + 32), end, suffix))
            return false;
        link.localPath += suffix;
        return true;
    }

    const std::string& bytes_;
};

} // namespace TarnvaleTest
