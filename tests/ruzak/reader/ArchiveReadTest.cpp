// Reading files back byte-exact through every stored form the fixture tool writes, whole and in
// pieces, and through the file unit's queries.
#include <gtest/gtest.h>

#include <algorithm>

#include "packages/ruzak/KFile.h"
#include "packages/ruzak/RuzakUnit.h"
#include "ruzak/codec/ExplodeEncoder.h"
#include "ruzak/reader/ReaderFixture.h"

namespace Tarnvale::ReaderTest {
namespace {

// Writes files in many stored forms, opens them through the public calls and compares the bytes
// with the data they were made from. The same size and seed give the same data again, so most
// checks rebuild the expected content instead of reading it from somewhere. Whole-file loads come
// first, then reads in pieces and the unit's queries. The last two tests change the archive
// between writing and opening, to get imploded data, which the test encodes itself, and content
// that no longer matches its CRC.
class ArchiveReadTest : public ReaderFixture {};

// Sizes around the sector boundaries of a 4096-byte sector, and one that overflows the scratch area.
const size_t kSizes[] = {0, 1, 3, 4095, 4096, 4097, 40000, 3 << 20};

TEST_F(ArchiveReadTest, EveryStoredFormReadsBackByteExact)
{
    // Each row is one combination of archive options and file options, and runs with all the sizes
    // in kSizes.
    const struct {
        const char* archive; // archive options
        const char* file;    // options of every file
    } variants[] = {
        {"", "plain"},
        {"", "zlib"},
        {"", "single"},
        {"", "zlib,encrypt"},
        {"", "zlib,encrypt,poskey"},
        {"", "plain,encrypt"},
        {"", "single,encrypt,poskey"},
        {"", "zlib,nochecksums"},
        {"", "zlib,shorttable"},
        {"", "zlib,level=0"},
        {"--version 0", "zlib"},
        {"--extended", "zlib,encrypt"},
        {"--user-data-size 700 --md5", "zlib"},
        {"--host-prefix-size 1000", "single"},
        {"--sector-size 512", "zlib,encrypt"},
        {"--sector-size 65536", "zlib"},
        {"--no-attributes", "zlib"},
    };
    // The same archive file is written again for each variant. The scoped archive ends with the
    // loop body, so it is gone before the next variant is written.
    for (const auto& v : variants) {
        std::string arguments = v.archive;
        // The index picks the size and also serves as the seed, so the files differ from each
        // other and the check below can rebuild each one from its index.
        for (size_t i = 0; i < std::size(kSizes); ++i)
            arguments += " " + File("dir\\f" + std::to_string(i) + ".bin", MakeData(kSizes[i], uint32_t(i)), v.file);
        const std::string path = Create("a.ruz", arguments);
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive)) << v.archive << " / " << v.file;
        for (size_t i = 0; i < std::size(kSizes); ++i) {
            const std::string name = "dir\\f" + std::to_string(i) + ".bin";
            bool ok = false;
            const std::string data = Load(archive, name.c_str(), &ok);
            // The flag is checked besides the content, because for the empty file a failed load
            // could give the same empty string as a good one.
            EXPECT_TRUE(ok) << v.archive << " / " << v.file << " / " << name;
            // The comparison stands inside EXPECT_TRUE, so a mismatch prints the variant and name
            // and not up to 3 MiB of data.
            EXPECT_TRUE(data == MakeData(kSizes[i], uint32_t(i))) << v.archive << " / " << v.file << " / " << name;
        }
    }
}

TEST_F(ArchiveReadTest, ReadsInPiecesAdvanceThePositionAndAShortReadSetsEndOfFile)
{
    const std::string content = MakeData(50000, 7);
    const std::string path = Create("a.ruz", File("a.bin", content, "zlib") + " " + File("b.bin", content, "plain"));
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    for (const char* name : {"a.bin", "b.bin"}) {
        IOUnit* unit = nullptr;
        ASSERT_EQ(KFileOpenFileEx(archive, name, 0, &unit), kOpenFileInArchive);
        std::string data;
        // The reads end at 1, 4096, 8193, 8526 and 16718. They stop right on a sector boundary,
        // one byte past one, inside a sector, and run across several sectors.
        for (uint32_t piece : {1u, 4095u, 4097u, 333u, 8192u}) {
            std::string part(piece, '\0');
            ASSERT_TRUE(KFileReadFile(part.data(), unit, piece)) << name;
            data += part;
        }
        // The buffer asks for 50000 bytes while only 33282 are left, which makes this the short
        // read.
        std::string rest(content.size(), '\0');
        // The last error is cleared first, so the end-of-file code below can only come from this
        // read. The call itself still answers true.
        KFileSetLastError(0);
        EXPECT_TRUE(KFileReadFile(rest.data(), unit, uint32_t(rest.size()))) << name;
        EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_END_OF_FILE)) << name;
        // Only the bytes that were really left are kept; the length is computed before data grows.
        data += rest.substr(0, content.size() - data.size());
        EXPECT_TRUE(data == content) << name;
        // The position stops at the end of the file and does not move on by the number of bytes
        // asked for.
        EXPECT_EQ(IORuzakUnit::From(unit)->position, content.size());
        IOUnit::Release(unit);
    }
}

TEST_F(ArchiveReadTest, FileUnitsAnswerForTheirEntry)
{
    // Both files get the same content, so what differs between the two units comes from how they
    // are stored.
    const std::string content = MakeData(20000, 3);
    const std::string path = Create("a.ruz", File("a.bin", content, "zlib,time=0x1234567890") + " " +
                                                 File("b.bin", content, "plain") + " --md5");
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    IOUnit* a = nullptr;
    IOUnit* b = nullptr;
    ASSERT_EQ(KFileOpenFileEx(archive, "a.bin", 0, &a), kOpenFileInArchive);
    ASSERT_EQ(KFileOpenFileEx(archive, "b.bin", 0, &b), kOpenFileInArchive);
    IORuzakUnit* fa = IORuzakUnit::From(a);
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(KFileGetFileSize(a), content.size());
    // A strict comparison: the compressed size of the zlib file has to be smaller, while that of
    // the plain file equals its full size.
    EXPECT_LT(KFileGetCompressedSize(a), content.size());
    EXPECT_EQ(KFileGetCompressedSize(b), content.size());
    EXPECT_EQ(KFileGetFileOffset(a), 44u); // the first file's data follows the header
    EXPECT_EQ(fa->GetFileTime(), 0x1234567890u);
    EXPECT_NE(fa->GetFileCRC(), 0u);
    // The CRCs agree although the stored bytes differ, so the CRC belongs to the plain content.
    EXPECT_EQ(fa->GetFileCRC(), IORuzakUnit::From(b)->GetFileCRC());
    // This asks only that one of the first three digest bytes is not zero, as a sign that the
    // digest was loaded; its value is not compared.
    EXPECT_NE(fa->GetFileMD5()[0] | fa->GetFileMD5()[1] | fa->GetFileMD5()[2], 0);
    EXPECT_STREQ(fa->GetFileName(), "a.bin");
    EXPECT_TRUE(fa->GetFileFlags() & 0x80000000);
    EXPECT_FALSE(fa->IsEncrypted());
    // The archive was opened with no flags, and its units refuse both writing and a change of
    // size.
    EXPECT_FALSE(a->Write("x", 0, 1));
    EXPECT_FALSE(a->SetSize(1));
    KFileArchive owner = nullptr;
    EXPECT_TRUE(KFileGetFileArchive(a, &owner));
    EXPECT_EQ(owner, archive.handle);

    // The archive lives on with its units after its handle is closed.
    ASSERT_TRUE(KFileCloseArchive(archive));
    archive.handle = nullptr;
    std::string data(content.size(), '\0');
    // The queries above must not have moved the position, as this read expects the file from its
    // first byte.
    EXPECT_TRUE(KFileReadFile(data.data(), a, uint32_t(data.size())));
    EXPECT_TRUE(data == content);
    IOUnit::Release(a);
    IOUnit::Release(b);
}

// The stored form of an imploded file: whole (single unit) or a sector offset table of n + 2 entries
// without a checksum table and imploded sectors, each stored raw where imploding does not shrink it.
std::string Implode(const std::string& content, uint32_t sectorSize, bool single)
{
    // The packed form is used only when it is strictly shorter. A piece stored at its full length
    // is therefore always raw, which lets a reader tell the two apart by length alone.
    const auto implode = [](const std::string& piece) {
        CodecTest::ExplodeEncoder encoder(1, 6);
        encoder.Compress(CodecTest::Bytes(piece.begin(), piece.end()));
        const std::string packed(encoder.Data().begin(), encoder.Data().end());
        return packed.size() < piece.size() ? packed : piece;
    };
    if (single)
        return implode(content);
    // Rounds up, so a partial last sector counts: 600000 bytes in sectors of 4096 give 147, the
    // last one with 1984 bytes.
    const uint32_t sectors = uint32_t((content.size() + sectorSize - 1) / sectorSize);
    std::string table(4 * (sectors + 2), '\0');
    std::string data;
    // Each entry is written before its sector is appended, so entry i is the start of sector i and
    // the end of the one before. For 147 sectors the table has 149 entries in 596 bytes, and entry
    // 0 is 596. The last two entries are equal, which leaves the checksum table empty.
    for (uint32_t i = 0; i <= sectors + 1; ++i) {
        StoreLittleEndian32(reinterpret_cast<uint8_t*>(table.data()) + 4 * i, uint32_t(table.size() + data.size()));
        if (i < sectors)
            data += implode(content.substr(size_t(i) * sectorSize, sectorSize));
    }
    return table + data;
}

TEST_F(ArchiveReadTest, ImplodedFilesReadBack)
{
    // 600,000 bytes: more stored sectors than the scratch area holds, so most decode in place.
    const std::string content = MakeData(600000, 21);
    // The tool stores the prepared bytes as plain data and so leaves them as they are. Without an
    // attributes file there is no CRC of the packed bytes that could contradict the decoded
    // content.
    const std::string path =
        Create("a.ruz", File("sectors.bin", Implode(content, 4096, false), "plain") + " " +
                            File("single.bin", Implode(content, 4096, true), "plain") + " --no-attributes");
    Tamper(Host("a.ruz"), [&](std::string&, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
        // The entries are now declared imploded; the second has the single-unit bit 0x01000000 as
        // well, matching the form without an offset table.
        blocks[0].flags = 0x80000100;
        blocks[1].flags = 0x81000100;
        // The tool recorded the length of the packed bytes as the file size, so the plain size has
        // to be put in its place.
        blocks[0].fileSize = blocks[1].fileSize = uint32_t(content.size());
    });
    testing::internal::CaptureStderr();
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    for (const char* name : {"sectors.bin", "single.bin"}) {
        bool ok = false;
        EXPECT_TRUE(Load(archive, name, &ok) == content) << name;
        EXPECT_TRUE(ok) << name;
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(ArchiveReadTest, ACrcMismatchFailsTheRead)
{
    const std::string content = MakeData(9000, 5);
    const std::string path =
        Create("a.ruz", File("plain.bin", content, "plain") + " " + File("zlib.bin", content, "zlib,nochecksums"));
    // Change one stored byte of each file without touching its CRC in the attributes file.
    Tamper(Host("a.ruz"), [](std::string& bytes, Ruzak::ArchiveHeader&, std::vector<RawBlock>& blocks) {
        // One flipped bit in plain.bin leaves its sizes and table entry intact, so only the CRC
        // can show the change.
        bytes[blocks[0].position + 100] ^= 0x01;
        blocks[1].flags &= ~uint32_t(0x04000000); // whole-file CRC checked
    });
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    // The flag starts as true, so the false expected below has to come from the load.
    bool ok = true;
    Load(archive, "plain.bin", &ok);
    EXPECT_FALSE(ok);
    // The content of zlib.bin is intact, so the whole-file check must pass here. This keeps the
    // test from being met by a reader that refuses any file it checks.
    EXPECT_EQ(Load(archive, "zlib.bin", &ok), content);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace Tarnvale::ReaderTest
