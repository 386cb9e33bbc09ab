// A fixture for the archive, repack_into and repack elements: the real classes throughout, archives
// written by the ruz tool on drive C:, the game folder C:\Game\ as the install folder, and the whole
// road of an install (load, confirmation with the working files, the worker's phases and the commit)
// run on the test's thread.
#pragma once

#include "OperationsFixture.h"

#include "engine/OptionStore.h"
#include "engine/RecordingTarget.h"

#include "packages/ruzak/KFile.h"

#include "support/RunProgram.h"

#include <cstdlib>
#include <filesystem>
#include <map>

namespace OperationsTest {

// What the archives of both channels held in Execute when a progress element ran, one line each:
// "ch0=6001,null ch1=6003" (the archive library's priorities, null for an empty entry).
inline std::vector<std::string>& ArchivesSeen()
{
    static std::vector<std::string> lines;
    return lines;
}

class ArchiveProbe : public FileOperation {
public:
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override
    {
        std::string line;
        for (uint32_t channel = 0; channel < 2; ++channel) {
            line += (channel == 0 ? "ch0=" : " ch1=");
            std::string entries;
            for (const InstallerState::ArchiveEntry& entry : InstallerState::Get().GetArchiveStack(channel)) {
                int32_t priority = 0;
                entries += entries.empty() ? "" : ",";
                entries += entry.archive != nullptr && Tarnvale::KFileGetArchivePriority(entry.archive, &priority)
                               ? std::to_string(priority)
                               : "null";
            }
            line += entries;
        }
        ArchivesSeen().push_back(line);
        return result = Result::Ok();
    }
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
    {
        operation = std::make_unique<ArchiveProbe>();
        return result = Result::Ok();
    }
};

// The calls of the recording targets of the current Execute phase, and the bytes they were given.
inline std::vector<std::string> g_calls;
inline std::string g_written;

// repack_into whose target records its calls, in every phase but Validate; chunked="0" makes it take
// each output in one write.
class RecordingTargetOp : public FileOperation {
public:
    explicit RecordingTargetOp(bool chunked) : chunked_(chunked) {}
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Estimate(Result& result) override { return Open(result); }
    Result& ConflictCheck(Result& result) override { return Open(result); }
    Result& Preflight(Result& result) override { return Open(result); }
    Result& Execute(Result& result) override
    {
        g_calls.clear();
        g_written.clear();
        return Open(result);
    }
    Result& Postflight(Result& result) override { return Open(result); }
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
    {
        const bool chunked = !(attributes[0] != nullptr && std::string(attributes[1]) == "0");
        operation = std::make_unique<RecordingTargetOp>(chunked);
        return result = Result::Ok();
    }

private:
    Result& Open(Result& result)
    {
        InstallerState::Get().SetRepackTarget(new TarnvaleTest::RecordingTarget(g_calls, g_written, chunked_));
        return result = Result::Ok();
    }
    bool chunked_;
};

class RepackFixture : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        RegisterFileOperations();
        SetOperationFactory(OperationClass::ProgressMessage, &ArchiveProbe::Create);
        ArchivesSeen().clear();
        g_calls.clear();
        g_written.clear();
        ClearOptions();
        shell_->SetFreeSpace("", uint64_t(1) << 40);
        shell_->GetSettings().bootstrapPath = "C:\\Setup\\";
        std::filesystem::create_directories(Host("Game"));
        std::filesystem::create_directories(Host("Setup"));
        InstallerState::Get().roots[InstallerState::kRootInstall] = "C:\\Game\\";
        InstallerLocalization& texts = InstallerLocalization::Get();
        texts.SetSymbol("ContactTechSupport", "Call us.");
        texts.SetSymbol("File%sNotFound", "Missing %s.");
        texts.SetSymbol("Error%dOpening%s", "Error %d opening %s.");
        texts.SetSymbol("TryDownloadingAgain", "Download it again.");
    }
    void TearDown() override
    {
        InstallerEngine::Get().ClearOps();
        InstallerState::Get().CloseAll();
        ClearOptions();
        OperationsFixture::TearDown();
        EXPECT_EQ(Tarnvale::KFileGetNextArchive(nullptr), nullptr) << "an archive was left open";
    }

    void UseRecordingTarget() { SetOperationFactory(OperationClass::OpenRepackTarget, &RecordingTargetOp::Create); }
    // Runs the ruz tool of this build.
    void Ruz(const std::vector<std::string>& arguments)
    {
        ASSERT_EQ(TarnvaleTest::RunProgram(TarnvaleTest::ProgramFile(TARNVALE_BINARY_DIR "/tools/ruz/ruz"), arguments), 0)
            << arguments.front();
    }
    // An archive at the host path relative to drive C: holding the files (name inside -> content),
    // written by the ruz tool; answers its path on drive C:.
    std::string MakeArchive(const std::string& name, const std::map<std::string, std::string>& files)
    {
        const std::string tree = Host("trees/" + name);
        for (const auto& [file, content] : files) {
            std::filesystem::create_directories(std::filesystem::path(tree + "/" + file).parent_path());
            TarnvaleTest::WriteHostFile(tree + "/" + file, content);
        }
        std::filesystem::create_directories(std::filesystem::path(Host(name)).parent_path());
        Ruz({"create", Host(name), tree});
        return "C:\\" + name;
    }

    // The load and the confirmation: Validate, Estimate, ConflictCheck and the working files.
    bool Load(const std::string& script)
    {
        const Result parsed = Parse(script);
        EXPECT_LT(parsed.level, ResultLevel::ERROR) << parsed.message;
        if (!RunPhases(Phase::ConflictCheck))
            return false;
        return ConflictManager::Get().CreateAllObjects(collected_);
    }
    // Load, then the worker's part: Preflight, Execute, the commit and Postflight.
    bool Install(const std::string& script)
    {
        if (!Load(script))
            return false;
        const bool installed = InstallerEngine::Get().Install(collected_);
        if (!installed)
            ConflictManager::Get().UncreateAllObjects(collected_);
        return installed;
    }
    // The texts of the collected results, "WARNING: message" or "ERROR: message".
    std::vector<std::string> Collected() const
    {
        static const char* const kNames[] = {"SUCCESS", "MESSAGE", "WARNING", "ERROR", "CANCEL"};
        std::vector<std::string> texts;
        for (const Result& result : collected_)
            texts.push_back(std::string(kNames[static_cast<int>(result.level)]) + ": " + result.message);
        return texts;
    }
};

} // namespace OperationsTest
