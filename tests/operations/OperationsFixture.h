// A fixture for running install scripts through the real operation classes: drive C: is a temporary
// folder, the scripted shell services record every call, the script is read from a disk file by the
// engine's parser and its phases run through InstallerEngine::RunPhase. The repack element is served
// by a probe that records what the installer state holds in each phase; tests register stubs for other
// elements where they need them.
#pragma once

#include "engine/EngineFixture.h"

#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/script/FileListParser.h"

#include "operations/FileOperations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace OperationsTest {

using Phase = InstallerEngine::Phase;

inline const char* PhaseName(Phase phase)
{
    static const char* const kNames[] = {"Validate", "Estimate", "ConflictCheck", "Preflight", "Execute", "Postflight"};
    return kNames[static_cast<int>(phase)];
}

// What the probes saw, one line per phase: "<Phase> <name> source=<..> target=<..> base=<..> pass=<n>",
// with " disc=<volume label>" when a disc is recorded.
inline std::vector<std::string>& Seen()
{
    static std::vector<std::string> lines;
    return lines;
}

// The element's attributes as written: name (for the record) and fail (a phase that answers ERROR).
class ProbeOp : public FileOperation {
public:
    explicit ProbeOp(const char* const* attributes)
    {
        for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2)
            values_[attributes[0]] = attributes[1];
    }
    Result& Validate(Result& result) override { return Record(Phase::Validate, result); }
    Result& Estimate(Result& result) override { return Record(Phase::Estimate, result); }
    Result& ConflictCheck(Result& result) override { return Record(Phase::ConflictCheck, result); }
    Result& Preflight(Result& result) override { return Record(Phase::Preflight, result); }
    Result& Execute(Result& result) override { return Record(Phase::Execute, result); }
    Result& Postflight(Result& result) override { return Record(Phase::Postflight, result); }

    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
    {
        operation = std::make_unique<ProbeOp>(attributes);
        return result = Result::Ok();
    }

private:
    Result& Record(Phase phase, Result& result)
    {
        const InstallerState& state = InstallerState::Get();
        std::string line = std::string(PhaseName(phase)) + " " + values_["name"] +
                           " source=" + state.roots[InstallerState::kRootSource] +
                           " target=" + state.roots[InstallerState::kRootTarget] +
                           " base=" + state.roots[InstallerState::kRootBase] + " pass=" + std::to_string(state.pass);
        if (!state.GetDiscInfo().volumeLabel.empty() || !state.GetDiscInfo().name.empty())
            line += " disc=" + state.GetDiscInfo().volumeLabel + "/" + state.GetDiscInfo().name;
        Seen().push_back(line);
        if (values_["fail"] == PhaseName(phase))
            return result = Result::Error(std::string("probe failed in ") + PhaseName(phase));
        return result = Result::Ok();
    }

    std::map<std::string, std::string> values_;
};

class OperationsFixture : public TarnvaleTest::EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ConflictManager::Get().Reset();
        Seen().clear();
        for (size_t i = 0; i < static_cast<size_t>(OperationClass::Count); ++i)
            SetOperationFactory(static_cast<OperationClass>(i), nullptr);
        RegisterFileOperations();
        SetOperationFactory(OperationClass::Repack, &ProbeOp::Create);
    }
    void TearDown() override
    {
        InstallerEngine::Get().ClearOps();
        ConflictManager::Get().Reset();
        for (size_t i = 0; i < static_cast<size_t>(OperationClass::Count); ++i)
            SetOperationFactory(static_cast<OperationClass>(i), nullptr);
        DeleteTemporaryDataFolder();
        EngineFixture::TearDown();
    }

    // Reads the script from a disk file of drive C: into a fresh operation list.
    Result Parse(const std::string& script)
    {
        InstallerEngine::Get().ClearOps();
        TarnvaleTest::WriteHostFile(Host("InstallerFileList.xml"), script);
        return FileListParser::ParseDiskFile("C:\\InstallerFileList.xml", InstallerEngine::Get());
    }
    // Parses (which must not fail) and runs the phases in order while each completes; false when one
    // stopped. Every phase's collected results land in collected_.
    bool Run(const std::string& script, Phase last = Phase::Postflight)
    {
        const Result parsed = Parse(script);
        EXPECT_LT(parsed.level, ResultLevel::ERROR) << parsed.message;
        return RunPhases(last);
    }
    bool RunPhases(Phase last = Phase::Postflight)
    {
        for (int phase = 0; phase <= static_cast<int>(last); ++phase) {
            if (!InstallerEngine::Get().RunPhase(static_cast<Phase>(phase), collected_))
                return false;
        }
        return true;
    }
    // The probe lines of one phase.
    static std::vector<std::string> SeenIn(Phase phase)
    {
        std::vector<std::string> lines;
        const std::string prefix = std::string(PhaseName(phase)) + " ";
        for (const std::string& line : Seen())
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    std::vector<Result> collected_;
};

} // namespace OperationsTest
