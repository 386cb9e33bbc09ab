// Archive repair against nginx serving a repair index and condensed data: damaged ranges of a file
// repaired from the server, then from the cache in the next run; index records at the edge of their
// probe; replies that fail their block MD5s; bytes that do not cure the damage.
#include "support/NginxServer.h"
#include "support/RepairServerKit.h"
#include "support/TempFolder.h"

#include "packages/ruzak/Archive.h"
#include "system/error/ErrorState.h"
#include "system/log/Log.h"
#include "system/streaming/Repair.h"
#include "system/streaming/RepairCache.h"
#include "system/time/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

using namespace Tarnvale;

namespace {

std::string Plain(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t x = seed;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return data;
}

class Repairs : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        CloseLogs();
        std::filesystem::create_directories(Host("Game/Data"));
        std::filesystem::create_directories(Host("server"));
        System::OverrideBaseDirectory("C:\\Game\\");
        ErrorState::Get()->SetRecords(nullptr);
        RepairCache::Initialize();
        nginx_ = std::make_unique<TarnvaleTest::NginxServer>(Host("server"));
        ASSERT_NE(nginx_->Port(), 0);
        Repair::SetServer("127.0.0.1:" + std::to_string(nginx_->Port()));
        std::memset(md5_.bytes, 0x5A, 16);
        md5_.bytes[0] = 0xC3;
        // One file of 16 KiB plain bytes stored at archive offset 1000 in 9,000 bytes.
        Ruzak::FileEntry entry;
        entry.position = 1000;
        entry.storedSize = 9000;
        entry.fileSize = 16384;
        std::memcpy(entry.md5, md5_.bytes, 16);
        archive_.blockTable.push_back(entry);
        context_ = Repair::CreateContext(&archive_);
        ASSERT_NE(context_, nullptr);
    }

    void TearDown() override
    {
        Repair::FreeContext(context_);
        Repair::SetServer("");
        RepairCache::Shutdown();
        System::OverrideBaseDirectory(nullptr);
        ErrorState::Get()->SetRecords(nullptr);
        CloseLogs();
        DriveFixture::TearDown();
    }

    // Closes the open log files, which name their folder by drive letter: an earlier or later test
    // maps the drive to another folder.
    static void CloseLogs()
    {
        if (Log::Lock(Log::kConfigDefault)) {
            Log::CloseIdleFiles(true);
            Log::Unlock();
        }
    }

    // The second sector of the file, stored compressed in 3,000 bytes at 4,000, is damaged.
    void ReportSecondSector(int32_t failureStatus = 5)
    {
        Repair::AddDamagedRange(context_, 0, 4000, 4096, 4096, kRepairSectorData, failureStatus, 3000);
    }

    std::string RepairedSecondSector()
    {
        std::string out(4096, '\0');
        uint32_t length = 4096;
        if (!Repair::ReadRepairedSectors(context_, 0, 4000, 3000, out.data(), &length))
            return "<none>";
        return out;
    }

    std::string RepairLog()
    {
        CloseLogs();
        return TarnvaleTest::ReadHostFile(Host("Game/Logs/Repair.log"));
    }

    size_t Requests(size_t atLeast)
    {
        size_t count = nginx_->Requests().size();
        for (int wait = 0; count < atLeast && wait < 200; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            count = nginx_->Requests().size();
        }
        return count;
    }

    TarnvaleTest::RepairServerKit Kit() { return TarnvaleTest::RepairServerKit(Host("server")); }

    std::unique_ptr<TarnvaleTest::NginxServer> nginx_;
    Md5Digest md5_;
    Ruzak::Archive archive_;
    RepairContext* context_ = nullptr;
    const std::string plain_ = Plain(16384, 21);
};

} // namespace

TEST_F(Repairs, ADamagedSectorComesFromTheServerThenFromTheCacheOfTheNextRun)
{
    TarnvaleTest::RepairServerKit kit = Kit();
    kit.Add(md5_, plain_, 4096);
    ReportSecondSector();
    EXPECT_TRUE(Repair::HasDamagedRanges(context_, 0));
    EXPECT_TRUE(Repair::CoversRange(context_, 0, 6999, 1));
    EXPECT_FALSE(Repair::CoversRange(context_, 0, 7000, 4096)); // the next sector's stored span
    EXPECT_EQ(Repair::RepairFile(context_, 0), 0);
    EXPECT_FALSE(Repair::HasDamagedRanges(context_, 0));
    EXPECT_TRUE(RepairedSecondSector() == plain_.substr(4096, 4096));
    EXPECT_EQ(Requests(2), 2u); // the index slots, then the data
    const std::vector<TarnvaleTest::NginxRequest> requests = nginx_->Requests();
    EXPECT_EQ(requests[1].range, "bytes=4112-8223"); // the second block and its MD5
    // An answer that ends with its range leaves the connection open for the next request.
    EXPECT_EQ(requests[1].connection, requests[0].connection);

    // The next run: the bytes come from the cache files, the server is not asked.
    RepairCache::Initialize();
    Repair::FreeContext(context_);
    context_ = Repair::CreateContext(&archive_);
    ReportSecondSector();
    EXPECT_EQ(Repair::RepairFile(context_, 0), 0);
    EXPECT_TRUE(RepairedSecondSector() == plain_.substr(4096, 4096));
    EXPECT_EQ(Requests(3), 2u);
    const std::string log = RepairLog();
    char hex[33];
    md5_.ToHex(hex);
    EXPECT_NE(log.find(std::string("Repair Start: md5=") + hex + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Repaired from internet: offset=4000, length=4096\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Repaired from memory cache: offset=4000, length=4096\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Repair Succeeded: md5=") + hex + "\n"), std::string::npos) << log;
}

TEST_F(Repairs, AnIndexRecordIsFoundInTheFifthSlotButNotInTheSixth)
{
    for (uint32_t probe : {4u, 5u}) {
        SCOPED_TRACE(probe);
        std::filesystem::remove_all(Host("server/repair"));
        std::filesystem::remove(Host("Game/Data/Repair.head"));
        std::filesystem::remove(Host("Game/Data/Repair.data"));
        RepairCache::Initialize();
        Repair::FreeContext(context_);
        context_ = Repair::CreateContext(&archive_);
        TarnvaleTest::RepairServerKit kit = Kit();
        kit.Add(md5_, plain_, 4096, "data.bin", probe);
        ReportSecondSector();
        EXPECT_EQ(Repair::RepairFile(context_, 0), probe == 4 ? 0 : 1);
        EXPECT_EQ(Repair::HasDamagedRanges(context_, 0), probe != 4);
    }
    EXPECT_NE(RepairLog().find("  Error: index data not found\n"), std::string::npos);
}

TEST_F(Repairs, BytesThatFailTheirBlockMd5sAreTriedThreeTimes)
{
    TarnvaleTest::RepairServerKit kit = Kit();
    kit.Add(md5_, plain_, 4096);
    std::string data = TarnvaleTest::ReadHostFile(kit.DataPath());
    data[4112 + 100] ^= 1;
    TarnvaleTest::WriteHostFile(kit.DataPath(), data);
    ReportSecondSector();
    EXPECT_EQ(Repair::RepairFile(context_, 0), 1);
    EXPECT_EQ(Requests(4), 4u); // the index, then three times the data
    EXPECT_TRUE(Repair::HasDamagedRanges(context_, 0));
    EXPECT_EQ(RepairedSecondSector(), "<none>");
}

TEST_F(Repairs, BytesThatDoNotCureTheDamageEscalateAndTablesAreNotServed)
{
    TarnvaleTest::RepairServerKit kit = Kit();
    kit.Add(md5_, plain_, 4096);
    ReportSecondSector(5);
    ASSERT_EQ(Repair::RepairFile(context_, 0), 0);
    // Bytes that a reader had from the archive before the repair leave the repaired range alone.
    EXPECT_FALSE(Repair::AddDamagedRange(context_, 0, 4000, 4096, 4096, kRepairSectorData, 5, 3000, true));
    EXPECT_FALSE(Repair::HasDamagedRanges(context_, 0));
    // The sector still fails its check with the repaired bytes: the checksum table is suspect.
    ReportSecondSector(5);
    EXPECT_EQ(Repair::RepairFile(context_, 0), 5);
    // A table cannot be had from the plain bytes the server keeps: the next structure is suspect.
    Repair::AddDamagedRange(context_, 0, 0, 0, 20, kRepairSectorTable, 7);
    EXPECT_EQ(Repair::RepairFile(context_, 0), 7);
    uint32_t length = 20;
    char table[20];
    EXPECT_FALSE(Repair::ReadRepairedTable(context_, 0, -2, table, &length));
}

TEST_F(Repairs, WithoutAServerArchivesGetNoContext)
{
    Repair::SetServer("");
    EXPECT_EQ(Repair::CreateContext(&archive_), nullptr);
}
