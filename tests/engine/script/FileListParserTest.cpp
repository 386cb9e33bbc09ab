// Tests of the install-script parser with recording factories: the tag tables, the install root's
// uninstall steps, the synthesized copy and move operations, replace, and conditional sections.
#include "engine/EngineFixture.h"
#include "engine/RecordingFactories.h"

#include "engine/script/Conditions.h"
#include "engine/script/FileListParser.h"

#include "packages/ruzak/KFile.h"

#include <gtest/gtest.h>

#include <filesystem>

using TarnvaleTest::Described;
using Ops = std::vector<std::string>;

namespace {

// Feeds short install scripts to FileListParser and compares the operations left in the shared
// InstallerEngine, along with the result's level and message. A script is written to a host file,
// parsed, and turned into operations by recording factories, whose descriptions list the operation
// and its attributes as text. Factories, conditions and the operation list are global, so the
// fixture installs them before each test and takes them back afterwards. Win32 is switched off by
// default, which keeps the root's uninstall steps out of the expected lists unless a test asks for
// them.
class FileListParserTest : public TarnvaleTest::EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        TarnvaleTest::RegisterRecordingFactories();
        Conditions::Get().ClearUser();
        // Win32 is a system name, which ClearUser doesn't touch, so its value has to be saved and
        // put back by hand.
        wasWin32_ = Conditions::Get().Test("Win32");
        Conditions::Get().SetSystem("Win32", false);
    }
    void TearDown() override
    {
        Conditions::Get().SetSystem("Win32", wasWin32_);
        Conditions::Get().ClearUser();
        TarnvaleTest::ClearFactories();
        EngineFixture::TearDown();
    }
    // Parses the script from a disk file into a fresh operation list.
    Result Parse(const std::string& script)
    {
        // Only the operations are dropped here. Default symbols and conditions set by a test stay
        // in force over several parses.
        InstallerEngine::Get().ClearOps();
        TarnvaleTest::WriteHostFile(Host("InstallerFileList.xml"), script);
        return FileListParser::ParseDiskFile("C:\\InstallerFileList.xml", InstallerEngine::Get());
    }
    // The level and message of a script that fails, and the operations it leaves.
    void ExpectFailure(const std::string& script, const std::string& message, const Ops& ops)
    {
        const Result result = Parse(script);
        EXPECT_EQ(result.level, ResultLevel::ERROR) << script;
        EXPECT_EQ(result.message, message) << script;
        // A failed parse doesn't roll back: the operations created before and after the error
        // remain, and their exact list is part of the check.
        EXPECT_EQ(Described(InstallerEngine::Get()), ops) << script;
    }
    Ops Parsed(const std::string& script)
    {
        const Result result = Parse(script);
        // Warnings pass, since deprecated tags raise the level without stopping the parse.
        EXPECT_LT(result.level, ResultLevel::ERROR) << result.message;
        return Described(InstallerEngine::Get());
    }

    bool wasWin32_ = false;
};

// Fits only scripts that put the element on their second line, as the line number is part of the
// text.
const char* const kCopyWarning2 = "The <copy> and <extract> tags are deprecated. (Used on line 2 of the installer "
                                  "file list.) <ContactTechSupport> (FileListParser::SynthesizeCopyOp)";

} // namespace

TEST_F(FileListParserTest, TheInstallRootAddsTheUninstallStepsOnlyUnderWin32)
{
    const std::string script = "<install><log message=\"x\"/></install>";
    // The install root supplies the first two operations and the last one itself; only the log
    // comes from the script's content.
    EXPECT_EQ(Parsed(script), (Ops{"BeginInstall", "OpenPass", "Log message=x", "FinishInstall"}));

    Conditions::Get().SetSystem("Win32", true);
    EXPECT_EQ(Parsed(script), (Ops{"BeginInstall", "OpenPass", "Log message=x", "OpenTargetPath location=uninstall",
                                   "CreateUninstallData path=Uninstall.xml", "CloseTargetPath", "FinishInstall"}));
    InstallerProductData::Get().SetSymbol("BaseUninstallRegistryKey", "Software\\Emberholt");
    // Index 4 is the step after OpenTargetPath. Once the base registry key is known, it updates
    // the uninstall data instead of creating it; the other steps aren't compared again.
    EXPECT_EQ(Parsed(script)[4], "UpdateUninstallData path=Uninstall.xml");
}

TEST_F(FileListParserTest, AnInstallElementWithAnAttributeCreatesNeitherStartOperation)
{
    // Both factories refuse; the later message is kept.
    ExpectFailure("<install version=\"2\"><multipass_install></multipass_install></install>",
                  "Unrecognized attribute. <ContactTechSupport> (OpenPass::Create)",
                  {"BeginInstall", "FinishInstall", "FinishInstall"});
}

TEST_F(FileListParserTest, EveryTagOfTheTables)
{
    // Container tags such as base and archive give an operation at their start and another at
    // their end, even when empty. pass gives only OpenPass, and then gives none.
    const std::string script =
        "<multipass_install><pass/><disc/><base/><target/><source/><archive/><repack_into/><nonfatal/>"
        "<repack/><create_shortcut/><registry_key/><remove_registry_key/><install_directx/><add_remove_programs/>"
        "<must_exist/><create_folder/><flunk/><warn/><log/><progress/><delete/><launch_on_shutdown/>"
        "<pad_install_size/><create_uninstall_data/><update_uninstall_data/><register_games_explorer/>"
        "<play_task/><support_task/><then/></multipass_install>";
    EXPECT_EQ(Parsed(script),
              (Ops{"BeginInstall", "OpenPass", "RequestCD", "CloseCD", "OpenBasePath", "CloseBasePath",
                   "OpenTargetPath", "CloseTargetPath", "OpenSourcePath", "CloseSourcePath", "OpenArchive",
                   "CloseArchive", "OpenRepackTarget", "CloseRepackTarget", "BeginNonfatal", "EndNonfatal", "Repack",
                   "CreateShortcut", "CreateRegistryKey", "RemoveRegistryKey", "InstallDirectX",
                   "CreateAddRemoveProgramsEntry", "MustExist", "CreateFolder", "Flunk", "Warn", "Log",
                   "ProgressMessage", "DeleteFile", "LaunchOnShutdown", "PadInstallSize", "CreateUninstallData",
                   "UpdateUninstallData", "RegisterInGamesExplorer", "GamesExplorerPlayTask",
                   "GamesExplorerSupportTask", "FinishInstall"}));
}

TEST_F(FileListParserTest, UnknownElementsFailAlsoInsideASkippedSection)
{
    struct Case {
        const char* script;
        const char* message;
        Ops ops;
    };
    // Tag names match case-sensitively, so "Log" is unknown while "log" works. Parsing goes on
    // after an unknown element: the log behind it is still recorded, and the error survives that
    // later success. An if without attributes is false, so bogus is refused in a section whose
    // operations would be dropped.
    const Case cases[] = {
        {"<multipass_install><Log/><log/></multipass_install>",
         "Unrecognized attribute \"Log\". (AttributeParser::Parse)", {"BeginInstall", "Log", "FinishInstall"}},
        {"<multipass_install><if><bogus/></if><log/></multipass_install>",
         "Unrecognized attribute \"bogus\". (AttributeParser::Parse)", {"BeginInstall", "Log", "FinishInstall"}},
        {"<multipass_install><uninstall_entire_folder/></multipass_install>",
         "Unrecognized attribute \"uninstall_entire_folder\". (AttributeParser::Parse)",
         {"BeginInstall", "FinishInstall"}},
    };
    for (const Case& c : cases)
        ExpectFailure(c.script, c.message, c.ops);
}

TEST_F(FileListParserTest, CopyAndExtractBecomeARepackIntoAFile)
{
    struct Case {
        const char* element;
        Ops ops;
    };
    // One element's attributes are split over two operations. conflict, uninstall and
    // type_and_creator go to the repack target, the last as options=type_and_creator/TEXT, while
    // source, to and size go to Repack. from and input0 share one slot, so from="c" after
    // input0="a" leaves input0=c. Symbols are substituted on the way: {Dir}\b becomes C:\Game\b.
    const Case cases[] = {
        {"<copy from=\"a\" to=\"b\"/>", {"OpenRepackTarget type=file", "Repack input0=a to=b", "CloseRepackTarget"}},
        {"<extract input0=\"a\" from=\"c\" size=\"9\" type_and_creator=\"TEXT\" conflict=\"replace\" "
         "uninstall=\"skip\" to=\"{Dir}\\b\"/>",
         {"OpenRepackTarget type=file conflict=replace uninstall=skip options=type_and_creator/TEXT",
          "Repack input0=c to=C:\\Game\\b size=9", "CloseRepackTarget"}},
        {"<copy/>", {"OpenRepackTarget type=file", "Repack", "CloseRepackTarget"}},
    };
    for (const Case& c : cases) {
        Symbols::Get().SetDefaultSymbol("Dir", "C:\\Game");
        const Result result = Parse(std::string("<multipass_install>\n") + c.element + "\n</multipass_install>");
        EXPECT_EQ(result.level, ResultLevel::WARNING) << c.element;
        EXPECT_EQ(result.message, kCopyWarning2) << c.element;
        Ops expected = {"BeginInstall"};
        expected.insert(expected.end(), c.ops.begin(), c.ops.end());
        expected.push_back("FinishInstall");
        EXPECT_EQ(Described(InstallerEngine::Get()), expected) << c.element;
    }

    // An unknown attribute turns the warning into an error and drops all three operations, not
    // just the one it would have belonged to.
    ExpectFailure("<multipass_install>\n<copy from=\"a\" mode=\"x\"/></multipass_install>",
                  "Unrecognized attribute \"mode\". <ContactTechSupport> (FileListParser::SynthesizeCopyOp)",
                  {"BeginInstall", "FinishInstall"});
}

TEST_F(FileListParserTest, MoveBecomesADeleteAndARepackThatMayBeNonfatal)
{
    // The delete is listed before the repack although it names the same source file.
    const Ops plain = {"DeleteFile type=file path=a __use_source_path__=1", "OpenRepackTarget type=file",
                       "Repack input0=a to=b size=1?", "CloseRepackTarget"};
    struct Case {
        const char* optional;
        bool nonfatal;
    };
    // optional is read as a leading integer, and any value but zero makes the repack nonfatal: "
    // 12x" counts as 12 and "-1" as -1, while "yes" has no digits and counts as 0.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}, {" 12x", true}, {"-1", true}};
    for (const Case& c : cases) {
        std::string element = "<move from=\"a\" to=\"b\"";
        if (c.optional != nullptr)
            element += std::string(" optional=\"") + c.optional + "\"";
        const Result result = Parse("<multipass_install>\n\n" + element + "/></multipass_install>");
        EXPECT_EQ(result.level, ResultLevel::WARNING);
        EXPECT_EQ(result.message, "The <move> tag is deprecated. (Used on line 3 of the installer file list.) "
                                  "<ContactTechSupport> (FileListParser::SynthesizeMoveOp)");
        Ops expected = plain;
        // The delete receives the attribute's text unchanged, even for "0" and "yes", which don't
        // make the repack nonfatal.
        if (c.optional != nullptr)
            expected[0] = std::string("DeleteFile type=file path=a optional=") + c.optional + " __use_source_path__=1";
        if (c.nonfatal) {
            // The positions count from the delete at 0 and the target's opening at 1.
            // BeginNonfatal goes in at 2 and pushes Repack to 3, so EndNonfatal at 4 lands right
            // behind it. Only the repack is covered; the delete and the opening and closing of the
            // target stay outside.
            expected.insert(expected.begin() + 2, "BeginNonfatal");
            expected.insert(expected.begin() + 4, "EndNonfatal");
        }
        // Added after the nonfatal pair, because an element in front would shift the positions
        // used above.
        expected.insert(expected.begin(), "BeginInstall");
        expected.push_back("FinishInstall");
        EXPECT_EQ(Described(InstallerEngine::Get()), expected) << (c.optional ? c.optional : "none");
    }
    // Here move is itself the root element, so no BeginInstall or FinishInstall surrounds the
    // empty result.
    ExpectFailure("<move from=\"a\" size=\"1\"/>",
                  "Unrecognized attribute \"size\". <ContactTechSupport> (FileListParser::SynthesizeMoveOp)", {});
}

TEST_F(FileListParserTest, ReplaceActsWithinOneParse)
{
    Symbols::Get().SetDefaultSymbol("Dir", "default");
    // Substitution happens as each element is met, so the first log still sees the default. The
    // replacement text isn't expanded again: {Other} arrives in the message as written.
    EXPECT_EQ(Parsed("<multipass_install><log message=\"{Dir}\"/><replace symbol=\"Dir\" with=\"{Other}\"/>"
                     "<log message=\"{Dir}\"/></multipass_install>"),
              (Ops{"BeginInstall", "Log message=default", "Log message={Other}", "FinishInstall"}));
    // A new parse starts from the default symbols again, without the {Other} that the previous
    // script assigned.
    EXPECT_EQ(Parsed("<log message=\"{Dir}\"/>"), (Ops{"Log message=default"}));
    // A missing with sets the empty value; a skipped replace sets nothing.
    EXPECT_EQ(Parsed("<multipass_install><replace symbol=\"Dir\"/><log message=\"[{Dir}]\"/>"
                     "<if><replace symbol=\"Dir\" with=\"skipped\"/></if><log message=\"{Dir}\"/></multipass_install>"),
              (Ops{"BeginInstall", "Log message=[]", "Log message=", "FinishInstall"}));

    struct Case {
        const char* element;
        const char* message;
    };
    // The first message ends with a line break, which belongs to the expected text.
    const Case cases[] = {
        {"<replace with=\"x\"/>",
         "A replace tag is missing its symbol. <ContactTechSupport> (FileListParser::CreateSymbol)\n"},
        {"<replace symbol=\"Dir\" value=\"x\"/>", "Unrecognized attribute \"value\". (AttributeParser::Parse)"},
    };
    for (const Case& c : cases) {
        const Result result = Parse(c.element);
        EXPECT_EQ(result.level, ResultLevel::ERROR) << c.element;
        EXPECT_EQ(result.message, c.message) << c.element;
        // Neither failure may leave a value behind, so the symbol still resolves to its default
        // outside the parse.
        EXPECT_EQ(Symbols::Get().Substitute("{Dir}"), "default") << c.element;
    }
}

TEST_F(FileListParserTest, ConditionalSections)
{
    Conditions::Get().SetUser("A", true);
    struct Case {
        const char* script;
        Ops ops;
    };
    // B is never set, so it counts as false. The end of an else flips the section back, which is
    // why the flunk after </else> is skipped again in the third case, and why an empty else leaves
    // the following log active. In the nested case the inner condition holds, but the outer one
    // keeps its log from being recorded.
    const Case cases[] = {
        {"<if true_condition=\"A\"><log/></if>", {"Log"}},
        {"<if true_condition=\"A\"><then><log/></then><else><warn/></else></if>", {"Log"}},
        {"<if true_condition=\"B\"><then><log/></then><else><warn/></else><flunk/></if>", {"Warn"}},
        {"<if and_true_condition=\"A\"><log/></if><warn/>", {"Warn"}},
        {"<if true_condition=\"A\" and_false_condition=\"B\"><log/></if>", {"Log"}},
        {"<if and_false_condition=\"B\" true_condition=\"A\"><log/></if>", {"Log"}},
        {"<if or_false_condition9=\"A\" or_true_condition1=\"B\"><log/></if>", {}},
        {"<if true_condition=\"B\"><if true_condition=\"A\"><log/></if><warn/></if><flunk/>", {"Flunk"}},
        {"<if true_condition=\"A\"><else/><log/></if>", {"Log"}},
        // Deprecated elements still warn while skipped; the warning names the line.
        {"<if>\n<copy from=\"a\"/></if>", {}},
    };
    for (const Case& c : cases) {
        const std::string script = std::string("<multipass_install>") + c.script + "</multipass_install>";
        const Result result = Parse(script);
        EXPECT_LT(result.level, ResultLevel::ERROR) << c.script;
        Ops expected = c.ops;
        expected.insert(expected.begin(), "BeginInstall");
        expected.push_back("FinishInstall");
        EXPECT_EQ(Described(InstallerEngine::Get()), expected) << c.script;
    }
    // The loop above only limits the level, so the warning from the skipped copy is checked here
    // by its text.
    EXPECT_EQ(Parse("<multipass_install><if>\n<copy from=\"a\"/></if></multipass_install>").message, kCopyWarning2);
    // A misspelt condition fails the parse.
    const Result misspelt = Parse("<if true_condtion=\"A\"><log/></if>");
    EXPECT_EQ(misspelt.message, "Unrecognized attribute \"true_condtion\". (AttributeParser::Parse)");
}

TEST_F(FileListParserTest, WhatAFactoryReturnsIsKept)
{
    // This factory reports success but creates no operation. The parser must treat that as an
    // error of its own and name the element's line, here 3 because of the two line breaks.
    SetOperationFactory(OperationClass::Log,
                        [](Result& result, std::unique_ptr<FileOperation>&, const char* const*) -> Result& {
                            return result = Result::Ok();
                        });
    // The opposite case: an operation is delivered together with an error. The operation stays in
    // the list and the factory's own message is reported unchanged.
    SetOperationFactory(OperationClass::Warn,
                        [](Result& result, std::unique_ptr<FileOperation>& operation, const char* const* a) -> Result& {
                            operation = std::make_unique<TarnvaleTest::RecordedOp>(OperationClass::Warn, a);
                            return result = Result::Error("bad attribute");
                        });
    // A class without a factory ends in the same message as a factory that creates nothing.
    SetOperationFactory(OperationClass::Flunk, nullptr);
    struct Case {
        const char* script;
        const char* message;
        Ops ops;
    };
    const Case cases[] = {
        {"<multipass_install>\n\n<log/></multipass_install>",
         "Unknown XML parse error on line 3. <ContactTechSupport> (FileListParser::CreateOp)",
         {"BeginInstall", "FinishInstall"}},
        {"<multipass_install><flunk/></multipass_install>",
         "Unknown XML parse error on line 1. <ContactTechSupport> (FileListParser::CreateOp)",
         {"BeginInstall", "FinishInstall"}},
        {"<multipass_install><warn/></multipass_install>", "bad attribute", {"BeginInstall", "Warn", "FinishInstall"}},
    };
    for (const Case& c : cases)
        ExpectFailure(c.script, c.message, c.ops);
}

TEST_F(FileListParserTest, MalformedXmlKeepsTheOperationsBeforeTheError)
{
    const Result result = Parse("<multipass_install><log/><warn>");
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    // Operations are created at start tags, so the unclosed warn is already in the list.
    // FinishInstall is absent because the root's end tag is never reached.
    EXPECT_EQ(Described(InstallerEngine::Get()), (Ops{"BeginInstall", "Log", "Warn"}));
}

TEST_F(FileListParserTest, AScriptInAnArchiveParsesTheSame)
{
    // The directory is created on the host beforehand; the archive is then opened on the same
    // folder under its C: path.
    std::filesystem::create_directories(Host("data/InstallCD/InstallerFileList"));
    TarnvaleTest::WriteHostFile(Host("data/InstallCD/InstallerFileList/InstallerFileList.xml"),
                                "<multipass_install><log/></multipass_install>");
    Tarnvale::KFileArchive archive = nullptr;
    // Stops the test on failure, since the parse and the close below both need an open handle.
    ASSERT_TRUE(Tarnvale::KFileOpenArchive("C:\\data", 0, 0, &archive));
    const Result result = FileListParser::ParseArchiveFile(
        archive, "InstallCD\\InstallerFileList\\InstallerFileList.xml", InstallerEngine::Get());
    // The archive stays open until the parse is done, as the script is read through its handle.
    // Closing it before the checks releases it even when one of them fails.
    Tarnvale::KFileCloseArchive(archive);
    EXPECT_EQ(result.level, ResultLevel::SUCCESS) << result.message;
    EXPECT_EQ(Described(InstallerEngine::Get()), (Ops{"BeginInstall", "Log", "FinishInstall"}));
}
