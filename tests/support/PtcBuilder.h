// Writes PTC patches for tests: stored (type 1), difference (type 2), packed difference (type 4) and
// Ogg (type 16). A difference patch comes from a source, a target and explicit control triples; the
// builder derives the difference and extra blocks from them. Every header field, block and length is a
// public member that a test may change before Build(), so that damaged patches are written as easily
// as sound ones.
//
// Bytes are held in std::string, as the game kit's archive entries hold them; the simple patches are
// also made piece by piece from contents too large to hold (PtcSimplePatch).
#pragma once

#include "support/KitContent.h"

#include "system/hash/Checksum.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TarnvaleTest {

// One control triple: x bytes of the difference block added to the source at the old position, then
// y bytes of the extra block, then the old position moves by x + z.
struct PtcTriple {
    int64_t x = 0;
    int64_t y = 0;
    int64_t z = 0;
};

// Appends the value as a little-endian 32-bit number.
inline void PtcPut32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Appends the value as a 4-byte sign-magnitude number: magnitude in bits 0 to 30, sign in bit 31.
// Magnitudes above 0x7FFFFFFF are cut to 31 bits, as a crafted patch may want.
inline void PtcPutSignMagnitude32(std::string& out, int64_t value)
{
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    PtcPut32(out, static_cast<uint32_t>(magnitude & 0x7FFFFFFF) | (value < 0 ? 0x80000000u : 0));
}

// The eight-byte length form of a difference body: the sign-magnitude number, then 4 unread bytes.
inline void PtcPutLength(std::string& out, int64_t value)
{
    PtcPutSignMagnitude32(out, value);
    PtcPut32(out, 0);
}

// The control block of the triples, 12 bytes each.
inline std::string PtcControlBlock(const std::vector<PtcTriple>& triples)
{
    std::string block;
    for (const PtcTriple& triple : triples) {
        PtcPutSignMagnitude32(block, triple.x);
        PtcPutSignMagnitude32(block, triple.y);
        PtcPutSignMagnitude32(block, triple.z);
    }
    return block;
}

// One zero run of 1 to 128 bytes, or one literal run of the bytes (1 to 128 of them).
inline std::string PtcZeroRun(int length) { return std::string(1, static_cast<char>(length - 1)); }
inline std::string PtcLiteralRun(std::string_view bytes)
{
    return static_cast<char>(0x80 | (bytes.size() - 1)) + std::string(bytes);
}

// Run-length packs bytes given in pieces: zero runs for two or more zeros in a row, literal runs for
// the rest. A run is packed once the bytes after it can no longer change it (or at the end), so the
// runs are those of the whole at once however the bytes were cut.
class PtcRunPacker {
public:
    // Packs what it can of the bytes so far onto `packed`.
    void Add(std::string_view data, std::string& packed)
    {
        pending_.append(data);
        Pack(packed, false);
    }
    // Packs the rest onto `packed`.
    void Finish(std::string& packed) { Pack(packed, true); }

private:
    // A run is at most 128 bytes, and whether it ends is known from the byte after it and the one
    // after that.
    static constexpr size_t kLookahead = 130;

    void Pack(std::string& packed, bool last)
    {
        const std::string_view data = pending_;
        size_t at = 0;
        while (at < data.size() && (last || data.size() - at >= kLookahead)) {
            size_t zeros = 0;
            while (at + zeros < data.size() && zeros < 128 && data[at + zeros] == '\0')
                ++zeros;
            if (zeros >= 2 || (zeros == 1 && at + 1 == data.size())) {
                packed += PtcZeroRun(static_cast<int>(zeros));
                at += zeros;
                continue;
            }
            size_t literal = 1;
            while (at + literal < data.size() && literal < 128 &&
                   !(data[at + literal] == '\0' && at + literal + 1 < data.size() && data[at + literal + 1] == '\0'))
                ++literal;
            packed += PtcLiteralRun(data.substr(at, literal));
            at += literal;
        }
        pending_.erase(0, at);
    }

    std::string pending_;
};

inline std::string PtcPackRuns(std::string_view data)
{
    std::string packed;
    PtcRunPacker packer;
    packer.Add(data, packed);
    packer.Finish(packed);
    return packed;
}

class PtcBuilder {
public:
    static constexpr uint8_t kStored = 1;
    static constexpr uint8_t kDifference = 2;
    static constexpr uint8_t kPacked = 4;
    static constexpr uint8_t kOgg = 16;

    // Header, as written.
    uint16_t headerSize = 24;
    uint8_t version = 4;
    uint8_t type = kStored;
    uint32_t sourceCrc = 0;
    uint32_t sourceSize = 0;
    uint32_t targetSize = 0;
    std::string reserved = std::string(8, '\0');

    // Types 1 and 16: the bytes after the header.
    std::string body;

    // Types 2 and 4: the difference body's blocks and its three lengths (unset: the blocks' sizes and
    // the header's target size).
    std::string control;
    std::string difference;
    std::string extra;
    std::optional<int64_t> controlLength;
    std::optional<int64_t> differenceLength;
    std::optional<int64_t> bodyTargetSize;
    std::string magic = "BSDIFF40";

    // Type 4: the unpacked size (unset: the unpacked patch's size) and the packed data (unset: the
    // unpacked patch from offset 24 packed by PtcPackRuns).
    std::optional<uint32_t> unpackedSize;
    std::optional<std::string> packed;

    // A type-1 patch storing the target.
    static PtcBuilder Stored(std::string_view target)
    {
        PtcBuilder patch;
        patch.type = kStored;
        patch.targetSize = static_cast<uint32_t>(target.size());
        patch.body = target;
        return patch;
    }

    // A type-16 patch carrying Ogg data; the target size is the decoded WAV image's size, which the
    // applier does not read.
    static PtcBuilder Ogg(std::string_view ogg, uint32_t wavSize = 0)
    {
        PtcBuilder patch;
        patch.type = kOgg;
        patch.targetSize = wavSize;
        patch.body = ogg;
        return patch;
    }

    // A type-2 patch turning the source into the target by the triples, source size and CRC filled
    // in. Target bytes the triples do not cover are not written; bytes a triple reaches past the
    // target's end are taken as zeros.
    static PtcBuilder Difference(std::string_view source, std::string_view target, const std::vector<PtcTriple>& triples)
    {
        PtcBuilder patch;
        patch.type = kDifference;
        patch.sourceSize = static_cast<uint32_t>(source.size());
        patch.sourceCrc = Tarnvale::Crc32(source.data(), source.size(), 0);
        patch.targetSize = static_cast<uint32_t>(target.size());
        patch.control = PtcControlBlock(triples);
        auto targetAt = [&](int64_t at) {
            return at >= 0 && at < static_cast<int64_t>(target.size()) ? static_cast<uint8_t>(target[at]) : 0;
        };
        int64_t newPosition = 0;
        int64_t oldPosition = 0;
        for (const PtcTriple& triple : triples) {
            for (int64_t i = 0; i < triple.x; ++i) {
                const int64_t old = oldPosition + i;
                const uint8_t base = old >= 0 && old < static_cast<int64_t>(source.size()) ? static_cast<uint8_t>(source[old]) : 0;
                patch.difference.push_back(static_cast<char>(static_cast<uint8_t>(targetAt(newPosition + i) - base)));
            }
            newPosition += triple.x;
            for (int64_t i = 0; i < triple.y; ++i)
                patch.extra.push_back(static_cast<char>(targetAt(newPosition + i)));
            newPosition += triple.y;
            oldPosition += triple.x + triple.z;
        }
        return patch;
    }

    // The same difference, as a type-4 packed patch.
    static PtcBuilder Packed(std::string_view source, std::string_view target, const std::vector<PtcTriple>& triples)
    {
        PtcBuilder patch = Difference(source, target, triples);
        patch.type = kPacked;
        return patch;
    }

    // Triples for any pair: the common length as one difference run, the rest of the target as extra.
    static std::vector<PtcTriple> SimpleTriples(size_t sourceLength, size_t targetLength)
    {
        const int64_t common = static_cast<int64_t>(std::min(sourceLength, targetLength));
        return {{common, static_cast<int64_t>(targetLength) - common, 0}};
    }

    // The 24-byte header with the given type.
    std::string Header(uint8_t writtenType) const
    {
        std::string out;
        out.push_back(static_cast<char>(headerSize & 0xFF));
        out.push_back(static_cast<char>(headerSize >> 8));
        out.push_back(static_cast<char>(version));
        out.push_back(static_cast<char>(writtenType));
        PtcPut32(out, sourceCrc);
        PtcPut32(out, sourceSize);
        PtcPut32(out, targetSize);
        out += reserved;
        return out;
    }

    // The difference patch as the applier sees it after unpacking: header with type 2, then the body.
    std::string Unpacked() const
    {
        std::string out = Header(type == kPacked ? kDifference : type);
        out += magic;
        PtcPutLength(out, controlLength.value_or(static_cast<int64_t>(control.size())));
        PtcPutLength(out, differenceLength.value_or(static_cast<int64_t>(difference.size())));
        PtcPutLength(out, bodyTargetSize.value_or(targetSize));
        return out + control + difference + extra;
    }

    // The patch: stored and Ogg types carry the body, the packed type its runs, any other type (also
    // an unknown one) the difference body.
    std::string Build() const
    {
        if (type == kStored || type == kOgg)
            return Header(type) + body;
        if (type != kPacked)
            return Unpacked();
        const std::string unpacked = Unpacked();
        std::string out = Header(type);
        PtcPut32(out, unpackedSize.value_or(static_cast<uint32_t>(unpacked.size())));
        return out + packed.value_or(PtcPackRuns(std::string_view(unpacked).substr(24)));
    }
};

// Patches made as they are read, for sources and targets too large to hold whole. They are the bytes
// that PtcBuilder builds for the same source and target: Stored, or Difference and Packed with
// SimpleTriples (the difference over the common length, then the rest of the target as extra).

// The CRC-32 of the content, as a patch header gives its source's.
inline uint32_t PtcCrc32(const KitContent& content)
{
    uint32_t crc = 0;
    KitForEachPiece(content, [&crc](std::string_view piece) {
        crc = Tarnvale::Crc32(piece.data(), piece.size(), crc);
        return true;
    });
    return crc;
}

// The target less the source byte by byte over the first `common` bytes, then the rest of the target.
inline KitReader PtcDifferenceReader(KitReader source, KitReader target, uint64_t common)
{
    return [source, target, common, at = uint64_t(0), old = std::string()](char* buffer, size_t size) mutable {
        const size_t given = target(buffer, size);
        const size_t paired = static_cast<size_t>(std::min<uint64_t>(given, common - std::min(common, at)));
        old.resize(paired);
        source(old.data(), paired);
        for (size_t i = 0; i < paired; ++i)
            buffer[i] = static_cast<char>(static_cast<uint8_t>(buffer[i]) - static_cast<uint8_t>(old[i]));
        at += given;
        return given;
    };
}

// The input's bytes packed in runs (PtcRunPacker).
inline KitReader PtcPackedReader(KitReader input)
{
    return [input, packer = PtcRunPacker(), piece = std::string(), out = std::string(), at = size_t(0),
            ended = false](char* buffer, size_t size) mutable {
        size_t given = 0;
        while (given < size && !(ended && at == out.size())) {
            if (at == out.size()) {
                out.clear();
                at = 0;
                piece.resize(kKitPieceSize);
                const size_t got = input(piece.data(), piece.size());
                ended = got == 0;
                if (ended)
                    packer.Finish(out);
                else
                    packer.Add(std::string_view(piece.data(), got), out);
                continue;
            }
            const size_t copied = std::min(size - given, out.size() - at);
            std::memcpy(buffer + given, out.data() + at, copied);
            at += copied;
            given += copied;
        }
        return given;
    };
}

// The patch of the type (1, 2 or 4) from the source to the target.
inline KitContent PtcSimplePatch(uint8_t type, const KitContent& from, const KitContent& to)
{
    PtcBuilder head;
    head.type = type;
    head.targetSize = static_cast<uint32_t>(to.size);
    if (type == PtcBuilder::kStored) {
        const std::string header = head.Build();
        return {header.size() + to.size, [header, to] { return KitChain({KitStringReader(header), to.open()}); }};
    }
    head.type = PtcBuilder::kDifference;
    head.sourceSize = static_cast<uint32_t>(from.size);
    head.sourceCrc = PtcCrc32(from);
    const uint64_t common = std::min(from.size, to.size);
    head.control = PtcControlBlock(PtcBuilder::SimpleTriples(from.size, to.size));
    head.differenceLength = static_cast<int64_t>(common);
    const std::string unpacked = head.Unpacked(); // up to the blocks, which follow
    const uint64_t unpackedSize = unpacked.size() + to.size;
    // The unpacked patch from `lead`, a tail of its bytes before the blocks.
    auto blocks = [from, to, common](const std::string& lead) {
        return KitChain({KitStringReader(lead), PtcDifferenceReader(from.open(), to.open(), common)});
    };
    if (type != PtcBuilder::kPacked)
        return {unpackedSize, [unpacked, blocks] { return blocks(unpacked); }};
    std::string header = head.Header(PtcBuilder::kPacked);
    PtcPut32(header, static_cast<uint32_t>(unpackedSize));
    const std::string lead = unpacked.substr(24);
    uint64_t packedSize = 0;
    KitForEachPiece(PtcPackedReader(blocks(lead)), [&packedSize](std::string_view piece) {
        packedSize += piece.size();
        return true;
    });
    return {header.size() + packedSize,
            [header, lead, blocks] { return KitChain({KitStringReader(header), PtcPackedReader(blocks(lead))}); }};
}

} // namespace TarnvaleTest
