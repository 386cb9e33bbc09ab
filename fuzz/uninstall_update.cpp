// Fuzz target: an uninstall description file rewritten by the updater for an install that removes
// C:\Game\old.txt and adds C:\Game\new.txt (drive C: is a temporary folder). Whatever the old file
// held, a file that reads as XML must give a rewritten file that reads as XML too.
#include "engine/conflict/ConflictManager.h"
#include "engine/script/XMLParser.h"

#include "operations/uninstall/UninstallXMLUpdater.h"

#include "system/file/DriveMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

class Reader : public XMLParser {
public:
    Result OnBegin() override { return Result::Ok(); }
    Result StartElement(const char*, const char**) override { return Result::Ok(); }
    Result CharacterData(const char*, int) override { return Result::Ok(); }
    Result EndElement(const char*) override { return Result::Ok(); }
    Result OnEnd() override { return Result::Ok(); }
};

// Drive C: for the run, removed at exit.
class Drive {
public:
    Drive()
    {
        folder_ = std::filesystem::temp_directory_path() / ("tarnvale-fuzz-" + std::to_string(std::random_device()()));
        std::error_code failed;
        std::filesystem::create_directories(folder_ / "Game", failed);
        if (!failed)
            mapped_ = Tarnvale::DriveMap::SetRoot('C', folder_.string().c_str());
    }
    ~Drive()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Plans the install's changes; false when the drive is not there.
    bool PlanInstall() const
    {
        if (!mapped_)
            return false;
        std::ofstream(folder_ / "Game" / "old.txt").put('x');
        ConflictManager& manager = ConflictManager::Get();
        return manager.DeleteFile(1, "C:\\Game\\old.txt").level == ResultLevel::SUCCESS &&
               manager.AddFile(1, "C:\\Game\\new.txt", nullptr, nullptr, false).level == ResultLevel::SUCCESS;
    }

private:
    std::filesystem::path folder_;
    bool mapped_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Drive drive;
    static const bool planned = drive.PlanInstall();
    if (!planned)
        std::abort();
    if (size > UINT32_MAX)
        return 0;
    UninstallXMLUpdater updater;
    if (updater.LoadXMLFromMemory(data, static_cast<uint32_t>(size)).IsError())
        return 0;
    Result result;
    if (updater.Create(result, "C:\\Game\\Uninstall.xml").IsError() || updater.Close(result).IsError())
        std::abort();
    Reader reader;
    if (reader.LoadXMLFromFile("C:\\Game\\Uninstall.xml").IsError())
        std::abort();
    return 0;
}
