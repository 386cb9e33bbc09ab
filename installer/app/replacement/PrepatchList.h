// PrepatchList.h - runs the command list "prepatch.lst" of a downloaded replacement archive: which
// files to extract beside the archive, which programs to start and which files to delete.
//
// Only an archive that carries the maker's strong signature is run. Every path of the list stays
// inside the archive's folder: a path with a "..", a root or a drive fails its line.
#pragma once

#include <cstdint>
#include <string>

namespace Tarnvale {
struct KFileArchiveHandle;
}

class PrepatchList {
public:
    enum Status : int32_t {
        kRunning = 0,
        kSucceeded = 1,       // every line was processed without failure
        kCannotOpen = 3,      // failing item: the archive path
        kNotSigned = 4,       // not signed with the maker's strong key; failing item: the archive path
        kNoList = 5,          // failing item: the archive path
        kExecuteFailed = 7,   // failing item: the program path
        kExtractFailed = 8,   // failing item: the archive path, or the target that could not be written
        kDeleteFailed = 9,    // failing item: the file path
    };
    // Bits of the skip flags: lines of these kinds do nothing and succeed.
    enum Skip : int32_t { kSkipExtract = 0x1, kSkipDelete = 0x2, kSkipExecute = 0x4 };

    static constexpr const char* kListName = "prepatch.lst";

    // Runs the list of the archive at `archivePath` (a path of the file layer).
    PrepatchList(std::string archivePath, int32_t skipFlags);

    int32_t GetStatus() const { return status_; }
    const std::string& GetFailingItem() const { return failingItem_; }
    const std::string& GetArchiveFolder() const { return archiveFolder_; }

private:
    void Run();
    void RunLines(const char* text, uint32_t size, Tarnvale::KFileArchiveHandle* archive);
    void Extract(const std::string& path, Tarnvale::KFileArchiveHandle* archive);
    void Execute(const std::string& path);
    void Delete(const std::string& path);
    // The path joined to the archive's folder with '\' separators; false (and the line's status with
    // the path as failing item) when it would leave the folder or not fit 260 characters.
    bool Target(const std::string& path, Status failure, std::string& target);
    bool Fail(Status status, const std::string& item);

    int32_t status_ = kRunning;
    std::string archivePath_;
    std::string archiveFolder_;
    std::string failingItem_;
    int32_t skipFlags_;
};
