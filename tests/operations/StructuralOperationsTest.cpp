// Tests of the structural operations: the install's begin and end in the HTML install log and the
// plan, nonfatal regions, and the end tags of archive and repack_into when their start failed.
#include "OperationsFixture.h"

#include "engine/RecordingTarget.h"

#include <gtest/gtest.h>

#include <cctype>

using OperationsTest::OperationsFixture;
using OperationsTest::Phase;

namespace {

// Opens nothing, as an archive whose open failed: with fail, an ERROR in Execute.
template <bool fail>
class FailedOpen : public FileOperation {
public:
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override
    {
        return result = fail ? Result::Error("open failed") : Result::Ok();
    }
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const*)
    {
        operation = std::make_unique<FailedOpen>();
        return result = Result::Ok();
    }
};

// A target that counts its releases and deletes itself, as repack targets do.
class CountingTarget : public TarnvaleTest::NullTarget {
public:
    Result& ReleaseTarget(Result& result) override
    {
        ++releases;
        delete this;
        return result = Result::Warning("released");
    }
    static inline int releases = 0;
};

// repack_into whose target is made in every phase but Validate, except with fail="Execute" in Execute,
// where it fails as a target that cannot be opened.
class TargetOpen : public FileOperation {
public:
    explicit TargetOpen(bool failInExecute) : failInExecute_(failInExecute) {}
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Estimate(Result& result) override { return Open(result); }
    Result& ConflictCheck(Result& result) override { return Open(result); }
    Result& Preflight(Result& result) override { return Open(result); }
    Result& Execute(Result& result) override
    {
        if (failInExecute_)
            return result = Result::Error("target failed");
        return Open(result);
    }
    Result& Postflight(Result& result) override { return Open(result); }
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
    {
        const bool fail = attributes[0] != nullptr && std::string(attributes[0]) == "fail";
        operation = std::make_unique<TargetOpen>(fail);
        return result = Result::Ok();
    }

private:
    static Result& Open(Result& result)
    {
        InstallerState::Get().SetRepackTarget(new CountingTarget);
        return result = Result::Ok();
    }
    bool failInExecute_;
};

class StructuralOperationsTest : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        CountingTarget::releases = 0;
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
        InstallerState::Get().roots[InstallerState::kRootInstall] = "C:/Game/";
        std::filesystem::create_directories(Host("Game"));
    }
    std::vector<ResultLevel> Levels() const { return TarnvaleTest::Levels(collected_); }
};

} // namespace

TEST_F(StructuralOperationsTest, AnInstallLogsItsStartAndItsSuccess)
{
    InstallerLocalization::Get().SetSymbol("Installing%sTo%sOn%s", "Installing %s to %s on %s.");
    InstallerLocalization::Get().SetSymbol("InstallSuccessful", "Done.");
    ASSERT_TRUE(Run("<multipass_install><pass/><repack name=\"a\"/></multipass_install>"));
    EXPECT_TRUE(collected_.empty());
    // "Installing Emberholt to C:\Game\ on Thu Dec 17 10:42:25 2026.": 'A' stands for a letter, '9' for a
    // digit and 'd' for the day of the month, a digit or a blank.
    const std::string entry = InstallLog::Get().GetEntry();
    const std::string start = "Installing Emberholt to C:\\Game\\ on ";
    const std::string shape = "AAA AAA d9 99:99:99 9999";
    ASSERT_EQ(entry.size(), start.size() + shape.size() + std::string(".\r\nDone.\r\n").size()) << entry;
    EXPECT_EQ(entry.substr(0, start.size()), start);
    for (size_t i = 0; i < shape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(entry[start.size() + i]);
        const bool fits = shape[i] == 'A' ? std::isalpha(c) != 0
                          : shape[i] == '9' ? std::isdigit(c) != 0
                          : shape[i] == 'd' ? c == ' ' || std::isdigit(c) != 0
                                            : c == static_cast<unsigned char>(shape[i]);
        EXPECT_TRUE(fits) << entry;
    }
    EXPECT_EQ(entry.substr(start.size() + shape.size()), ".\r\nDone.\r\n");

    // Without multipass_install neither line is written.
    InstallLog::Get().Reset();
    ASSERT_TRUE(Run("<pass/>"));
    EXPECT_EQ(InstallLog::Get().GetEntry(), "");
}

TEST_F(StructuralOperationsTest, TheLogFileIsPlannedOnlyWhenTheProductNamesIt)
{
    const std::string script = "<multipass_install><pass/><pass/></multipass_install>";
    ASSERT_TRUE(Run(script, Phase::ConflictCheck));
    EXPECT_TRUE(ConflictManager::Get().Objects().empty());

    InstallerProductData::Get().SetSymbol("LogFileName", "EmberholtInstall");
    TarnvaleTest::WriteHostFile(Host("Game/EmberholtInstall.html"), "an older log");
    ASSERT_TRUE(Run(script, Phase::ConflictCheck));
    // Pass 1 although the script reached pass 2, and an existing log is replaced without a warning.
    EXPECT_TRUE(collected_.empty());
    const auto& objects = ConflictManager::Get().Objects();
    const auto log = objects.find("C:\\Game\\EmberholtInstall.html");
    ASSERT_NE(log, objects.end());
    ASSERT_EQ(log->second.passes.size(), 2u);
    EXPECT_EQ(log->second.passes[1].state, ObjectState::fileWillBeReplacedByFile);
    EXPECT_TRUE(log->second.optional);
}

TEST_F(StructuralOperationsTest, NonfatalSoftensErrorsOfExecuteOnly)
{
    SetOperationFactory(OperationClass::OpenArchive, &FailedOpen<true>::Create);
    const std::string region =
        "<pass><nonfatal><archive><repack name=\"in\"/></archive></nonfatal><repack name=\"after\"/></pass>";
    ASSERT_TRUE(Run(region));
    // The failed open, then the end tag with nothing open: both messages, and the phase went on.
    EXPECT_TRUE(collected_.empty());
    EXPECT_EQ(SeenIn(Phase::Execute).size(), 2u);
    EXPECT_NE(InstallLog::Get().GetEntry().find("open failed\r\nArchive stack is unbalanced. (InstallerState::PopArchive)\r\n"),
              std::string::npos);
    EXPECT_FALSE(InstallerState::Get().IsNonfatal());

    // The same failure in Validate stops the load.
    OperationsTest::Seen().clear();
    ASSERT_FALSE(Run("<pass><nonfatal><repack name=\"in\" fail=\"Validate\"/></nonfatal><repack name=\"after\"/></pass>"));
    EXPECT_EQ(SeenIn(Phase::Validate), std::vector<std::string>{"in source= target= base= pass=1"});
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].message, "probe failed in Validate");
}

TEST_F(StructuralOperationsTest, AnArchiveEndTagWithNothingOpenStopsExecuteOutsideARegion)
{
    SetOperationFactory(OperationClass::OpenArchive, &FailedOpen<false>::Create);
    ASSERT_FALSE(Run("<pass><archive></archive><repack name=\"after\"/></pass>"));
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].level, ResultLevel::ERROR);
    EXPECT_EQ(collected_[0].message, "Archive stack is unbalanced. (InstallerState::PopArchive)");
    EXPECT_TRUE(SeenIn(Phase::Execute).empty());
}

TEST_F(StructuralOperationsTest, ARepackIntoEndTagReleasesItsTargetInEveryPhaseButValidate)
{
    SetOperationFactory(OperationClass::OpenRepackTarget, &TargetOpen::Create);
    ASSERT_TRUE(Run("<repack_into></repack_into>"));
    EXPECT_EQ(CountingTarget::releases, 5);
    EXPECT_EQ(Levels(), std::vector<ResultLevel>(5, ResultLevel::WARNING));
    EXPECT_EQ(InstallerState::Get().GetRepackTarget(), nullptr);
}

TEST_F(StructuralOperationsTest, ARepackIntoEndTagWhoseStartFailedInARegionSucceeds)
{
    SetOperationFactory(OperationClass::OpenRepackTarget, &TargetOpen::Create);
    ASSERT_TRUE(Run("<pass><nonfatal><repack_into fail=\"Execute\"><repack name=\"in\"/></repack_into></nonfatal>"
                    "<repack name=\"after\"/></pass>"));
    // The four phases with a target warn at its release; Execute had none to release.
    EXPECT_EQ(CountingTarget::releases, 4);
    EXPECT_EQ(Levels(), std::vector<ResultLevel>(4, ResultLevel::WARNING));
    EXPECT_EQ(SeenIn(Phase::Execute).size(), 2u);
    EXPECT_NE(InstallLog::Get().GetEntry().find("target failed\r\n"), std::string::npos);
}
