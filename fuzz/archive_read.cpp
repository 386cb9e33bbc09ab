// Fuzzes the archive reader: opens the input as an archive and reads every file that its list file
// names (enumerated recursively, delete markers included) and the special files, whole and in pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzArchive.h"
#include "packages/ruzak/KFile.h"

using namespace Tarnvale;

namespace {

// Files that claim more are skipped: the library accepts claims up to 1 GiB, which would make every
// run allocate that much.
constexpr uint32_t kSizeLimit = 8 << 20;
constexpr uint32_t kWholeLoadLimit = 1 << 20;
constexpr uint32_t kPiece = 65536;

void ReadFile(KFileArchive archive, const char* name)
{
    IOUnit* unit = nullptr;
    if (KFileOpenFileEx(archive, name, kOpenFileAllArchives, &unit) == kOpenFileFailed)
        return;
    const uint32_t size = KFileGetFileSize(unit);
    if (size > kSizeLimit) {
        IOUnit::Release(unit);
        return;
    }
    std::vector<uint8_t> buffer(kPiece);
    for (uint32_t done = 0; done < size && done < 4 * kPiece; done += kPiece) {
        if (!KFileReadFile(buffer.data(), unit, kPiece))
            break;
    }
    IOUnit::Release(unit);
    void* data = nullptr;
    uint32_t loaded = 0;
    if (size <= kWholeLoadLimit && KFileLoadFile(name, archive, &data, &loaded))
        KFileUnloadFile(data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KFileArchive archive = FuzzArchive::Open(data, size);
    if (archive == nullptr)
        return 0;
    std::vector<std::string> names = {"(listfile)", "(attributes)", "(signature)"};
    KFileEnumerator enumerator = nullptr;
    if (KFileOpenArchiveEnumerator(archive, nullptr,
                                   kEnumerateRecursive | kEnumerateFiles | kEnumerateFolders | kEnumerateDeleteMarkers,
                                   &enumerator)) {
        char name[260];
        for (;;) {
            const int32_t code = KFileGetEnumeratorName(enumerator, name, sizeof name);
            if (code != kEnumerateFile && code != kEnumerateFolder && code != kEnumerateDeleted)
                break;
            if (code == kEnumerateFile)
                names.emplace_back(name);
        }
        KFileCloseArchiveEnumerator(enumerator);
    }
    for (const std::string& name : names)
        ReadFile(archive, name.c_str());
    KFileCloseArchive(archive);
    return 0;
}
