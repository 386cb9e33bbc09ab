// Archives written by the archive library (zlib sectors, checksum tables, MD5s) with damaged bytes,
// read through repair from nginx serving the repair index and condensed data: flipped sectors read
// back byte-exact, a second process reads them from the repair cache, damage the server cannot cure
// ends in a message; a streamed archive's damaged chunk is downloaded again, up to its limit.
#include "streaming/StreamingFixture.h"
#include "support/RepairServerKit.h"

#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/RuzakUnit.h"
#include "system/file/DriveMap.h"
#include "system/file/PathLookup.h"
#include "system/hash/ByteOrder.h"
#include "system/log/Log.h"
#include "system/streaming/Repair.h"
#include "system/streaming/RepairCache.h"
#include "system/time/System.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

using namespace Tarnvale;
using TarnvaleTest::PatternData;
using TarnvaleTest::ReadHostFile;
using TarnvaleTest::WriteHostFile;

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kBlock = 4096; // of the condensed data

// Text that compresses: its sectors are stored compressed.
std::string Text(size_t size)
{
    std::string data = PatternData(size, 9);
    for (char& c : data)
        c = "repair the sector "[uint8_t(c) % 18];
    return data;
}

const std::string kText = Text(40000);            // ten sectors, compressed
const std::string kNoise = PatternData(200000, 4); // sectors stored raw in a compressed file
const char* const kTextName = "Data\\text.txt";
const char* const kNoiseName = "Data\\noise.bin";

bool WriteArchive(const char* path)
{
    constexpr uint32_t kMode = kFileModeRead | kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways;
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, path, kMode);
    KFileArchive archive = nullptr;
    if (unit == nullptr || !KFileCreateArchive(unit, "game.ruz", 0, 0, &archive, kSector))
        return false;
    IOUnit::Release(unit);
    bool ok = KFileSetChecksumFlags(archive, Ruzak::kChecksumCrc32 | Ruzak::kChecksumMd5);
    for (const auto& [name, data] : {std::pair{kTextName, &kText}, std::pair{kNoiseName, &kNoise}}) {
        IOUnit* file = nullptr;
        ok = ok && KFileCreateFile(archive, name, uint32_t(data->size()), kCreateFileCompress, &file) &&
             KFileWriteFile(file, data->data(), uint32_t(data->size()));
        if (file != nullptr)
            ok = IOUnit::Release(file) && ok;
    }
    return KFileCloseArchive(archive) && ok;
}

// Where a file's stored data lies in the archive, its MD5 and its sector offset table.
struct StoredFile {
    uint64_t position = 0;
    Md5Digest md5;
    std::vector<uint32_t> table;
};

StoredFile Describe(KFileArchive archive, const char* name, const std::string& archiveBytes)
{
    StoredFile file;
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(archive, name, 0, &unit) != 1)
        return file;
    file.position = KFileGetFileOffset(unit);
    std::memcpy(file.md5.bytes, IORuzakUnit::From(unit)->GetFileMD5(), 16);
    const uint32_t sectors = (KFileGetFileSize(unit) + kSector - 1) / kSector;
    IOUnit::Release(unit);
    for (uint32_t i = 0; i < sectors + 2; ++i)
        file.table.push_back(
            LoadLittleEndian32(reinterpret_cast<const uint8_t*>(archiveBytes.data()) + file.position + 4 * i));
    return file;
}

std::string Load(KFileArchive archive, const char* name)
{
    void* buffer = nullptr;
    uint32_t size = 0;
    if (!KFileLoadFile(name, archive, &buffer, &size))
        return "<failed>";
    std::string data(static_cast<const char*>(buffer), size);
    KFileUnloadFile(buffer);
    return data;
}

// One read of the whole file through its unit (KFileReadFile would try a failed read twice).
bool ReadOnce(KFileArchive archive, const char* name)
{
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(archive, name, 0, &unit) != 1)
        return false;
    std::string data(KFileGetFileSize(unit), '\0');
    uint32_t count = 0;
    const bool ok = unit->Read(data.data(), 0, uint32_t(data.size()), &count);
    IOUnit::Release(unit);
    return ok;
}

void FlipByte(const std::string& hostPath, uint64_t at)
{
    std::string bytes = ReadHostFile(hostPath);
    bytes[at] ^= 0x21;
    WriteHostFile(hostPath, bytes);
}

// Closes the open log files, which name their folder by drive letter: a later test maps the drive
// to another folder.
void CloseLogs()
{
    if (Log::Lock(Log::kConfigDefault)) {
        Log::CloseIdleFiles(true);
        Log::Unlock();
    }
}

std::string RepairLog(const std::string& hostPath)
{
    CloseLogs();
    return ReadHostFile(hostPath);
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The game folder "C:\Game" is the program's base folder (repair cache and log); the archive lies in
// its "Data" folder, the repair server's files under "server".
class RepairedArchive : public TarnvaleTest::StreamingFixture {
protected:
    void SetUp() override
    {
        StreamingFixture::SetUp();
        CloseLogs();
        std::filesystem::create_directories(Host("Game/Data"));
        System::OverrideBaseDirectory("C:\\Game\\");
        RepairCache::Initialize();
        ASSERT_NE(Nginx().Port(), 0);
    }

    void TearDown() override
    {
        CloseLogs();
        Repair::SetServer("");
        RepairCache::Shutdown();
        System::OverrideBaseDirectory(nullptr);
        StreamingFixture::TearDown();
    }

    std::string Server() const { return "127.0.0.1:" + std::to_string(nginx_->Port()); }

    // Writes the archive at `path` (on drive C:) and describes both of its files.
    void MakeArchive(const char* path, const std::string& hostPath)
    {
        ASSERT_TRUE(WriteArchive(path));
        KFileArchive archive = nullptr;
        ASSERT_TRUE(KFileOpenArchive(path, 0, 0, &archive));
        const std::string bytes = ReadHostFile(hostPath);
        text_ = Describe(archive, kTextName, bytes);
        noise_ = Describe(archive, kNoiseName, bytes);
        ASSERT_TRUE(KFileCloseArchive(archive));
        ASSERT_EQ(text_.table.size(), 12u);
    }

    // The game's archive with both files' plain bytes on the repair server.
    void MakeGameArchive()
    {
        MakeArchive("C:\\Game\\Data\\game.ruz", Host("Game/Data/game.ruz"));
        TarnvaleTest::RepairServerKit kit(Host("server"));
        kit.Add(text_.md5, kText, kBlock);
        kit.Add(noise_.md5, kNoise, kBlock);
        ASSERT_EQ(kit.DataPath(), Host("server/repair/Condensed/data.bin"));
    }

    // The same from an empty repair server, game folder and repair cache, without a server set.
    void MakeFreshGameArchive()
    {
        std::filesystem::remove_all(Host("server/repair"));
        std::filesystem::remove_all(Host("Game/Data"));
        std::filesystem::create_directories(Host("Game/Data"));
        RepairCache::Initialize();
        Repair::SetServer("");
        MakeGameArchive();
    }

    // The archive offset of a byte inside sector `sector` of a file.
    static uint64_t InSector(const StoredFile& file, uint32_t sector)
    {
        return file.position + file.table[sector] + (file.table[sector + 1] - file.table[sector]) / 2;
    }

    std::string GameArchive() const { return Host("Game/Data/game.ruz"); }
    std::string LogText() { return RepairLog(Host("Game/Logs/Repair.log")); }

    StoredFile text_;
    StoredFile noise_;
};

} // namespace

TEST_F(RepairedArchive, FlippedSectorsReadBackFromTheServerAndASecondProcessReadsThemFromTheCache)
{
    MakeGameArchive();
    ASSERT_EQ(text_.table[4] - text_.table[3] < kSector, true); // a compressed sector
    ASSERT_EQ(noise_.table[3] - noise_.table[2], kSector);      // a sector stored raw
    FlipByte(GameArchive(), InSector(text_, 3));
    FlipByte(GameArchive(), InSector(noise_, 2));
    Repair::SetServer(Server());

    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_NE(Ruzak::GetArchivePtr(archive, false)->repairContext, nullptr);
    EXPECT_TRUE(Load(archive, kTextName) == kText);
    EXPECT_TRUE(Load(archive, kNoiseName) == kNoise);
    // The index slots and the data of each file; the text's fourth block with its MD5.
    const std::vector<TarnvaleTest::NginxRequest> requests = Nginx().Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].path, "/repair/Condensed/data.bin");
    EXPECT_EQ(requests[1].range, "bytes=12336-16447");
    // Read again, the repaired sectors come from the cache; nothing is asked.
    EXPECT_TRUE(Load(archive, kTextName) == kText);
    EXPECT_TRUE(Load(archive, kNoiseName) == kNoise);
    EXPECT_EQ(Nginx().Requests().size(), 4u);
    ASSERT_TRUE(KFileCloseArchive(archive));

    const std::string log = LogText();
    char hex[33];
    text_.md5.ToHex(hex);
    const std::string key = std::to_string(text_.table[3]);
    EXPECT_NE(log.find(std::string("Repair Start: md5=") + hex + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Repairing: md5=" + std::string(hex) + ", offset=" + key + ", length=4096\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  Repaired from internet: offset=" + key + ", length=4096\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Repair Succeeded: md5=") + hex + "\n"), std::string::npos) << log;

    // Another process repairs both sectors from the cache files alone.
    char self[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = "TARNVALE_REPAIR_CHILD='" + Root() + "' TARNVALE_REPAIR_SERVER='" + Server() + "' '" +
                                self + "' --gtest_filter=RepairedArchiveChild.RepairsFromTheCacheFiles > '" +
                                Host("child.log") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadHostFile(Host("child.log"));
    EXPECT_NE(ReadHostFile(Host("child.log")).find("[  PASSED  ] 1 test"), std::string::npos);
    EXPECT_EQ(Nginx().Requests().size(), 4u);
    EXPECT_EQ(CountOf(LogText(), "  Repaired from memory cache: offset=" + key + ", length=4096\n"), 1u);
}

// The second process of the test above; skipped when run on its own.
TEST(RepairedArchiveChild, RepairsFromTheCacheFiles)
{
    const char* root = std::getenv("TARNVALE_REPAIR_CHILD");
    const char* server = std::getenv("TARNVALE_REPAIR_SERVER");
    if (root == nullptr || server == nullptr)
        GTEST_SKIP() << "runs as the second process of RepairedArchive";
    ASSERT_TRUE(DriveMap::SetRoot('C', root));
    PathLookup::Clear();
    System::OverrideBaseDirectory("C:\\Game\\");
    RepairCache::Initialize();
    Repair::SetServer(server);
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_TRUE(Load(archive, kTextName) == kText);
    EXPECT_TRUE(Load(archive, kNoiseName) == kNoise);
    EXPECT_TRUE(KFileCloseArchive(archive));
    Repair::SetServer("");
    CloseLogs();
}

TEST_F(RepairedArchive, WithoutAServerTheArchiveHasNoContextAndTheFlippedSectorFails)
{
    MakeGameArchive();
    FlipByte(GameArchive(), InSector(text_, 3));
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_EQ(Ruzak::GetArchivePtr(archive, false)->repairContext, nullptr);
    EXPECT_EQ(Load(archive, kTextName), "<failed>");
    EXPECT_NE(Messages().find("4:ReadSectors/DecompressData failed\n"), std::string::npos) << Messages();
    EXPECT_TRUE(Load(archive, kNoiseName) == kNoise);
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_TRUE(Nginx().Requests().empty());
}

TEST_F(RepairedArchive, DamageThatTheServerCannotCureEndsInAMessage)
{
    const struct {
        const char* what;
        // Damages the archive, the server's data (host path) or both; the file read is the result.
        std::function<const char*(const std::string& data)> damage;
        const char* message; // "" when the file reads back byte-exact
        size_t requests;
    } cases[] = {
        {"a checksum table entry: the sector is fetched as it is",
         [this](const std::string&) {
             EXPECT_EQ(text_.table[11] - text_.table[10], 40u); // the checksum table is stored raw
             FlipByte(GameArchive(), text_.position + text_.table[10] + 4 * 4);
             return kTextName;
         },
         "", 2},
        {"a sector whose block fails its MD5 on the server, three times",
         [this](const std::string& data) {
             FlipByte(GameArchive(), InSector(text_, 3));
             FlipByte(data, 3 * (kBlock + 16) + 100);
             return kTextName;
         },
         "Failed to Repair Bad File Data", 4},
        {"a sector the server's data ends within",
         [this](const std::string& data) {
             FlipByte(GameArchive(), InSector(text_, 3));
             WriteHostFile(data, ReadHostFile(data).substr(0, 3 * (kBlock + 16) + 100));
             return kTextName;
         },
         "Failed to Repair Bad File Data", 4},
        {"a raw sector the server holds the same wrong bytes of, without block MD5s",
         [this](const std::string&) {
             FlipByte(GameArchive(), InSector(noise_, 2));
             std::string wrong = kNoise;
             wrong[2 * kSector + (noise_.table[3] - noise_.table[2]) / 2] ^= 0x21;
             TarnvaleTest::RepairServerKit(Host("server2")).Add(noise_.md5, wrong, 0);
             std::filesystem::remove_all(Host("server/repair"));
             std::filesystem::rename(Host("server2/repair"), Host("server/repair"));
             return kNoiseName;
         },
         "Corrupt Block/Hash Table", 2},
        {"a sector offset table",
         [this](const std::string&) {
             std::string bytes = ReadHostFile(GameArchive());
             StoreLittleEndian32(reinterpret_cast<uint8_t*>(bytes.data()) + text_.position + 4 * 5,
                                 text_.table[3]);
             WriteHostFile(GameArchive(), bytes);
             return kTextName;
         },
         "Corrupt Block/Hash Table", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFreshGameArchive();
        const size_t before = Nginx().Requests().size();
        const char* name = c.damage(Host("server/repair/Condensed/data.bin"));
        Repair::SetServer(Server());
        KFileArchive archive = nullptr;
        ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
        if (c.message[0] == '\0') {
            EXPECT_TRUE(Load(archive, name) == (name == kTextName ? kText : kNoise));
        } else {
            EXPECT_FALSE(ReadOnce(archive, name));
            EXPECT_EQ(LastMessage(), c.message) << Messages();
        }
        EXPECT_EQ(Nginx().Requests().size() - before, c.requests);
        ASSERT_TRUE(KFileCloseArchive(archive));
    }
}

TEST_F(RepairedArchive, AStreamedArchivesDamagedChunkIsDownloadedAgain)
{
    std::filesystem::create_directories(Host("server/Data"));
    MakeArchive("C:\\server\\Data\\game.ruz", Host("server/Data/game.ruz"));
    const std::string served = ReadHostFile(Host("server/Data/game.ruz"));
    Repair::SetServer(Server());
    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nData/game.ruz;" + std::to_string(served.size()) +
                               ";src;0\n"));
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_TRUE(Load(archive, kTextName) == kText);
    ASSERT_TRUE(KFileCloseArchive(archive));
    StopStreaming();

    // The sector's stored bytes change in the ".part" file.
    const uint64_t at = InSector(text_, 3);
    const std::string part = ReadHostFile(Host("Game/Data/game.ruz.part"));
    const size_t stored = part.find(served.substr(at - 32, 64));
    ASSERT_NE(stored, std::string::npos);
    FlipByte(Host("Game/Data/game.ruz.part"), stored + 32);
    const size_t before = Nginx().Requests().size();

    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nData/game.ruz;" + std::to_string(served.size()) +
                               ";src;0\n"));
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    EXPECT_TRUE(Load(archive, kTextName) == kText);
    ASSERT_TRUE(KFileCloseArchive(archive));
    const std::vector<TarnvaleTest::NginxRequest> requests = Nginx().Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, "/Data/game.ruz");
    const uint64_t chunk = at / kChunkSize * kChunkSize;
    EXPECT_EQ(requests.back().range.rfind("bytes=" + std::to_string(chunk) + "-", 0), 0u) << requests.back().range;
    const std::string line = "Repairing streamed data by forcing it to re-download.  Offset=" +
                             std::to_string(text_.position + text_.table[3]) +
                             " length=" + std::to_string(text_.table[4] - text_.table[3]) + ".\n";
    EXPECT_EQ(CountOf(LogText(), line), 1u) << LogText();
}

TEST_F(RepairedArchive, TheTwentyFirstForcedDownloadOfAStreamedArchiveIsRefused)
{
    std::filesystem::create_directories(Host("server/Data"));
    MakeArchive("C:\\server\\Data\\game.ruz", Host("server/Data/game.ruz"));
    // The server itself holds the damaged bytes: every download brings them again.
    FlipByte(Host("server/Data/game.ruz"), InSector(text_, 3));
    const uint64_t size = std::filesystem::file_size(Host("server/Data/game.ruz"));
    Repair::SetServer(Server());
    ASSERT_TRUE(StartStreaming("source=" + Nginx().Url("/") + "\nData/game.ruz;" + std::to_string(size) + ";src;0\n"));
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    const size_t before = Nginx().Requests().size();
    EXPECT_FALSE(ReadOnce(archive, kTextName));
    const ErrorRecord* record = ErrorState::Get()->GetRecords();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "Maximum Streaming Retries Exceeded");
    EXPECT_EQ(record->code, 100);
    EXPECT_EQ(record->domain, kErrorDomainStreaming);
    ASSERT_TRUE(KFileCloseArchive(archive));
    EXPECT_EQ(CountOf(LogText(), "Repairing streamed data by forcing it to re-download."), 20u);
    EXPECT_GE(Nginx().Requests().size() - before, 20u);
}

namespace {

class RepairConcurrency : public RepairedArchive {
protected:
    void TearDown() override
    {
        System::OverrideLogicalProcessorsPerPackage(0);
        RepairedArchive::TearDown();
    }
};

} // namespace

TEST_F(RepairConcurrency, ReadersInParallelJobsAndThreadsRepairTheSameArchive)
{
    MakeGameArchive();
    // A damaged sector in each of the eight jobs of a read of the whole noise file, two in the text.
    for (uint32_t sector = 3; sector < 49; sector += 6)
        FlipByte(GameArchive(), InSector(noise_, sector));
    FlipByte(GameArchive(), InSector(text_, 2));
    FlipByte(GameArchive(), InSector(text_, 8));
    System::OverrideLogicalProcessorsPerPackage(8);
    Repair::SetServer(Server());
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
    std::string results[4];
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; ++k)
        readers.emplace_back([&results, archive, k] { results[k] = Load(archive, k % 2 == 0 ? kNoiseName : kTextName); });
    for (std::thread& reader : readers)
        reader.join();
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(results[k] == (k % 2 == 0 ? kNoise : kText)) << "reader " << k;
    ASSERT_TRUE(KFileCloseArchive(archive));
    // Each damaged sector was fetched once: the index slots once per file, then its data, sectors lying
    // close together in one request. (A sector found damaged only after such a request may lie in the
    // bytes between the ones it fetched: then it is asked for again.)
    size_t indexes = 0;
    std::set<std::pair<std::string, uint64_t>> starts;
    size_t requests = 0;
    for (const TarnvaleTest::NginxRequest& request : Nginx().Requests()) {
        if (request.path.size() > 4 && request.path.compare(request.path.size() - 4, 4, ".IDX") == 0) {
            ++indexes;
            continue;
        }
        unsigned long long first = 0, last = 0;
        ASSERT_EQ(std::sscanf(request.range.c_str(), "bytes=%llu-%llu", &first, &last), 2) << request.range;
        EXPECT_TRUE(starts.emplace(request.path, first).second) << "asked twice: " << request.range;
        ++requests;
    }
    EXPECT_EQ(indexes, 2u);
    EXPECT_LT(requests, 10u);
}

// A reader that goes through a file piece by piece has the next piece read ahead, also while the
// current one is repaired: damage in the piece read ahead is reported only when that piece is read.
// Each damaged sector is fetched once, and none in a piece that the reader never reads.
TEST_F(RepairConcurrency, ASequentialReaderHasDamageFetchedOnlyInThePiecesItReads)
{
    const struct {
        const char* name;
        const std::string* data;
        uint32_t piece;   // in sectors
        uint32_t sectors; // the damaged ones, in the pieces read below
        uint32_t beyond;  // a damaged sector in the piece after them
    } cases[] = {
        {kTextName, &kText, 2, 1, 7},    // compressed sectors, one job a read
        {kNoiseName, &kNoise, 8, 3, 27}, // raw sectors, two jobs a read
    };
    System::OverrideLogicalProcessorsPerPackage(8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFreshGameArchive();
        const StoredFile& file = c.data == &kText ? text_ : noise_;
        FlipByte(GameArchive(), InSector(file, c.sectors));
        FlipByte(GameArchive(), InSector(file, c.beyond));
        const size_t before = Nginx().Requests().size();
        Repair::SetServer(Server());
        KFileArchive archive = nullptr;
        ASSERT_TRUE(KFileOpenArchive("C:\\Game\\Data\\game.ruz", 0, 0, &archive));
        const uint32_t piece = c.piece * kSector;
        const uint32_t stop = c.beyond / c.piece * piece; // the start of the piece with the later damage
        std::string data(c.data->size(), '\0');
        for (int run = 0; run < 2; ++run) {
            // The first run stops before that piece, which has been read ahead by then, and reads
            // its first piece again, which would repair damage reported meanwhile.
            IOUnit* unit = nullptr;
            ASSERT_EQ(KFileOpenFileEx(archive, c.name, 0, &unit), 1);
            const uint32_t end = run == 0 ? stop : uint32_t(data.size());
            for (uint32_t at = 0; at < end; at += piece)
                EXPECT_TRUE(KFileReadFile(data.data() + at, unit, std::min(piece, end - at))) << at;
            uint32_t count = 0;
            if (run == 0) {
                EXPECT_TRUE(unit->Read(data.data(), 0, piece, &count));
            }
            IOUnit::Release(unit);
            EXPECT_TRUE(data.compare(0, end, *c.data, 0, end) == 0);
            size_t fetched = 0;
            std::set<std::string> ranges;
            const std::vector<TarnvaleTest::NginxRequest> requests = Nginx().Requests();
            for (size_t k = before; k < requests.size(); ++k) {
                if (requests[k].path == "/repair/Condensed/data.bin") {
                    ++fetched;
                    EXPECT_TRUE(ranges.insert(requests[k].range).second) << "asked twice: " << requests[k].range;
                }
            }
            EXPECT_EQ(fetched, run == 0 ? 1u : 2u) << "run " << run;
        }
        ASSERT_TRUE(KFileCloseArchive(archive));
    }
}
