// Tests of the operation list, the phases and the report rule with fake operations.
#include "EngineFixture.h"

#include "RecordingTarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using Phase = InstallerEngine::Phase;
using TarnvaleTest::Levels;

namespace {

// An operation whose every phase answers the same scripted result and runs an optional action.
class FakeOp : public FileOperation {
public:
    // The call list is held by reference and written even from the destructor, so it has to
    // outlive the operation.
    FakeOp(std::vector<std::string>& calls, std::string name, Result result, std::function<void()> action = {})
        : calls_(calls), name_(std::move(name)), result_(std::move(result)), action_(std::move(action))
    {
    }
    ~FakeOp() override { calls_.push_back("~" + name_); }
    Result& Validate(Result& result) override { return Run(result); }
    Result& Estimate(Result& result) override { return Run(result); }
    Result& ConflictCheck(Result& result) override { return Run(result); }
    Result& Preflight(Result& result) override { return Run(result); }
    Result& Execute(Result& result) override { return Run(result); }
    Result& Postflight(Result& result) override { return Run(result); }

private:
    // Records the name, runs the action, then copies the scripted result out. The action thus
    // changes engine or state before the engine sees the result, which the cancel and nonfatal
    // tests rely on. Copying leaves result_ intact for a further phase.
    Result& Run(Result& result)
    {
        calls_.push_back(name_);
        if (action_)
            action_();
        return result = result_;
    }

    std::vector<std::string>& calls_;
    std::string name_;
    Result result_;
    std::function<void()> action_;
};

class InstallerEngineTest : public TarnvaleTest::EngineFixture {
protected:
    // Hands the operation to the engine singleton, which owns it from then on and runs the list in
    // the order of the Add calls.
    void Add(std::string name, Result result, std::function<void()> action = {})
    {
        InstallerEngine::Get().AddOp(std::make_unique<FakeOp>(calls_, std::move(name), std::move(result), std::move(action)));
    }
    std::vector<std::string> calls_;
};

} // namespace

TEST_F(InstallerEngineTest, AnEmptyListCompletesEveryPhaseAndStillClosesTheState)
{
    for (Phase phase : {Phase::Validate, Phase::Estimate, Phase::ConflictCheck, Phase::Preflight, Phase::Execute,
                        Phase::Postflight}) {
        // Starts away from the base value in each round, so that 6000 afterwards comes from
        // RunPhase and is no leftover of the round before.
        InstallerState::Get().sequence = 6005;
        std::vector<Result> collected;
        EXPECT_TRUE(InstallerEngine::Get().RunPhase(phase, collected));
        EXPECT_TRUE(collected.empty());
        EXPECT_EQ(InstallerState::Get().sequence, 6000u);
    }
    EXPECT_TRUE(InstallLog::Get().IsEmpty());
}

TEST_F(InstallerEngineTest, TheReportRule)
{
    // With these symbols set the log shows translated prefixes. The cancel tests further down
    // leave them unset and see the symbol name in angle brackets instead.
    InstallerLocalization::Get().SetSymbol("Warning", "Warnung");
    InstallerLocalization::Get().SetSymbol("Error", "Fehler");
    InstallerLocalization::Get().SetSymbol("InstallCanceled", "Abgebrochen");
    struct Case {
        const char* what;
        Result result;
        bool nonfatal;
        bool canceled;
        ResultLevel reported; // the level after the rule
        bool collected;
        bool goOn;
        const char* logged;
    };
    // An error with nonfatal set drops to a message: logged as a plain e without the prefix, not
    // collected, and goOn stays true. A cancel ignores nonfatal. A canceled engine turns a success
    // or a nonfatal error into a cancel with the standard text, while a result that is already a
    // cancel keeps its own. The warning row also shows that its text is escaped for the log.
    const Case cases[] = {
        {"success", Result::Ok(), false, false, ResultLevel::SUCCESS, false, true, ""},
        {"message", Result::Message("m"), false, false, ResultLevel::MESSAGE, false, true, "m\r\n"},
        {"warning", Result::Warning("w<"), false, false, ResultLevel::WARNING, true, true, "Warnung: w&lt;\r\n"},
        {"error", Result::Error("e"), false, false, ResultLevel::ERROR, true, false, "Fehler: e\r\n"},
        {"error inside nonfatal", Result::Error("e"), true, false, ResultLevel::MESSAGE, false, true, "e\r\n"},
        {"cancel", Result::Cancel("c"), false, false, ResultLevel::CANCEL, true, false, "c\r\n"},
        {"cancel inside nonfatal", Result::Cancel("c"), true, false, ResultLevel::CANCEL, true, false, "c\r\n"},
        {"success after cancel", Result::Ok(), false, true, ResultLevel::CANCEL, true, false, "Abgebrochen\r\n"},
        {"error inside nonfatal after cancel", Result::Error("e"), true, true, ResultLevel::CANCEL, true, false,
         "Abgebrochen\r\n"},
        {"cancel after cancel keeps its text", Result::Cancel("c"), false, true, ResultLevel::CANCEL, true, false,
         "c\r\n"},
    };
    for (const Case& c : cases) {
        // A cancel belongs to the engine it was called on, so a new engine keeps the canceled rows
        // from touching later ones. The log and the state are shared and are set back by hand.
        InstallerEngine engine;
        InstallLog::Get().Reset();
        InstallerState::Get().nonfatalDepth = c.nonfatal ? 1 : 0;
        if (c.canceled)
            engine.Cancel();
        std::vector<Result> collected;
        bool goOn = true;
        engine.Report(c.result, collected, goOn);
        EXPECT_EQ(goOn, c.goOn) << c.what;
        ASSERT_EQ(collected.size(), c.collected ? 1u : 0u) << c.what;
        if (c.collected) {
            EXPECT_EQ(collected[0].level, c.reported) << c.what;
        }
        EXPECT_EQ(InstallLog::Get().GetEntry(), c.logged) << c.what;
        // A goOn already cleared stays cleared.
        goOn = false;
        engine.Report(Result::Ok(), collected, goOn);
        EXPECT_FALSE(goOn) << c.what;
    }
    // Inside nonfatal an operation that writes a file warns that the file was left as it was, and why;
    // a new file, that it stays missing until the patch is installed again.
    const struct {
        bool there;
        const char* said;
    } files[] = {
        {true, "The optional file C:\\Game\\a.txt was left as it was: e"},
        {false, "The optional file C:\\Game\\a.txt was not installed, and stays missing until the patch is installed again: e"},
    };
    for (const auto& file : files) {
        std::filesystem::create_directories(Host("Game"));
        // The first round leaves a file behind and the second needs it gone. Removing a file that
        // does not exist is no error here.
        std::filesystem::remove(Host("Game/a.txt"));
        if (file.there)
            std::ofstream(Host("Game/a.txt")) << "old";
        InstallerEngine engine;
        InstallLog::Get().Reset();
        InstallerState::Get().nonfatalDepth = 1;
        std::vector<Result> collected;
        bool goOn = true;
        // The path argument changes the nonfatal outcome: the error becomes a collected warning
        // instead of a message that is only logged, and the presence of the file picks the
        // wording. The path comes with slashes and is shown with backslashes.
        engine.Report(Result::Error("e"), collected, goOn, "C:/Game/a.txt");
        EXPECT_TRUE(goOn);
        ASSERT_EQ(collected.size(), 1u);
        EXPECT_EQ(collected[0].level, ResultLevel::WARNING);
        EXPECT_EQ(collected[0].message, file.said);
        EXPECT_EQ(InstallLog::Get().GetEntry(), "Warnung: " + std::string(file.said) + "\r\n");
    }
    // Cancel disables the progress window's cancel button first.
    EXPECT_FALSE(shell_->GetCalls("DisableCancelButton").empty());
}

TEST_F(InstallerEngineTest, AnErrorStopsThePhaseAfterCollectingTheWarning)
{
    Add("warn", Result::Warning("w"));
    Add("fail", Result::Error("e"));
    Add("never", Result::Ok());
    std::vector<Result> collected;
    // The warning is collected without stopping the list. The error is collected and ends it, so
    // the third operation is not called.
    EXPECT_FALSE(InstallerEngine::Get().RunPhase(Phase::Execute, collected));
    EXPECT_EQ(Levels(collected), (std::vector<ResultLevel>{ResultLevel::WARNING, ResultLevel::ERROR}));
    EXPECT_EQ(calls_, (std::vector<std::string>{"warn", "fail"}));
}

TEST_F(InstallerEngineTest, AnErrorBetweenNonfatalOperationsIsLoggedAndThePhaseGoesOn)
{
    InstallerState& state = InstallerState::Get();
    // The depth goes from 0 to 1 before the next operation reports its error, and the third one
    // brings it back to 0. The error in between is lowered to a message: logged without a prefix
    // and not collected.
    Add("begin", Result::Ok(), [&] { state.BeginNonfatal(); });
    Add("fail", Result::Error("e"));
    Add("end", Result::Ok(), [&] { state.EndNonfatal(); });
    Add("after", Result::Ok());
    std::vector<Result> collected;
    EXPECT_TRUE(InstallerEngine::Get().RunPhase(Phase::Execute, collected));
    EXPECT_TRUE(collected.empty());
    EXPECT_EQ(calls_.size(), 4u);
    EXPECT_EQ(InstallLog::Get().GetEntry(), "e\r\n");
}

TEST_F(InstallerEngineTest, ACancelStopsThePhaseAtTheNextReport)
{
    // The cancel comes from within the running operation, which still finishes and answers
    // success. Its report turns that success into the cancel, so one entry is collected and the
    // second operation is not started.
    Add("cancels", Result::Ok(), [] { InstallerEngine::Get().Cancel(); });
    Add("never", Result::Ok());
    std::vector<Result> collected;
    EXPECT_FALSE(InstallerEngine::Get().RunPhase(Phase::Execute, collected));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].level, ResultLevel::CANCEL);
    EXPECT_EQ(collected[0].message, "<InstallCanceled>");
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(InstallerEngineTest, ACancelEndsAnInstallThatHasNoOperation)
{
    InstallerEngine& engine = InstallerEngine::Get();
    engine.Cancel();
    std::vector<Result> collected;
    // An empty list yields no operation result that could be turned into a cancel, so Install has
    // to bring the cancel out by itself, and once rather than once per phase.
    EXPECT_FALSE(engine.Install(collected));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].level, ResultLevel::CANCEL);
    EXPECT_EQ(collected[0].message, "<InstallCanceled>");
}

TEST_F(InstallerEngineTest, AStoppedPhaseStillClosesEverythingItOpened)
{
    class Target : public TarnvaleTest::NullTarget {
    public:
        // The flag lives outside the object, because the object is gone by the time the test looks
        // at it.
        explicit Target(bool& released) : released_(released) {}
        // Frees the object itself, so it must come from new, and no member may be touched after
        // the delete. The result belongs to the caller and is still valid.
        Result& ReleaseTarget(Result& result) override
        {
            released_ = true;
            delete this;
            return result = Result::Ok();
        }
        bool& released_;
    };
    bool released = false;
    InstallerState& state = InstallerState::Get();
    // Opens several things and closes none of them before the error ends the phase. What is found
    // closed afterwards was closed by RunPhase on its failure path.
    Add("opens", Result::Error("e"), [&] {
        ++state.sequence;
        state.PushArchive(1, nullptr);
        state.SetRepackTarget(new Target(released));
        state.roots[InstallerState::kRootSource] = "C:\\src\\";
        state.pass = 2;
    });
    std::vector<Result> collected;
    EXPECT_FALSE(InstallerEngine::Get().RunPhase(Phase::Execute, collected));
    EXPECT_TRUE(state.GetArchiveStack(0).empty());
    EXPECT_TRUE(state.GetArchiveStack(1).empty());
    EXPECT_TRUE(released);
    EXPECT_EQ(state.GetRepackTarget(), nullptr);
    EXPECT_EQ(state.roots[InstallerState::kRootSource], "");
    EXPECT_EQ(state.sequence, 6000u);
    EXPECT_EQ(state.pass, 0u);
}

TEST_F(InstallerEngineTest, EstimateTotalsShareTheBandByWeight)
{
    // Keeps its figures in members of its own, because the engine rewrites progressWeight in place
    // once Estimate has run.
    struct Weighted : FileOperation {
        Weighted(float w, uint32_t b) : weight(w), bytes(b) {}
        Result& Validate(Result& result) override { return result = Result::Ok(); }
        Result& Estimate(Result& result) override
        {
            progressWeight = weight;
            bytesNeeded = bytes;
            return result = Result::Ok();
        }
        Result& Execute(Result& result) override
        {
            ProgressTracker::Get().Set(0.5f);
            return result = Result::Ok();
        }
        float weight;
        uint32_t bytes;
    };
    InstallerEngine& engine = InstallerEngine::Get();
    // Twice 0xF0000000 is 0x1E0000000, and 0x20000000 more gives 0x200000000. A 32-bit sum would
    // wrap to 0, so the total has to be kept in 64 bits.
    engine.AddOp(std::make_unique<Weighted>(1.0f, 0xF0000000u));
    engine.AddOp(std::make_unique<Weighted>(1.0f, 0xF0000000u));
    engine.AddOp(std::make_unique<Weighted>(2.0f, 0x20000000u));
    std::vector<Result> collected;
    ASSERT_TRUE(engine.RunPhase(Phase::Estimate, collected));
    EXPECT_EQ(engine.GetBytesNeeded(), 0x200000000ull);
    EXPECT_FLOAT_EQ(engine.GetOps()[0]->progressWeight, 0.25f);
    EXPECT_FLOAT_EQ(engine.GetOps()[1]->progressWeight, 0.25f);
    EXPECT_FLOAT_EQ(engine.GetOps()[2]->progressWeight, 0.5f);

    // In the Execute band 0.01 ... 0.98 the slices start at 0, 0.25 and 0.5 of the band; each
    // operation reports the middle of its slice.
    ProgressTracker::Get().Enter(0.01f, 0.97f);
    // Drops whatever the Estimate phase has shown, so that the Execute values alone are counted.
    shell_->ClearCalls();
    ASSERT_TRUE(engine.RunPhase(Phase::Execute, collected));
    const std::vector<double> shown = Progress();
    // Three operations give five values: the middle and the end of the first two slices, then the
    // middle of the third. The end of the whole band is not among them. The first is 0.01 + 0.97 *
    // 0.125 = 0.13125, shown as 0.13225 with the 0.001 added below.
    const std::vector<double> expected = {
        0.01 + 0.97 * 0.125, 0.01 + 0.97 * 0.25, 0.01 + 0.97 * 0.375, 0.01 + 0.97 * 0.5, 0.01 + 0.97 * 0.75};
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(shown[i], expected[i] + 0.001, 1e-6) << i;
    ProgressTracker::Get().Leave();
    EXPECT_EQ(ProgressTracker::Get().GetDepth(), 1u);
}

TEST_F(InstallerEngineTest, WeightsThatSumToZeroShareTheBandEvenly)
{
    // FakeOp does not set progressWeight, so the four weights sum to zero, which cannot serve as a
    // divisor. Each operation gets 1 / 4 instead.
    Add("a", Result::Ok());
    Add("b", Result::Ok());
    Add("c", Result::Ok());
    Add("d", Result::Ok());
    std::vector<Result> collected;
    ASSERT_TRUE(InstallerEngine::Get().RunPhase(Phase::Estimate, collected));
    for (const std::unique_ptr<FileOperation>& operation : InstallerEngine::Get().GetOps())
        EXPECT_FLOAT_EQ(operation->progressWeight, 0.25f);
}

TEST_F(InstallerEngineTest, AStoppedEstimateComputesNoTotals)
{
    // The operation sets its own weight to 3 and then fails. The totals would have scaled a lone
    // weight to 3 / 3 = 1, so a remaining 3 shows that the step was skipped.
    Add("fail", Result::Error("e"), [] { InstallerEngine::Get().GetOps()[0]->progressWeight = 3; });
    std::vector<Result> collected;
    EXPECT_FALSE(InstallerEngine::Get().RunPhase(Phase::Estimate, collected));
    EXPECT_FLOAT_EQ(InstallerEngine::Get().GetOps()[0]->progressWeight, 3.0f);
}

TEST_F(InstallerEngineTest, ClearOpsDeletesInListOrder)
{
    Add("a", Result::Ok());
    Add("b", Result::Ok());
    InstallerEngine::Get().ClearOps();
    // A standard vector promises no order of destruction when cleared, so first to last is a rule
    // that ClearOps itself has to keep.
    EXPECT_EQ(calls_, (std::vector<std::string>{"~a", "~b"}));
    EXPECT_TRUE(InstallerEngine::Get().GetOps().empty());
    EXPECT_EQ(InstallerEngine::Get().GetBytesNeeded(), 0u);
}
