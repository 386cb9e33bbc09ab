// The fixture of the conflict manager's tests: drive C: is a temporary folder, the fault layer is
// pushed over the file stack, and a driven clock makes retries run without waiting; with helpers for
// the whole tree below a host folder and for results as text.
#pragma once

#include "engine/base/Result.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/base/SymbolTable.h"

#include "support/TempFolder.h"
#include "system/file/FileStack_Fault.h"
#include "system/time/Time.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace TarnvaleTest {

// Every name below the folder with its bytes ("/" for a folder, "-> target" for a link).
inline std::map<std::string, std::string> TreeBelow(const std::string& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_symlink())
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        else
            tree[name] = entry.is_directory() ? "/" : ReadHostFile(entry.path().string());
    }
    return tree;
}

// "<level>: <message>" per result, one a line.
inline std::string ResultLines(const std::vector<Result>& results)
{
    std::string text;
    for (const Result& each : results)
        text += std::string(each.Label()) + ": " + each.message + "\n";
    return text;
}

// Each test sets the commit's services it needs (with DrivenSleep as the sleep) after SetUp.
class ConflictFixture : public DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        InstallerLocalization::Get().Clear();
        ConflictManager::Get().Reset();
        ResetRetryLimits();
        Tarnvale::Time::SetTickSource(DrivenClock);
        ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    }
    void TearDown() override
    {
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::Remove();
        Tarnvale::Time::SetTickSource(nullptr);
        SetCommitServices({});
        ResetRetryLimits();
        ConflictManager::Get().Reset();
        DriveFixture::TearDown();
    }

    static uint32_t DrivenClock() { return Clock().load(); }
    static void DrivenSleep(uint32_t milliseconds) { Clock().fetch_add(milliseconds); }

private:
    static std::atomic<uint32_t>& Clock()
    {
        static std::atomic<uint32_t> clock{0};
        return clock;
    }
};

} // namespace TarnvaleTest
