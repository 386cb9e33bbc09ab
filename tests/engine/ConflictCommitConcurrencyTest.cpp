// The commit flushes its working files on several threads before the first move: every file must
// reach its place with its new bytes, and a flush that fails anywhere in the list must still stop
// the commit before any move, naming that file.
#include "ConflictFixture.h"

#include "system/file/File.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

class ConflictCommitConcurrency : public TarnvaleTest::ConflictFixture {
protected:
    void SetUp() override
    {
        ConflictFixture::SetUp();
        SetCommitServices({[] { return uint64_t(0); }, [](const std::string&) {}, DrivenSleep, {}});
    }

    static std::string Name(int index) { return "G/d" + std::to_string(index % 5) + "/f" + std::to_string(index) + ".dat"; }

    // Old files in five folders, each planned to be replaced, with its new bytes in the working file.
    void Plan(int files)
    {
        static const ConflictResolution replace(ConflictStrategy::replace, "");
        for (int index = 0; index < files; ++index) {
            fs::create_directories(fs::path(Host(Name(index))).parent_path());
            TarnvaleTest::WriteHostFile(Host(Name(index)), "old " + std::to_string(index));
        }
        ConflictManager& manager = ConflictManager::Get();
        manager.Reset();
        for (int index = 0; index < files; ++index) {
            std::string path = "C:\\" + Name(index);
            std::replace(path.begin(), path.end(), '/', '\\');
            ASSERT_FALSE(manager.AddFile(1, path, nullptr, &replace, false).IsError());
        }
        std::vector<Result> results;
        ASSERT_TRUE(manager.CreateAllObjects(results)) << TarnvaleTest::ResultLines(results);
        for (int index = 0; index < files; ++index)
            TarnvaleTest::WriteHostFile(Host(Name(index) + ".temp"), "new " + std::to_string(index));
    }
};

TEST_F(ConflictCommitConcurrency, EveryWorkingFileIsFlushedBeforeAnyMove)
{
    constexpr int kFiles = 120;
    Plan(kFiles);
    const auto before = TarnvaleTest::TreeBelow(Root());
    // One flush in the middle of the list fails: no move is made, and the error names that file.
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpFlush, "f77.dat", 0, 0, 6);
    std::vector<Result> results;
    EXPECT_FALSE(ConflictManager::Get().ResolveConflicts(results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].message, "<ErrorWritingC:\\G\\d2\\f77.dat.temp> <ContactTechSupport> (ConflictManager::ResolveConflicts/flush)");
    EXPECT_EQ(TarnvaleTest::TreeBelow(Root()), before);
    EXPECT_EQ(Tarnvale::FileFault::Calls(Tarnvale::kFileOpMove), 0u);

    // Without the fault every file takes its new bytes and no working or trash file is left.
    Tarnvale::FileFault::Clear();
    results.clear();
    EXPECT_TRUE(ConflictManager::Get().ResolveConflicts(results)) << TarnvaleTest::ResultLines(results);
    EXPECT_TRUE(results.empty()) << TarnvaleTest::ResultLines(results);
    std::map<std::string, std::string> expected{{"G", "/"}};
    for (int index = 0; index < kFiles; ++index) {
        expected["G/d" + std::to_string(index % 5)] = "/";
        expected[Name(index)] = "new " + std::to_string(index);
    }
    EXPECT_EQ(TarnvaleTest::TreeBelow(Root()), expected);
}

} // namespace
