// Tests of source, target, base, pass and disc: what the operations between their tags see in each
// phase, and how a disc is found, taken from beside the installer, or given up.
#include "operations/OperationsFixture.h"

#include <gtest/gtest.h>

using OperationsTest::OperationsFixture;
using OperationsTest::Phase;
using Lines = std::vector<std::string>;

namespace {

// Gives each shell folder and root a path of its own, so that a seen line tells which location
// value filled its source or target. A test runs a script with Run and then asks SeenIn for a
// phase, which answers one line per repack in script order, with the roots as they stood when that
// repack was reached.
class PathOperationsTest : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
        ScriptedShellServices::Settings& settings = shell_->GetSettings();
        settings.commonDesktopFolder = "C:\\Desktop\\";
        settings.commonProgramsFolder = "C:\\Programs\\";
        settings.programsFolder = "C:\\MyPrograms\\";
        settings.bootstrapPath = "C:\\Setup\\";
        InstallerState::Get().roots[InstallerState::kRootInstall] = "C:\\Game\\";
        InstallerState::Get().roots[InstallerState::kRootUninstall] = "C:\\Game\\Uninstall\\";
    }
    // One repack stands inside the disc and one after it, so a test can see the source set by the
    // start tag and emptied by the end tag. {N} is expanded when a symbol N exists and otherwise
    // stays in the name as written.
    static const char* DiscScript()
    {
        return "<multipass_install><disc name=\"Disc {N}\" with_title=\"EMBER1\" with_file=\"Data/check.txt\">"
               "<repack name=\"in\"/></disc><repack name=\"after\"/></multipass_install>";
    }
};

} // namespace

TEST_F(PathOperationsTest, OperationsSeeTheRootsTheirElementsSet)
{
    Symbols::Get().SetDefaultSymbol("Base", "C:\\Base\\");
    // Two pass elements come before the first target, so each repack reports pass=2. Postflight
    // reads 2 like the phases before it, which shows that the count starts anew in each phase.
    ASSERT_TRUE(Run("<multipass_install><pass/><pass/>"
                    "<target location=\"user\"><source location=\"desktop\"><base path=\"{Base}\">"
                    "<repack name=\"a\"/></base><repack name=\"b\"/></source>"
                    "<source location=\"root\"><source destination=\"start_menu\"><repack name=\"c\"/></source>"
                    "<repack name=\"d\"/></source></target>"
                    "<target destination=\"start_menu_user\"><repack name=\"e\"/></target>"
                    "<target location=\"uninstall\"><repack name=\"f\"/></target>"
                    "</multipass_install>"));
    const Lines withoutBase = {
        "a source=C:\\Desktop\\ target=C:\\Game\\ base= pass=2",
        "b source=C:\\Desktop\\ target=C:\\Game\\ base= pass=2",
        "c source=C:\\Programs\\Emberholt\\ target=C:\\Game\\ base= pass=2",
        // The inner end tag emptied the source root: roots are single values, not stacks.
        "d source= target=C:\\Game\\ base= pass=2",
        "e source= target=C:\\MyPrograms\\Emberholt\\ base= pass=2",
        "f source= target=C:\\Game\\Uninstall\\ base= pass=2",
    };
    for (Phase phase : {Phase::Validate, Phase::ConflictCheck, Phase::Preflight, Phase::Postflight})
        EXPECT_EQ(SeenIn(phase), withoutBase) << OperationsTest::PhaseName(phase);
    Lines execute = withoutBase;
    // Execute is where the base root takes effect, and a is the one repack between the base tags;
    // b follows the end tag and has an empty base again.
    execute[0] = "a source=C:\\Desktop\\ target=C:\\Game\\ base=C:\\Base\\ pass=2";
    EXPECT_EQ(SeenIn(Phase::Execute), execute);
    // Estimate counts the passes but leaves the roots empty, so an operation can't rely on its
    // paths there.
    EXPECT_EQ(SeenIn(Phase::Estimate), (Lines{"a source= target= base= pass=2", "b source= target= base= pass=2",
                                              "c source= target= base= pass=2", "d source= target= base= pass=2",
                                              "e source= target= base= pass=2", "f source= target= base= pass=2"}));
}

TEST_F(PathOperationsTest, ElementsWithoutWhatTheyNeedFailInValidate)
{
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"<source/>", "Location not specified. <ContactTechSupport> (OpenSourceOrTargetPath::Validate)"},
        {"<target></target>", "Location not specified. <ContactTechSupport> (OpenSourceOrTargetPath::Validate)"},
        {"<disc with_title=\"EMBER1\"/>", "CD name left unspecified. <ContactTechSupport> (RequestCD::Validate)"},
        {"<disc name=\"Disc 1\"/>",
         "CD title and check file left unspecified. <ContactTechSupport> (RequestCD::Validate)"},
    };
    for (const auto& each : cases) {
        collected_.clear();
        EXPECT_FALSE(Run(each.script, Phase::Validate)) << each.script;
        ASSERT_EQ(collected_.size(), 1u) << each.script;
        EXPECT_EQ(collected_[0].message, each.message);
    }
}

TEST_F(PathOperationsTest, ADiscInADriveBecomesTheSourceAndIsRecorded)
{
    Symbols::Get().SetDefaultSymbol("N", "1");
    // The drive holds ember1 and the script asks for EMBER1: the title is matched without regard
    // to case, and the script's spelling is what gets recorded.
    shell_->SetDisc("ember1", "D:\\");
    ASSERT_TRUE(Run(DiscScript()));
    EXPECT_EQ(SeenIn(Phase::Execute), (Lines{"in source=D:\\ target= base= pass=0 disc=EMBER1/Disc 1",
                                             "after source= target= base= pass=0"}));
    // The disc is looked for in Execute; in Preflight the source is still empty.
    EXPECT_EQ(SeenIn(Phase::Preflight)[0], "in source= target= base= pass=0");
    EXPECT_TRUE(shell_->GetCalls("PromptForDisc").empty());
}

TEST_F(PathOperationsTest, TheCheckFileBesideTheInstallerServesWithoutAPrompt)
{
    std::filesystem::create_directories(Host("Setup/Data"));
    TarnvaleTest::WriteHostFile(Host("Setup/Data/check.txt"), "disc 1");
    ASSERT_TRUE(Run(DiscScript()));
    // The folder of the installer becomes the source, and no disc is recorded with it since none
    // was used.
    EXPECT_EQ(SeenIn(Phase::Execute)[0], "in source=C:\\Setup\\ target= base= pass=0");
    EXPECT_EQ(shell_->GetCalls("FindDisc").size(), 1u);
    EXPECT_TRUE(shell_->GetCalls("PromptForDisc").empty());
}

TEST_F(PathOperationsTest, ThePromptGivesTheDiscOrCancelsTheInstall)
{
    // One answer is scripted, and the first run uses it up; the second run's prompt has none left,
    // which counts as a cancel.
    shell_->AddDiscAnswer("E:\\");
    ASSERT_TRUE(Run(DiscScript()));
    EXPECT_EQ(SeenIn(Phase::Execute)[0], "in source=E:\\ target= base= pass=0 disc=EMBER1/Disc {N}");
    ASSERT_EQ(shell_->GetCalls("PromptForDisc").size(), 1u);
    EXPECT_EQ(shell_->GetCalls("PromptForDisc")[0].arguments, (Lines{"EMBER1", "Data/check.txt", "Disc {N}"}));

    // Without this the lines of the first run would still be listed, and the check for an empty
    // Execute below would fail on them.
    OperationsTest::Seen().clear();
    EXPECT_FALSE(Run(DiscScript()));
    EXPECT_TRUE(InstallerEngine::Get().IsCanceled());
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].level, ResultLevel::CANCEL);
    EXPECT_EQ(collected_[0].message, "<InstallCanceled>");
    EXPECT_TRUE(SeenIn(Phase::Execute).empty());
    EXPECT_EQ(shell_->GetCalls("DisableCancelButton").size(), 1u);
}
