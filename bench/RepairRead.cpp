// Reading an archive with damaged sectors through repair, and reading the intact archive, every byte
// checked. Run through bench/repair_peers.py, which sets
//   TARNVALE_REPAIR_ROOT    the host folder mapped to drive C: (the program's base folder is "C:\Game\")
//   TARNVALE_REPAIR_SERVER  host:port of the nginx that serves "<root>/server"
//   TARNVALE_REPAIR_MIB     the size of the archived file in MiB
// BM_Prepare writes the served archive "C:\server\Data\big.ruz", its copy "C:\Game\Data\big.ruz" with
// damaged sectors, and the repair server's index and condensed data. BM_RepairedRead reads the damaged
// copy with the server set, from an empty repair cache each time; BM_IntactRead reads
// "C:\Game\Data\copy.ruz", the intact archive as the script downloaded it.
#include "packages/iounit/IOFileUnit.h"
#include "packages/ruzak/Archive.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/RuzakUnit.h"
#include "support/RepairServerKit.h"
#include "system/file/DriveMap.h"
#include "system/file/PathLookup.h"
#include "system/hash/ByteOrder.h"
#include "system/streaming/Repair.h"
#include "system/streaming/RepairCache.h"
#include "system/time/System.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Tarnvale;

constexpr uint32_t kPiece = 1 << 20;
constexpr uint32_t kSector = 4096;
// Damaged sectors, below the repair cache's limit of new blocks per run: pairs spread over the file,
// the two of a pair with one intact sector between them (as a scratch leaves them), so that repair
// fetches each pair in one request.
constexpr uint32_t kDamagedSectors = 64;
const char* const kFileName = "Data\\big.bin";

struct Setting {
    std::string root;
    std::string server;
    uint32_t mib = 0;
};

// The run's setting with drive C: mapped, or false with the benchmark skipped.
bool ReadSetting(benchmark::State& state, Setting* setting)
{
    const char* root = std::getenv("TARNVALE_REPAIR_ROOT");
    const char* server = std::getenv("TARNVALE_REPAIR_SERVER");
    const char* mib = std::getenv("TARNVALE_REPAIR_MIB");
    if (root != nullptr && server != nullptr && mib != nullptr)
        *setting = {root, server, uint32_t(std::strtoul(mib, nullptr, 10))};
    if (setting->mib == 0 || !DriveMap::SetRoot('C', setting->root.c_str())) {
        state.SkipWithError("run through bench/repair_peers.py");
        return false;
    }
    PathLookup::Clear();
    System::OverrideBaseDirectory("C:\\Game\\");
    return true;
}

// The archived bytes at `offset`: text that compresses to about a third.
void Content(uint64_t offset, uint8_t* out, uint32_t size)
{
    static const char kLetters[] = "the game data of a sector ";
    for (uint32_t i = 0; i < size; ++i) {
        const uint64_t at = offset + i;
        const uint32_t x = uint32_t(at / 48) * 2654435761u;
        out[i] = uint8_t(kLetters[(x >> (at % 11)) % (sizeof kLetters - 1)]);
    }
}

bool WriteArchive(const char* path, uint64_t size)
{
    constexpr uint32_t kMode = kFileModeRead | kFileModeWrite | kFileModeShareRead | kFileModeCreateAlways;
    IOUnit* unit = IOCoreFileUnit::Create(nullptr, path, kMode);
    KFileArchive archive = nullptr;
    if (unit == nullptr || !KFileCreateArchive(unit, "big.ruz", 0, 0, &archive, kSector))
        return false;
    IOUnit::Release(unit);
    IOUnit* file = nullptr;
    bool ok = KFileSetChecksumFlags(archive, Ruzak::kChecksumCrc32 | Ruzak::kChecksumMd5) &&
              KFileCreateFile(archive, kFileName, uint32_t(size), kCreateFileCompress, &file);
    std::vector<uint8_t> piece(kPiece);
    for (uint64_t offset = 0; ok && offset < size; offset += kPiece) {
        const uint32_t length = uint32_t(std::min<uint64_t>(kPiece, size - offset));
        Content(offset, piece.data(), length);
        ok = KFileWriteFile(file, piece.data(), length);
    }
    if (file != nullptr)
        ok = IOUnit::Release(file) && ok;
    return KFileCloseArchive(archive) && ok;
}

// Flips one byte in the middle of the damaged sectors of the copy; answers the file's MD5.
bool DamageCopy(const Setting& setting, uint64_t size, Md5Digest* md5)
{
    KFileArchive archive = nullptr;
    IOUnit* unit = nullptr;
    if (!KFileOpenArchive("C:\\server\\Data\\big.ruz", 0, 0, &archive) ||
        KFileOpenFileEx(archive, kFileName, 0, &unit) != 1)
        return false;
    const uint64_t position = KFileGetFileOffset(unit);
    std::memcpy(md5->bytes, IORuzakUnit::From(unit)->GetFileMD5(), 16);
    IOUnit::Release(unit);
    KFileCloseArchive(archive);
    const std::string copy = setting.root + "/Game/Data/big.ruz";
    std::filesystem::copy_file(setting.root + "/server/Data/big.ruz", copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t sectors = (size + kSector - 1) / kSector;
    std::vector<uint8_t> table(size_t(sectors + 2) * 4);
    file.seekg(std::streamoff(position));
    file.read(reinterpret_cast<char*>(table.data()), std::streamsize(table.size()));
    for (uint32_t k = 0; k < kDamagedSectors && file; ++k) {
        const uint64_t pair = k / 2;
        const uint64_t sector = (2 * pair + 1) * sectors / kDamagedSectors + 2 * (k % 2);
        const uint32_t start = LoadLittleEndian32(table.data() + 4 * sector);
        const uint32_t end = LoadLittleEndian32(table.data() + 4 * (sector + 1));
        const uint64_t at = position + start + (end - start) / 2;
        char byte = 0;
        file.seekg(std::streamoff(at));
        file.get(byte);
        file.seekp(std::streamoff(at));
        file.put(char(byte ^ 0x21));
    }
    return bool(file);
}

void BM_Prepare(benchmark::State& state)
{
    Setting setting;
    if (!ReadSetting(state, &setting))
        return;
    const uint64_t size = uint64_t(setting.mib) * kPiece;
    for (auto _ : state) {
        std::filesystem::create_directories(setting.root + "/server/Data");
        std::filesystem::create_directories(setting.root + "/Game/Data");
        Md5Digest md5;
        if (!WriteArchive("C:\\server\\Data\\big.ruz", size) || !DamageCopy(setting, size, &md5)) {
            state.SkipWithError("the archives could not be written");
            return;
        }
        std::string plain(size, '\0');
        Content(0, reinterpret_cast<uint8_t*>(plain.data()), uint32_t(size));
        TarnvaleTest::RepairServerKit(setting.root + "/server").Add(md5, plain, kSector);
    }
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The archived file's plain bytes, made once per run before the first timed read: the check of each
// read is then a comparison, not the making of its expected bytes (which took longer than the read).
const std::vector<uint8_t>& Expected(uint64_t size)
{
    static std::vector<uint8_t> expected;
    if (expected.size() != size) {
        expected.resize(size_t(size));
        for (uint64_t offset = 0; offset < size; offset += kPiece)
            Content(offset, expected.data() + offset, uint32_t(std::min<uint64_t>(kPiece, size - offset)));
    }
    return expected;
}

// Reads the whole file in 1 MiB reads; false when a read fails or delivers other bytes.
bool ReadAndCheck(const char* path, uint64_t size)
{
    const std::vector<uint8_t>& expected = Expected(size);
    KFileArchive archive = nullptr;
    if (!KFileOpenArchive(path, 0, 0, &archive))
        return false;
    IOUnit* unit = nullptr;
    bool ok = KFileOpenFileEx(archive, kFileName, 0, &unit) == 1;
    std::vector<uint8_t> buffer(kPiece);
    for (uint64_t offset = 0; ok && offset < size; offset += kPiece) {
        const uint32_t length = uint32_t(std::min<uint64_t>(kPiece, size - offset));
        ok = KFileReadFile(buffer.data(), unit, length) &&
             std::memcmp(buffer.data(), expected.data() + offset, length) == 0;
    }
    if (unit != nullptr)
        IOUnit::Release(unit);
    return KFileCloseArchive(archive) && ok;
}

void BM_RepairedRead(benchmark::State& state)
{
    Setting setting;
    if (!ReadSetting(state, &setting))
        return;
    const uint64_t size = uint64_t(setting.mib) * kPiece;
    Expected(size);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(setting.root + "/Game/Data/Repair.head");
        std::filesystem::remove(setting.root + "/Game/Data/Repair.data");
        RepairCache::Initialize();
        Repair::SetServer(setting.server);
        state.ResumeTiming();
        const bool ok = ReadAndCheck("C:\\Game\\Data\\big.ruz", size);
        state.PauseTiming();
        Repair::SetServer("");
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a repaired read failed or delivered other bytes");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_RepairedRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_IntactRead(benchmark::State& state)
{
    Setting setting;
    if (!ReadSetting(state, &setting))
        return;
    const uint64_t size = uint64_t(setting.mib) * kPiece;
    Expected(size);
    for (auto _ : state) {
        if (!ReadAndCheck("C:\\Game\\Data\\copy.ruz", size)) {
            state.SkipWithError("the intact read failed or delivered other bytes");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_IntactRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
