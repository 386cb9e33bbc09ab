// The CRC-32 and MD5 checksum units: hashing what passes, the range check, the callback, and the
// write that hashes on a pool worker.
#include "packages/iounit/IOChecksumUnit.h"
#include "packages/iounit/IOMemoryUnit.h"
#include "system/error/ErrorState.h"
#include "system/file/File.h"
#include "system/hash/Checksum.h"
#include "system/thread/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

// Collects what the checksum callbacks report. A unit carries only its address, as the user value,
// so a Seen must stay alive until its unit is released. `answer` is handed back by the callback
// and becomes the result of the write that completes the range.
struct Seen {
    int calls = 0;
    uint32_t crc = 0;
    std::string digest;
    int answer = 1;
};

int NoteCrc(void* user, uint32_t crc)
{
    auto* seen = static_cast<Seen*>(user);
    ++seen->calls;
    seen->crc = crc;
    return seen->answer;
}

// The digest is copied with its length given, since it is raw bytes and may contain zeros that
// would end a C string early.
int NoteMd5(void* user, const uint8_t digest[Md5DigestSize])
{
    auto* seen = static_cast<Seen*>(user);
    ++seen->calls;
    seen->digest.assign(reinterpret_cast<const char*>(digest), Md5DigestSize);
    return seen->answer;
}

std::string Md5Of(const void* data, size_t length)
{
    uint8_t digest[Md5DigestSize];
    Md5Compute(length, digest, data);
    return std::string(reinterpret_cast<const char*>(digest), Md5DigestSize);
}

// Builds a CRC unit for the bytes 0 to `end` over an empty memory unit. The user value is set
// before the unit is handed out, because NoteCrc dereferences it unchecked as soon as a write
// completes the range.
IOUnit* CrcUnit(int64_t end, Seen* seen)
{
    IOChecksumUnit* unit = nullptr;
    IOUnit* top = IOCRCChecksumUnit::Create(nullptr, IOMemoryUnit::Create(), NoteCrc, end, &unit);
    EXPECT_EQ(top, unit);
    unit->SetUserValue(seen);
    return top;
}

TEST(IOChecksumUnit, TheRangeIsHashedOnceInTheOrderOfFirstPassage)
{
    const char* ten = "0123456789";
    struct Piece {
        int64_t offset;
        uint32_t size;
        int callsAfter;
    };
    // `callsAfter` is the running total of callbacks. In the second order, bytes 5 to 9 come first
    // and cannot finish the range while 0 to 4 are missing, so only the full write does. In the
    // third, offsets 2 to 5 add nothing new, the write at 4 contributes 6 to 9 and finishes, and
    // the last full write causes no second call.
    const std::vector<Piece> orders[] = {
        {{0, 5, 0}, {5, 5, 1}},
        {{5, 5, 0}, {0, 10, 1}},
        {{0, 6, 0}, {2, 4, 0}, {4, 6, 1}, {0, 10, 1}}, // overlaps are hashed once, nothing after the end
    };
    for (const auto& order : orders) {
        Seen seen;
        IOUnit* unit = CrcUnit(10, &seen);
        for (const Piece& piece : order) {
            EXPECT_TRUE(unit->Write(ten + piece.offset, piece.offset, piece.size));
            EXPECT_EQ(seen.calls, piece.callsAfter);
        }
        EXPECT_EQ(seen.crc, Crc32(ten, 10, 0));
        EXPECT_TRUE(IOUnit::Release(unit));
    }
}

TEST(IOChecksumUnit, AReadPastTheEndIsCutAndFinishesTheRange)
{
    std::string data(300, '\0');
    // 13 is odd, so the first 256 values are all different and a range cut at the wrong place
    // changes the digest.
    for (size_t index = 0; index < data.size(); ++index)
        data[index] = char(index * 13);
    IOUnit* memory = IOMemoryUnit::Create();
    ASSERT_TRUE(memory->Write(data.data(), 0, 300));
    Seen seen;
    IOChecksumUnit* md5 = nullptr;
    IOUnit* unit = IOMD5ChecksumUnit::Create(nullptr, memory, NoteMd5, 100, &md5);
    ASSERT_NE(md5, nullptr);
    EXPECT_EQ(unit->GetIdentifier(), FourCC("crc "));
    md5->SetUserValue(&seen);
    char buffer[200];
    uint32_t count = 0;
    // The range ends at 100, so a read of 200 bytes has to be cut. Without a count the caller
    // could not learn of that, and the read fails; with one it succeeds with 100 bytes and
    // completes the range.
    EXPECT_FALSE(unit->Read(buffer, 0, 200, nullptr));
    EXPECT_TRUE(unit->Read(buffer, 0, 200, &count));
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.digest, Md5Of(data.data(), 100));

    // Cleared so that the range error checked below can only come from the next read.
    ErrorState::Get()->SetLastError(0);
    EXPECT_FALSE(unit->Read(buffer, 100, 1, &count));
    EXPECT_EQ(ErrorState::Get()->GetLastError(), kFileErrorRange);
    ASSERT_NE(ErrorState::Get()->GetRecords(), nullptr);
    EXPECT_STREQ(ErrorState::Get()->GetRecords()->message, "IOChecksumUnit::Clamp - Range Error");
    // Writes are refused, not cut: 90 + 20 ends at 110, beyond the range. SetSize accepts the end
    // itself, 100, but not 101.
    EXPECT_FALSE(unit->Write(buffer, 100, 1));
    EXPECT_FALSE(unit->Write(buffer, 90, 20));
    EXPECT_FALSE(unit->SetSize(101));
    EXPECT_TRUE(unit->SetSize(100));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(IOUnit::Release(unit));
}

TEST(IOChecksumUnit, CreationWithoutCallbackOrInnerAndTheCallbacksAnswer)
{
    IOUnit* memory = IOMemoryUnit::Create();
    // A non-null value that is never dereferenced, so that the null check below proves Create
    // clears the out-parameter. Without a callback Create answers the inner unit itself, which is
    // why `memory` is still usable and is released separately at the end.
    IOChecksumUnit* unit = reinterpret_cast<IOChecksumUnit*>(&memory);
    EXPECT_EQ(IOCRCChecksumUnit::Create(nullptr, memory, nullptr, 10, &unit), memory);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(IOMD5ChecksumUnit::Create(nullptr, nullptr, NoteMd5, 10), nullptr);

    Seen seen;
    seen.answer = 0;
    IOUnit* crc = CrcUnit(4, &seen);
    EXPECT_FALSE(crc->Write("abcd", 0, 4)); // the callback's answer
    EXPECT_TRUE(crc->Write("abcd", 0, 4));  // finished: no second call
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(IOUnit::Release(crc));
    EXPECT_TRUE(IOUnit::Release(memory));

    // The forms with the stream and its range first build the same units and refuse the same way.
    Seen reordered;
    IOChecksumUnit* crcUnit = nullptr;
    IOChecksumUnit* md5Unit = nullptr;
    IOUnit* inner = IOCRCChecksumUnit::Create(IOMemoryUnit::Create(), 4, NoteCrc, nullptr, &crcUnit);
    // The MD5 unit sits on the CRC unit, so one write passes through both. Each finishes its own
    // range of 4 bytes, and as they share one Seen the count reaches 2.
    IOUnit* both = IOMD5ChecksumUnit::Create(inner, 4, NoteMd5, nullptr, &md5Unit);
    ASSERT_EQ(inner, crcUnit);
    ASSERT_EQ(both, md5Unit);
    crcUnit->SetUserValue(&reordered);
    md5Unit->SetUserValue(&reordered);
    EXPECT_TRUE(both->Write("abcd", 0, 4));
    EXPECT_EQ(reordered.calls, 2);
    EXPECT_EQ(reordered.crc, Crc32("abcd", 4, 0));
    EXPECT_EQ(reordered.digest, Md5Of("abcd", 4));
    EXPECT_TRUE(IOUnit::Release(both));
    EXPECT_EQ(IOCRCChecksumUnit::Create(nullptr, 4, NoteCrc), nullptr);
    IOUnit* plain = IOMemoryUnit::Create();
    EXPECT_EQ(IOMD5ChecksumUnit::Create(plain, 4, nullptr), plain);
    EXPECT_TRUE(IOUnit::Release(plain));

    // A range that is not completed is never finished.
    Seen unfinished;
    IOUnit* open = CrcUnit(10, &unfinished);
    EXPECT_TRUE(open->Write("abc", 0, 3));
    EXPECT_TRUE(IOUnit::Release(open));
    // Checked after the release, so closing the unit with 3 of its 10 bytes hashed does not count
    // as finishing either.
    EXPECT_EQ(unfinished.calls, 0);
}

// Writes a stream in random pieces, sometimes writing back over what was written, and answers both
// digests.
std::pair<uint32_t, std::string> HashStream(const std::vector<uint8_t>& data, uint32_t seed)
{
    Seen crcSeen;
    Seen md5Seen;
    IOChecksumUnit* crcUnit = nullptr;
    IOChecksumUnit* md5Unit = nullptr;
    IOUnit* crc = IOCRCChecksumUnit::Create(nullptr, IOMemoryUnit::Create(), NoteCrc, int64_t(data.size()), &crcUnit);
    IOUnit* top = IOMD5ChecksumUnit::Create(nullptr, crc, NoteMd5, int64_t(data.size()), &md5Unit);
    crcUnit->SetUserValue(&crcSeen);
    md5Unit->SetUserValue(&md5Seen);
    std::mt19937 random(seed);
    // Each piece is written from a buffer that is scribbled over as soon as the write returns: a unit
    // that hashes after it returned must have copied what it hashes.
    std::vector<uint8_t> piece;
    const auto write = [&](size_t at, size_t length) {
        piece.assign(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
        EXPECT_TRUE(top->Write(piece.data(), int64_t(at), uint32_t(length)));
        std::fill(piece.begin(), piece.end(), uint8_t(0xA5));
    };
    size_t offset = 0;
    while (offset < data.size()) {
        // Pieces below and above the size that is hashed on a worker.
        size_t length = std::min<size_t>(data.size() - offset, 1 + random() % 600000);
        write(offset, length);
        if (random() % 4 == 0 && offset > 0) {
            // `back` lies in 0 to offset - 1 and the rewrite stops at `offset`, where the piece
            // just written begins. With offset 1000 and back 300, bytes 300 to 999 pass a second
            // time with the same content and must not be hashed again.
            size_t back = random() % offset;
            write(back, offset - back);
        }
        offset += length;
    }
    // Both callbacks must have run by the time the writes have returned, without waiting for the
    // release.
    EXPECT_EQ(crcSeen.calls, 1);
    EXPECT_EQ(md5Seen.calls, 1);
    // Released before returning because the units point to the two local Seen objects.
    EXPECT_TRUE(IOUnit::Release(top));
    return {crcSeen.crc, md5Seen.digest};
}

TEST(IOChecksumUnitConcurrency, WritesHashedOnAPoolWorkerGiveTheSameDigests)
{
    std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
    std::mt19937 random(7);
    for (uint8_t& byte : data)
        byte = uint8_t(random());
    // Run first without a pool and checked against the one-shot functions. The pooled run uses the
    // same seed and so the same sequence of pieces, at least six for this size, which leaves the
    // place of hashing as the only difference.
    auto alone = HashStream(data, 11);
    EXPECT_EQ(alone.first, Crc32(data.data(), data.size(), 0));
    EXPECT_EQ(alone.second, Md5Of(data.data(), data.size()));
    {
        WorkerPool pool;
        IOChecksumUnit::SetWorkerPool(&pool);
        auto pooled = HashStream(data, 11);
        // The pool is taken back before the block ends and destroys it; otherwise the static
        // setting would keep a dangling pointer for later units.
        IOChecksumUnit::SetWorkerPool(nullptr);
        EXPECT_EQ(pooled, alone);
    }
}

} // namespace
