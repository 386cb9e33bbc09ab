// The ruz tool's create compresses small files ahead on several threads and copies them in as
// stored: its archive must hold the very bytes of the same files written one by one, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "RuzCommands.h"
#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/ArchiveHooks.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/codec/System_KComp.h"
#include "system/file/File.h"

namespace Tarnvale {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Text that compresses, noise that does not, and runs of zeros, of `size` bytes.
std::vector<uint8_t> Content(std::mt19937& random, size_t size)
{
    std::vector<uint8_t> data(size);
    const uint32_t kind = random() % 3;
    for (size_t i = 0; i < size; ++i)
        data[i] = kind == 0 ? uint8_t("tarnvale ember holt\n"[(i * 7 + i / 13) % 20]) : kind == 1 ? uint8_t(random()) : 0;
    return data;
}

// The archive of `files` written straight through the library, one file after another in name order.
std::vector<uint8_t> WrittenDirectly(const fs::path& path, const std::vector<std::pair<std::string, fs::path>>& files)
{
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, path.string().c_str(),
                                          kFileModeRead | kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways);
    KFileArchive archive = nullptr;
    EXPECT_TRUE(KFileCreateArchive(unit, path.filename().string().c_str(), 0, 0, &archive, 4096));
    IOUnit::Release(unit);
    const uint16_t zlib = Ruzak::kCompressionZlib;
    KFileSetCompressionTypes(archive, 1, &zlib);
    KFileSetChecksumFlags(archive, Ruzak::kChecksumCrc32 | Ruzak::kChecksumMd5);
    for (const auto& [name, host] : files) {
        const std::vector<uint8_t> data = ReadAll(host);
        IOUnit* file = nullptr;
        EXPECT_TRUE(KFileCreateFile(archive, name.c_str(), uint32_t(data.size()), kCreateFileCompress, &file));
        constexpr size_t kPiece = 8u << 20;
        for (size_t done = 0; done < data.size(); done += kPiece)
            EXPECT_TRUE(KFileWriteFile(file, data.data() + done, uint32_t(std::min(kPiece, data.size() - done))));
        IOUnit::Release(file);
    }
    EXPECT_TRUE(KFileCloseArchive(archive));
    return ReadAll(path);
}

TEST(RuzCreateConcurrency, FilesStagedAheadGiveTheBytesOfDirectWrites)
{
    // The tool's commands make the library's messages lines of the tool's own; later tests of the
    // process expect them as the library writes them.
    struct MessagesBack {
        ~MessagesBack() { Ruzak::ArchiveHooks::SetMessageFunction(nullptr); }
    } messagesBack;
    const fs::path root = fs::temp_directory_path() / ("ruz-create-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(root);
    std::mt19937 random(41);
    std::vector<std::pair<std::string, fs::path>> files;
    // Many batches of small files (empty ones and single sectors among them), some files of several
    // jobs, and one file larger than a write that goes in directly between them.
    for (int i = 0; i < 600; ++i) {
        const size_t size = i % 50 == 0 ? 0 : i % 97 == 0 ? 4096 : i % 40 == 0 ? 300000 + random() % 900000 : random() % 30000;
        const std::string name = "f" + std::to_string(1000 + i) + ".bin";
        files.emplace_back(name, root / "in" / "tree" / name);
        WriteAll(files.back().second, Content(random, size));
    }
    files.emplace_back("f1300-large.bin", root / "in" / "tree" / "f1300-large.bin");
    WriteAll(files.back().second, Content(random, (8u << 20) + 4097));
    std::sort(files.begin(), files.end());

    RuzTool::Options options;
    const fs::path created = root / "created" / "same.ruz";
    fs::create_directories(created.parent_path());
    ASSERT_EQ(RuzTool::Create(options, {created.string(), (root / "in" / "tree").string()}), RuzTool::kExitSuccess);
    const std::vector<uint8_t> direct = WrittenDirectly(root / "same.ruz", files);
    const std::vector<uint8_t> tool = ReadAll(created);
    EXPECT_EQ(tool.size(), direct.size());
    EXPECT_TRUE(tool == direct);

    // A name that exists is refused as before, and the others of the call still go in.
    WriteAll(root / "again" / "f1001.bin", {1, 2, 3});
    WriteAll(root / "again" / "new.bin", {4, 5});
    EXPECT_EQ(RuzTool::Add(options, {created.string(), (root / "again").string()}), RuzTool::kExitFailure);
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive(created.string().c_str(), 0, 0, &archive));
    IOUnit* unit = nullptr;
    // new.bin went in; f1001.bin kept the bytes from the tree.
    for (const fs::path& host : {root / "again" / "new.bin", root / "in" / "tree" / "f1001.bin"}) {
        ASSERT_EQ(KFileOpenFileEx(archive, host.filename().string().c_str(), 0, &unit), kOpenFileInArchive) << host;
        EXPECT_EQ(KFileGetFileSize(unit), fs::file_size(host)) << host;
        IOUnit::Release(&unit);
    }
    KFileCloseArchive(archive);
    fs::remove_all(root);
}

} // namespace
} // namespace Tarnvale
