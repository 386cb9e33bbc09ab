// Tests of delete, must_exist and create_folder: what each plans with the conflict manager for what
// the disk holds, and the texts it reports, through the real parser and phases on drive C:.
#include "RepackFixture.h"

#include "system/file/PathLookup.h"

#include <gtest/gtest.h>

#include <filesystem>

using OperationsTest::Phase;
using Lines = std::vector<std::string>;

namespace {

// The split between folder and emptyFolder matters because a delete of type folder refuses a
// folder with contents, while recursive_folder takes both. Failure messages print the value as a
// number, from 0 for file to 3 for nothing.
enum class Holds { file, folder, emptyFolder, nothing };

// A test prepares the disk with Make, plans a script with Check, then reads the plan through
// StateAt and the texts through Collected. The plan lives in the ConflictManager singleton, so
// StateAt answers for the latest Check until the next one resets it.
class FolderOperationsTest : public OperationsTest::RepackFixture {
protected:
    // Wraps the element in a single pass whose user target resolves to C:\Game, so path="x" is
    // planned as C:\Game\x.
    static std::string InTarget(const std::string& body)
    {
        return "<multipass_install><pass/><target location=\"user\">" + body + "</target></multipass_install>";
    }
    // Runs the load up to ConflictCheck with a fresh plan and fresh results.
    bool Check(const std::string& script)
    {
        // Clearing first lets a caller run many scripts in one test and compare Collected with the
        // texts of the latest alone.
        collected_.clear();
        ConflictManager::Get().Reset();
        // The lookup state is static and outlives a script, while Make may change the disk between
        // two calls.
        Tarnvale::PathLookup::Clear();
        // False means an error stopped the run; a warning is collected but still lets it complete.
        return Run(script, Phase::ConflictCheck);
    }
    // What the element alone in the target gives when the script is read and validated: the texts of
    // its failures.
    Lines Refusals(const std::string& element)
    {
        collected_.clear();
        // A script may already be refused while it is read. That message gets the same "ERROR: "
        // prefix as a collected failure, so a caller compares one form whichever stage refused.
        const Result parsed = Parse(InTarget(element));
        if (parsed.IsError())
            return {"ERROR: " + parsed.message};
        // An element that passes validation fails the test here, but the function goes on and
        // returns whatever was collected.
        EXPECT_FALSE(RunPhases(Phase::Validate)) << element;
        return Collected();
    }
    // What C:\Game\<name> holds from now on.
    void Make(const std::string& name, Holds holds)
    {
        // Whatever an earlier case left must go first: a file cannot be written where a folder
        // stands, and a leftover inner.txt would make emptyFolder untrue. Removing a path that
        // does not exist is no error.
        std::filesystem::remove_all(Host("Game/" + name));
        switch (holds) {
        case Holds::file: TarnvaleTest::WriteHostFile(Host("Game/" + name), "x"); break;
        case Holds::folder:
            std::filesystem::create_directories(Host("Game/" + name));
            TarnvaleTest::WriteHostFile(Host("Game/" + name + "/inner.txt"), "x");
            break;
        case Holds::emptyFolder: std::filesystem::create_directories(Host("Game/" + name)); break;
        case Holds::nothing: break;
        }
    }
    // The planned state of the path at the pass, "absent" when the plan never saw it.
    static std::string StateAt(const std::string& path, size_t pass = 1)
    {
        const auto& objects = ConflictManager::Get().Objects();
        const auto found = objects.find(path);
        // "absent" differs from "nothingIsHere": the latter is the state of a path the plan did
        // look up and found empty.
        if (found == objects.end())
            return "absent";
        const std::vector<PassState>& passes = found->second.passes;
        // An object may have fewer entries than the pass asked for, and its last state then
        // stands: with one entry, pass 1 becomes min(1, 0) = 0. This relies on passes holding at
        // least one entry, since size() - 1 is unsigned.
        return StateName(passes[std::min(pass, passes.size() - 1)].state);
    }
};

// The table crosses three types, optional or not, with four disk contents, 24 cases in all.
// Something of the wrong kind, or a folder with contents for type folder, is an error; a missing
// item is a warning. Optional silences both, and changes nothing where the delete can be done.
TEST_F(FolderOperationsTest, DeleteRegistersWhatItsTypeFindsOrSaysWhyNot)
{
    // Every delete carries a warning: reported whenever the removal is registered and the conflict
    // manager has nothing worse to say, never when an optional delete is skipped.
    const struct {
        const char* type;
        bool optional;
        Holds holds;
        const char* state; // of C:\Game\x at pass 1
        // The one expected text, or nullptr for none. Its prefix also decides whether the run is
        // expected to stop.
        const char* reported;
    } cases[] = {
        {"file", false, Holds::file, "fileWillBeRemoved", "WARNING: Take care."},
        {"file", true, Holds::file, "fileWillBeRemoved", "WARNING: Take care."},
        {"file", false, Holds::folder, "folderIsHere",
         "ERROR: <RequiredFileC:\\Game\\xMissing> (ConflictManager::DeleteFile/folder)"},
        {"file", true, Holds::folder, "folderIsHere", nullptr},
        {"file", false, Holds::emptyFolder, "folderIsHere",
         "ERROR: <RequiredFileC:\\Game\\xMissing> (ConflictManager::DeleteFile/folder)"},
        {"file", true, Holds::emptyFolder, "folderIsHere", nullptr},
        {"file", false, Holds::nothing, "nothingIsHere",
         "WARNING: <RequiredFileC:\\Game\\xMissing> (ConflictManager::DeleteFile/missing)"},
        {"file", true, Holds::nothing, "nothingIsHere", nullptr},

        {"folder", false, Holds::file, "fileIsHere",
         "ERROR: <ErrorDeletingFolderC:\\Game\\x> <FilexAlreadyExists> (ConflictManager::DeleteFolder/file)"},
        {"folder", true, Holds::file, "fileIsHere", nullptr},
        {"folder", false, Holds::folder, "folderIsHere",
         "ERROR: <ErrorDeletingFolderC:\\Game\\x> Call us. (DeleteFile::ConflictCheck/not empty)"},
        {"folder", true, Holds::folder, "folderIsHere", nullptr},
        {"folder", false, Holds::emptyFolder, "folderWillBeRemoved", "WARNING: Take care."},
        {"folder", true, Holds::emptyFolder, "folderWillBeRemoved", "WARNING: Take care."},
        {"folder", false, Holds::nothing, "nothingIsHere",
         "WARNING: <RequiredFolderC:\\Game\\xMissing> Call us. (ConflictManager::DeleteFolder/missing)"},
        {"folder", true, Holds::nothing, "nothingIsHere", nullptr},

        {"recursive_folder", false, Holds::file, "fileIsHere",
         "ERROR: <ErrorDeletingFolderC:\\Game\\x> <FilexAlreadyExists> (ConflictManager::DeleteFolder/file)"},
        {"recursive_folder", true, Holds::file, "fileIsHere", nullptr},
        {"recursive_folder", false, Holds::folder, "folderWillBeRemoved", "WARNING: Take care."},
        {"recursive_folder", true, Holds::folder, "folderWillBeRemoved", "WARNING: Take care."},
        {"recursive_folder", false, Holds::emptyFolder, "folderWillBeRemoved", "WARNING: Take care."},
        {"recursive_folder", true, Holds::emptyFolder, "folderWillBeRemoved", "WARNING: Take care."},
        {"recursive_folder", false, Holds::nothing, "nothingIsHere",
         "WARNING: <RequiredFolderC:\\Game\\xMissing> Call us. (ConflictManager::DeleteFolder/missing)"},
        {"recursive_folder", true, Holds::nothing, "nothingIsHere", nullptr},
    };
    for (const auto& each : cases) {
        Make("x", each.holds);
        const std::string element = std::string("<delete type=\"") + each.type + "\" path=\"x\" warning=\"Take care.\"" +
                                    (each.optional ? " optional=\"1\"" : "") + "/>";
        const bool stopped = !Check(InTarget(element));
        // A refused or skipped delete still leaves the path in the plan with what the disk holds,
        // such as folderIsHere, so the state is compared in every case.
        EXPECT_EQ(StateAt("C:\\Game\\x"), each.state) << element << " " << static_cast<int>(each.holds);
        // Comparing the whole list also proves that the element's own warning is not added to a
        // text from the conflict manager.
        EXPECT_EQ(Collected(), each.reported != nullptr ? Lines{each.reported} : Lines{})
            << element << " " << static_cast<int>(each.holds);
        // rfind with position 0 can match at the start alone, so this is a prefix test. The null
        // check must come first, as a std::string cannot be built from nullptr.
        EXPECT_EQ(stopped, each.reported != nullptr && std::string(each.reported).rfind("ERROR", 0) == 0) << element;
        // A folder's removal takes what is inside with it.
        if (std::string(each.state) == "folderWillBeRemoved" && each.holds == Holds::folder) {
            EXPECT_EQ(StateAt("C:\\Game\\x\\inner.txt"), "fileWillBeRemoved");
        }
    }
}

TEST_F(FolderOperationsTest, DeleteBelowTheSourceRootAndOfTheRootsThemselves)
{
    shell_->GetSettings().commonDesktopFolder = "C:\\Desktop\\";
    std::filesystem::create_directories(Host("Desktop"));
    // The same file name exists below both roots, so the two states that follow show which root
    // the delete used.
    TarnvaleTest::WriteHostFile(Host("Desktop/old.lnk"), "link");
    Make("old.lnk", Holds::file);
    ASSERT_TRUE(Check(InTarget("<source location=\"desktop\"><delete path=\"old.lnk\" __use_source_path__=\"1\"/>"
                               "</source>")));
    EXPECT_EQ(StateAt("C:\\Desktop\\old.lnk"), "fileWillBeRemoved");
    // The attribute moves the lookup itself to the source root: the file of that name in the game
    // folder does not even enter the plan.
    EXPECT_EQ(StateAt("C:\\Game\\old.lnk"), "absent");

    // An empty path removes the target root itself: here the game folder.
    ASSERT_TRUE(Check(InTarget("<delete type=\"recursive_folder\" path=\"\"/>")));
    EXPECT_EQ(StateAt("C:\\Game"), "folderWillBeRemoved");
    // The file is still on the disk because Check plans without deleting, so it is found again as
    // a child of the removed root.
    EXPECT_EQ(StateAt("C:\\Game\\old.lnk"), "fileWillBeRemoved");

    // A root that is a whole volume is refused, however it is spelled and also when optional.
    const struct {
        const char* element;
        const char* reported;
    } roots[] = {
        {"<delete type=\"recursive_folder\" path=\"C:\\\"/>",
         "ERROR: <ErrorDeletingFolderC:\\> Call us. (DeleteFile::ConflictCheck/root)"},
        {"<delete type=\"folder\" path=\"C:\" optional=\"1\"/>",
         "ERROR: <ErrorDeletingFolderC:> Call us. (DeleteFile::ConflictCheck/root)"},
        {"<delete type=\"recursive_folder\" path=\"C:/Game/..\"/>",
         "ERROR: <ErrorDeletingFolderC:\\Game\\..> Call us. (DeleteFile::ConflictCheck/root)"},
        {"<delete type=\"recursive_folder\" path=\"\\\\server\\share\\\"/>",
         "ERROR: <ErrorDeletingFolder\\\\server\\share\\> Call us. (DeleteFile::ConflictCheck/root)"},
    };
    for (const auto& each : roots) {
        // With location root the path is a full one, so InTarget with its user location does not
        // fit here.
        EXPECT_FALSE(Check("<multipass_install><pass/><target location=\"root\">" + std::string(each.element) +
                           "</target></multipass_install>"))
            << each.element;
        // The text keeps the path as spelled apart from its slashes: C:/Game/.. is reported as
        // C:\Game\.. although it is recognized as the volume root.
        EXPECT_EQ(Collected(), Lines{each.reported}) << each.element;
        // The refusal comes before anything is registered, so neither the volume nor the game
        // folder enters the plan.
        EXPECT_EQ(StateAt("C:"), "absent") << each.element;
        EXPECT_EQ(StateAt("C:\\Game"), "absent") << each.element;
    }
}

TEST_F(FolderOperationsTest, DeleteAndUninstallFilesEstimate)
{
    // The engine rescales the weights to a sum of 1: the uninstall file weighs 256 times a delete.
    ASSERT_TRUE(Check(InTarget("<delete path=\"x\" optional=\"1\"/><create_uninstall_data path=\"u.xml\"/>")));
    // The indexes depend on the operations that come before the delete, so a change to the wrapper
    // in InTarget can shift them.
    const FileOperation& remove = *InstallerEngine::Get().GetOps()[3];
    const FileOperation& uninstall = *InstallerEngine::Get().GetOps()[4];
    // 1024 / 263168 is about 0.004, which leaves about 0.996 for the uninstall file.
    EXPECT_FLOAT_EQ(remove.progressWeight, 1024.0f / (1024.0f + 262144.0f));
    EXPECT_FLOAT_EQ(uninstall.progressWeight, 262144.0f / (1024.0f + 262144.0f));
    EXPECT_EQ(remove.bytesNeeded, 0u);
    EXPECT_EQ(uninstall.bytesNeeded, 65536u);
}

// The default text names the path relative to the target, with backslashes. A warning or error
// attribute replaces it and sets the severity; when both are given, the later one in the element
// wins.
TEST_F(FolderOperationsTest, MustExistChecksTheDiskBeforeAnythingChanges)
{
    // One setup serves the whole table, since the checks leave the disk as it is.
    Make("Data", Holds::folder);
    const struct {
        const char* element;
        const char* reported;
    } cases[] = {
        {"<must_exist type=\"file\" path=\"Data/inner.txt\"/>", nullptr},
        {"<must_exist type=\"folder\" path=\"Data\"/>", nullptr},
        {"<must_exist type=\"file\" path=\"Data/gone.txt\"/>", "ERROR: <RequiredFileData\\gone.txtMissing>"},
        {"<must_exist type=\"file\" path=\"Data\"/>", "ERROR: <RequiredFileDataMissing>"},
        {"<must_exist type=\"folder\" path=\"Data/inner.txt\"/>", "ERROR: <RequiredFolderData\\inner.txtMissing>"},
        {"<must_exist type=\"file\" path=\"gone.txt\" warning=\"Install it first.\"/>", "WARNING: Install it first."},
        {"<must_exist type=\"file\" path=\"gone.txt\" warning=\"Soft.\" error=\"Hard.\"/>", "ERROR: Hard."},
        {"<must_exist type=\"file\" path=\"gone.txt\" error=\"Hard.\" warning=\"Soft.\"/>", "WARNING: Soft."},
        // The uninstall file is planned before the check, yet it is not on the disk.
        {"<create_uninstall_data path=\"Uninstall.xml\"/><must_exist type=\"file\" path=\"Uninstall.xml\"/>",
         "ERROR: <RequiredFileUninstall.xmlMissing>"},
    };
    for (const auto& each : cases) {
        const bool completed = Check(InTarget(each.element));
        EXPECT_EQ(Collected(), each.reported != nullptr ? Lines{each.reported} : Lines{}) << each.element;
        // A run completes when nothing or a warning is reported, so only the ERROR rows expect
        // false.
        EXPECT_EQ(completed, each.reported == nullptr || std::string(each.reported).rfind("WARNING", 0) == 0)
            << each.element;
    }
}

TEST_F(FolderOperationsTest, CreateFolderRegistersItsFolderWithItsUninstallSetting)
{
    ASSERT_TRUE(Check(InTarget("<create_folder path=\"Saves\\Slot 1\" uninstall=\"recursive\" "
                               "option_message=\"Remove saves?\"/>")));
    EXPECT_TRUE(collected_.empty());
    // The parent folder does not exist yet, so it is planned along with the folder the element
    // names.
    EXPECT_EQ(StateAt("C:\\Game\\Saves"), "folderWillBeCreated");
    const auto& planned = ConflictManager::Get().Objects().at("C:\\Game\\Saves\\Slot 1");
    // StateName gives a C string, so the contents must be compared rather than the pointers.
    EXPECT_STREQ(StateName(planned.passes[1].state), "folderWillBeCreated");
    // The value of the uninstall attribute is kept as the type of the uninstall setting, followed
    // by the message.
    EXPECT_EQ(planned.passes[1].uninstall->GetAttributeText(), "type=\"recursive\" option_message=\"Remove saves?\"");

    // The first Check only planned the folder, so it has to be put on the disk before a conflict
    // can arise.
    Make("Saves", Holds::emptyFolder);
    // The text after "warn/" is what gets reported when the folder already exists, and the run
    // still completes.
    ASSERT_TRUE(Check(InTarget("<create_folder path=\"Saves\" conflict=\"warn/Saves are kept.\"/>")));
    EXPECT_EQ(Collected(), Lines{"WARNING: Saves are kept."});
}

// Type names are case-sensitive: "File" is refused. A delete may omit its type and then removes a
// file, whereas must_exist needs one. An empty path is refused for update_uninstall_data, although
// a delete takes it as the target root. An option_message needs uninstall="recursive" beside it.
TEST_F(FolderOperationsTest, ElementsWithoutWhatTheyNeedAreRefused)
{
    const struct {
        const char* element;
        const char* reported;
    } cases[] = {
        {"<delete/>", "ERROR: Path not specified. Call us. (DeleteFile::Validate)"},
        {"<delete type=\"File\" path=\"x\"/>", "ERROR: Unrecognized delete type \"File\". (DeleteFile::SetType)"},
        {"<must_exist type=\"file\"/>", "ERROR: Path not specified. Call us. (MustExist::Validate)"},
        {"<must_exist path=\"Data\"/>", "ERROR: Type not specified. Call us. (MustExist::Validate)"},
        {"<must_exist type=\"directory\" path=\"Data\"/>",
         "ERROR: Unrecognized item type \"directory\". Call us. (MustExist::SetItemType)"},
        {"<create_folder path=\"Saves\" option_message=\"Keep saves?\"/>",
         "ERROR: You can only assign a message (such as \"Keep saves?\") to a recursively uninstalled folder. "
         "Call us. (UninstallInfo::ValidateForFolder)"},
        {"<create_uninstall_data/>", "ERROR: Path not specified. Call us. (CreateUninstallData::Validate)"},
        {"<update_uninstall_data path=\"\"/>", "ERROR: Path not specified. Call us. (UpdateUninstallData::Validate)"},
    };
    // Each element must give exactly one text, so a second complaint about the same element would
    // fail the comparison.
    for (const auto& each : cases)
        EXPECT_EQ(Refusals(each.element), Lines{each.reported}) << each.element;
}

} // namespace
