// Bytes of kit files made piece by piece, so that a kit game of any size is written in bounded
// memory: a content knows its size and opens readers that give its bytes in order. Small contents
// hold their bytes; large ones are generated as they are read.
#pragma once

#include "system/hash/Md5.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TarnvaleTest {

// Fills the buffer with the next bytes and answers how many it gave: the whole buffer unless the
// content ends first, 0 at its end.
using KitReader = std::function<size_t(char* buffer, size_t size)>;

struct KitContent {
    uint64_t size = 0;
    std::function<KitReader()> open; // each call starts a reader at the first byte
};

// The pieces in which contents are read and written.
constexpr size_t kKitPieceSize = size_t(1) << 20;

// A reader over bytes that must live as long as the reader.
inline KitReader KitViewReader(std::string_view bytes)
{
    return [bytes, at = size_t(0)](char* buffer, size_t size) mutable {
        const size_t given = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, given);
        at += given;
        return given;
    };
}

// A reader that holds its bytes.
inline KitReader KitStringReader(std::string bytes)
{
    auto held = std::make_shared<const std::string>(std::move(bytes));
    return [held, view = KitViewReader(*held)](char* buffer, size_t size) mutable { return view(buffer, size); };
}

// A content of bytes held in memory.
inline KitContent KitBytes(std::string bytes)
{
    auto held = std::make_shared<const std::string>(std::move(bytes));
    return {held->size(), [held] { return KitViewReader(*held); }};
}

// A content over bytes that must live as long as the content.
inline KitContent KitView(std::string_view bytes) { return {bytes.size(), [bytes] { return KitViewReader(bytes); }}; }

// The readers' bytes one after the other.
inline KitReader KitChain(std::vector<KitReader> parts)
{
    return [parts = std::move(parts), index = size_t(0)](char* buffer, size_t size) mutable {
        size_t given = 0;
        while (given < size && index < parts.size()) {
            const size_t got = parts[index](buffer + given, size - given);
            if (got == 0)
                ++index;
            given += got;
        }
        return given;
    };
}

// Calls `piece` with the reader's bytes in pieces of up to kKitPieceSize bytes, up to its end; false
// as soon as a piece answers false.
inline bool KitForEachPiece(KitReader reader, const std::function<bool(std::string_view)>& piece)
{
    std::string buffer(kKitPieceSize, '\0');
    for (size_t got; (got = reader(buffer.data(), buffer.size())) > 0;)
        if (!piece(std::string_view(buffer.data(), got)))
            return false;
    return true;
}

// The same over a content; false also when its reader does not give exactly its size.
inline bool KitForEachPiece(const KitContent& content, const std::function<bool(std::string_view)>& piece)
{
    uint64_t total = 0;
    const bool whole = KitForEachPiece(content.open(), [&](std::string_view bytes) {
        total += bytes.size();
        return total <= content.size && piece(bytes);
    });
    return whole && total == content.size;
}

// The MD5 of bytes given piece by piece, in lower-case hex.
class KitMd5Sum {
public:
    KitMd5Sum() { Tarnvale::Md5Init(state_); }
    void Add(std::string_view bytes) { Tarnvale::Md5Update(state_, bytes.data(), bytes.size()); }
    std::string Hex()
    {
        uint8_t digest[Tarnvale::Md5DigestSize];
        Tarnvale::Md5Final(state_, digest);
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t byte : digest) {
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        return hex;
    }

private:
    Tarnvale::Md5State state_;
};

inline std::string KitMd5(std::string_view bytes)
{
    KitMd5Sum sum;
    sum.Add(bytes);
    return sum.Hex();
}

inline std::string KitMd5(const KitContent& content)
{
    KitMd5Sum sum;
    KitForEachPiece(content, [&](std::string_view bytes) {
        sum.Add(bytes);
        return true;
    });
    return sum.Hex();
}

} // namespace TarnvaleTest
