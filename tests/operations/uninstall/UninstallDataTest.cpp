// Tests of the uninstall description file: written whole by a full install and brought up to date by
// a patch, through the element the engine adds at the end of install, with the real commit on drive C:.
// The expected files are written out here from the file's format.
#include "operations/RepackFixture.h"

#include "engine/script/Conditions.h"
#include "engine/text/StringUtilities.h"

#include "system/file/FileStack_Fault.h"

#include <gtest/gtest.h>

#include <filesystem>

using OperationsTest::Phase;
using Lines = std::vector<std::string>;

namespace {

// registry_key as the uninstall file sees it: its Validate adds the line that undoes it.
class RegistryLine : public FileOperation {
public:
    explicit RegistryLine(const char* const* attributes)
    {
        for (; attributes[0] != nullptr && attributes[1] != nullptr; attributes += 2)
            (std::string(attributes[0]) == "key_name" ? key_ : value_) = attributes[1];
    }
    Result& Validate(Result& result) override
    {
        InstallerState::Get().uninstallLines.push_back("<remove_registry_key key=\"" + HtmlEscape(key_) + "\" value=\"" +
                                                       HtmlEscape(value_) + "\" flags=\"1\" />");
        return result = Result::Ok();
    }
    Result& Execute(Result& result) override { return result = Result::Ok(); }
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
    {
        operation = std::make_unique<RegistryLine>(attributes);
        return result = Result::Ok();
    }

private:
    std::string key_;
    std::string value_;
};

// Lines joined with CR LF, as the writer ends them; the last one without.
std::string CrLf(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

std::string Padded(const std::string& name, const std::string& value)
{
    return name + std::string(49 - name.size(), ' ') + " " + value;
}

class UninstallDataTest : public OperationsTest::RepackFixture {
protected:
    void SetUp() override
    {
        RepackFixture::SetUp();
        SetOperationFactory(OperationClass::CreateRegistryKey, &RegistryLine::Create);
        InstallerState::Get().roots[InstallerState::kRootUninstall] = "C:\\Game\\Uninstall\\";
        InstallerLocalization::Get().Clear();
        // The end of install adds the uninstall element only on Windows, which start-up finds out.
        Conditions::Get().SetSystem("Win32", true);
    }
    void TearDown() override
    {
        Conditions::Get().SetSystem("Win32", false);
        RepackFixture::TearDown();
    }
    static std::string UninstallFile() { return "Game/Uninstall/Uninstall.xml"; }
    // An install of the files (empty, uninstalled normally) and the body's elements into C:\Game\.
    static std::string Script(const Lines& files, const std::string& body = "")
    {
        std::string script = "<install><target location=\"user\"><repack_into type=\"file\">";
        for (const std::string& file : files)
            script += "<repack type=\"emptyfile\" to=\"" + file + "\" size=\"0\"/>";
        return script + "</repack_into>" + body + "</target></install>";
    }
    // The update of an old uninstall file by an install that removes A\b.txt and adds listed.txt
    // and fresh.txt.
    // With a fault, the layer fails that operation on the uninstall file's working file from the
    // worker's phases on (the working file itself is made at the confirmation).
    bool Update(const std::string& old, int32_t fault = -1)
    {
        InstallerProductData::Get().SetSymbol("BaseUninstallRegistryKey", "Emberholt");
        std::filesystem::create_directories(Host("Game/A"));
        std::filesystem::create_directories(Host("Game/Uninstall"));
        TarnvaleTest::WriteHostFile(Host("Game/A/b.txt"), "old");
        TarnvaleTest::WriteHostFile(Host(UninstallFile()), old);
        if (!Load(Script({"listed.txt", "fresh.txt"}, "<delete path=\"A\\b.txt\"/>")))
            return false;
        if (fault >= 0) {
            EXPECT_NE(Tarnvale::FileFault::Install(), nullptr);
            Tarnvale::FileFault::FailOperation(fault, "Uninstall.xml.temp", 0, 0, 5);
        }
        const bool installed = InstallerEngine::Get().Install(collected_);
        Tarnvale::FileFault::Remove();
        Tarnvale::FileFault::Clear();
        if (!installed)
            ConflictManager::Get().UncreateAllObjects(collected_);
        return installed;
    }
};

TEST_F(UninstallDataTest, AFullInstallWritesTheWholeFile)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt & Sons <Deluxe>");
    InstallerLocalization::Get().SetSymbol("UninstallTitle", "Remove \"Emberholt\"");
    InstallerLocalization::Get().SetSymbol("Confirm", "Sure? <yes> & <no>");
    ASSERT_TRUE(Install(Script({"B.txt", "a.txt"},
                               "<repack_into type=\"file\" uninstall=\"skip\"><repack type=\"emptyfile\" to=\"skip.txt\" "
                               "size=\"0\"/></repack_into>"
                               "<create_folder path=\"Saves\" uninstall=\"recursive\" option_message=\"Remove saves?\"/>"
                               "<registry_key key_name=\"Software\\Tarnvale &amp; Co\" value_name=\"Path\"/>")))
        << Collected()[0];
    EXPECT_TRUE(collected_.empty());
    EXPECT_TRUE(std::filesystem::exists(Host("Game/skip.txt")));

    const Lines head = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<uninstall product=\"Emberholt &amp; Sons &lt;Deluxe&gt;\">",
                        "<localization>"};
    const Lines texts = {Padded("UninstallTitle", "Remove &quot;Emberholt&quot;"),
                         Padded("Confirm", "Sure? &lt;yes&gt; &amp; &lt;no&gt;")};
    const Lines tail = {
        "</localization>",
        "<uninstall_file path=\"C:\\Game\\a.txt\"  />",
        "<uninstall_file path=\"C:\\Game\\B.txt\"  />",
        "<uninstall_file path=\"C:\\Game\\Uninstall\\Uninstall.xml\" type=\"defer\" />",
        "<uninstall_folder path=\"C:\\Game\\Saves\" type=\"recursive\" option_message=\"Remove saves?\" />",
        "<uninstall_folder path=\"C:\\Game\\Uninstall\" type=\"defer\" />",
        "<remove_registry_key key=\"Software\\Tarnvale &amp; Co\" value=\"Path\" flags=\"1\" />",
        "</uninstall>",
        "",
    };
    // The localization table keeps no order of its own: either order of its two lines is the table's.
    auto expected = [&](const Lines& localization) {
        Lines lines = head;
        lines.insert(lines.end(), localization.begin(), localization.end());
        lines.insert(lines.end(), tail.begin(), tail.end());
        return CrLf(lines);
    };
    const std::string written = TarnvaleTest::ReadHostFile(Host(UninstallFile()));
    if (written != expected({texts[1], texts[0]})) {
        EXPECT_EQ(written, expected(texts));
    }
}

TEST_F(UninstallDataTest, LongEntriesAreWrittenWhole)
{
    const std::string message(1500, 'm');
    ASSERT_TRUE(Install(Script({}, "<create_folder path=\"Saves\" uninstall=\"recursive\" option_message=\"" + message +
                                       "\"/>")));
    const std::string line =
        "\r\n<uninstall_folder path=\"C:\\Game\\Saves\" type=\"recursive\" option_message=\"" + message + "\" />\r\n";
    EXPECT_NE(TarnvaleTest::ReadHostFile(Host(UninstallFile())).find(line), std::string::npos);
}

TEST_F(UninstallDataTest, AnUpdateDropsRemovedEntriesAndAddsTheNewOnesOnce)
{
    const std::string old = CrLf({
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!-- written by the full installer -->",
        "<uninstall product=\"Emberholt &amp; Co\">",
        "<localization>",
        Padded("Title", "Remove &quot;it&quot;"),
        "</localization>",
        // Dropped with everything inside, also an entry of the same file.
        "<uninstall_file path=\"C:\\Game/a/B.txt\"><note>gone</note><uninstall_file path=\"C:\\Game\\A\\b.txt\"/>"
        "</uninstall_file>",
        "<uninstall_file path=\"C:\\Game\\listed.txt\"  />",
        "<uninstall_file path=\"C:\\Game\\Uninstall\\Uninstall.xml\" type=\"defer\" />",
        "<x></x>",
        "<note>kept &lt;here&gt;</note>",
        "</uninstall>",
        "",
    });
    ASSERT_TRUE(Update(old)) << Collected()[0];
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_FALSE(std::filesystem::exists(Host("Game/A/b.txt")));
    // The reader hands on each line end as LF; the new entry is written as a line of its own.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host(UninstallFile())),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<uninstall product=\"Emberholt &amp; Co\">\n"
              "<localization>\n" +
                  Padded("Title", "Remove &quot;it&quot;") +
                  "\n</localization>\n"
                  "\n"
                  "<uninstall_file path=\"C:\\Game\\listed.txt\" />\n"
                  "<uninstall_file path=\"C:\\Game\\Uninstall\\Uninstall.xml\" type=\"defer\" />\n"
                  "<x />\n"
                  "<note>kept &lt;here&gt;</note>\n"
                  "<uninstall_file path=\"C:\\Game\\fresh.txt\"  />\r\n"
                  "</uninstall>");
}

TEST_F(UninstallDataTest, AnEmptyRootGetsTheNewEntries)
{
    for (const char* root : {"<uninstall product=\"P\"></uninstall>", "<uninstall product=\"P\"/>"}) {
        ConflictManager::Get().Reset();
        std::filesystem::remove(Host("Game/fresh.txt"));
        std::filesystem::remove(Host("Game/listed.txt"));
        ASSERT_TRUE(Update(root)) << root;
        EXPECT_EQ(TarnvaleTest::ReadHostFile(Host(UninstallFile())),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                  "<uninstall product=\"P\">\r\n"
                  "<uninstall_file path=\"C:\\Game\\fresh.txt\"  />\r\n"
                  "<uninstall_file path=\"C:\\Game\\listed.txt\"  />\r\n"
                  "</uninstall>")
            << root;
    }
}

TEST_F(UninstallDataTest, AFailedUpdateWarnsAndKeepsTheOldFile)
{
    const std::string valid = "<?xml version=\"1.0\"?>\r\n<uninstall product=\"A &amp; B\">\r\n</uninstall>\r\n";
    const struct {
        const char* what;
        std::string old;
        int32_t fault;
    } cases[] = {
        // An unescaped '&', as an older writer left it in the product name.
        {"parse", "<?xml version=\"1.0\"?>\r\n<uninstall product=\"A & B\">\r\n</uninstall>\r\n", -1},
        {"create", valid, Tarnvale::kFileOpOpen},
        {"write", valid, Tarnvale::kFileOpWriteAt},
    };
    for (const auto& each : cases) {
        collected_.clear();
        ConflictManager::Get().Reset();
        std::filesystem::remove(Host("Game/fresh.txt"));
        std::filesystem::remove(Host("Game/listed.txt"));
        ASSERT_TRUE(Update(each.old, each.fault)) << each.what;
        ASSERT_EQ(collected_.size(), 1u) << each.what;
        EXPECT_EQ(collected_[0].level, ResultLevel::WARNING) << each.what;
        EXPECT_NE(collected_[0].message.find("Uninstall.xml"), std::string::npos) << collected_[0].message;
        EXPECT_EQ(TarnvaleTest::ReadHostFile(Host(UninstallFile())), each.old) << each.what;
        EXPECT_TRUE(std::filesystem::exists(Host("Game/fresh.txt"))) << each.what;
        // No working file is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("Game/Uninstall")),
                                std::filesystem::directory_iterator()),
                  1)
            << each.what;
    }
}

TEST_F(UninstallDataTest, WithoutAnOldFileTheUpdateChangesNothing)
{
    InstallerProductData::Get().SetSymbol("BaseUninstallRegistryKey", "Emberholt");
    ASSERT_TRUE(Install(Script({"fresh.txt"})));
    EXPECT_TRUE(collected_.empty());
    EXPECT_TRUE(std::filesystem::exists(Host("Game/fresh.txt")));
    EXPECT_FALSE(std::filesystem::exists(Host("Game/Uninstall")));
    const auto& objects = ConflictManager::Get().Objects();
    const auto planned = objects.find("C:\\Game\\Uninstall\\Uninstall.xml");
    ASSERT_NE(planned, objects.end());
    for (const PassState& entry : planned->second.passes)
        EXPECT_EQ(entry.state, ObjectState::nothingIsHere);
}

} // namespace
