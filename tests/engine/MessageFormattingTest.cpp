// Tests of Localize and FormatString, and of the check on localized formats.
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "engine/script/SymbolTableParser.h"

#include "support/KitTexts.h"
#include "support/TempFolder.h"
#include "system/log/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Drive C: is a temporary folder, so that the core log's "Logs/Installer.log" lands there.
class MessageFormattingTest : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        table().Clear();
    }
    void TearDown() override
    {
        table().Clear();
        FlushLog();
        DriveFixture::TearDown();
    }
    static InstallerLocalization& table() { return InstallerLocalization::Get(); }
    static void FlushLog()
    {
        if (Tarnvale::Log::Lock(Tarnvale::Log::kConfigDefault)) {
            Tarnvale::Log::CloseIdleFiles(true);
            Tarnvale::Log::Unlock();
        }
    }
    std::string LogText()
    {
        FlushLog();
        return TarnvaleTest::ReadHostFile(Host("Logs/Installer.log"));
    }
};

// Every localization key the program's code names, in braces in a text or as the key of a sentence with
// an English default, has a text in the kit's Localization.xml: the kit's patch shows no key in its
// key form and no English default where the kit has its own words. The names that other tables answer
// (product data, the start-up symbols, the pages' texts) and the one key a table may leave out
// (LocaleString, the dialogs' locale) are not the texts' to carry.
TEST_F(MessageFormattingTest, TheKitsTextsCarryEveryKeyTheProgramUses)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the sources are read on POSIX";
#else
    const std::set<std::string> otherTables = {
        "%s", "AppendToInstallLocation", "BaseInstallRegistryFlags", "BaseInstallRegistryKey",
        "BaseUninstallRegistryKey", "BootstrapEXE", "BootstrapPath", "Bundle", "CD%d", "CanCreateDesktopShortcut",
        "DecryptionKeyURL", "DisplayProductName", "ForceInstallPath", "Intel_SuggestedMHz", "InternalArchive",
        "LanguageCode", "LocaleString", "LogFileName", "Name", "OriginalInstallPathRegistryKey", "OverrideTitle",
        "ProductLocaleCode", "ProductName", "PublicKey", "StartMenuFolderName", "StartMenuShortcutName",
        "SuggestedRAM", "Win32_BaseInstallLocation", "Win32_InstallerData", "Win32_SuggestedRAM",
        "Win9x_SupportedOS", "WinNT_SupportedOS"};
    std::set<std::string> kit;
    std::istringstream lines(TarnvaleTest::KitLocalization());
    for (std::string line; std::getline(lines, line);)
        kit.insert(line.substr(0, line.find(' ')));
    static const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    static const std::regex braced(R"(\{([A-Za-z0-9_%.]+)\})");
    // KeyOrDefault's key (its second argument is the English default), HasOnlyOlderKey's two keys.
    static const std::regex named(R"re((?:KeyOrDefault\(\s*"([^"]+)")|(?:HasOnlyOlderKey\(\s*"([^"]+)",\s*"([^"]+)"))re");
    std::map<std::string, std::string> missing; // key, a file naming it
    size_t keys = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TARNVALE_SOURCE_DIR "/installer")) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream file(entry.path());
        const std::string code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::set<std::string> found;
        for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
            const std::string text = (*it)[1];
            for (std::sregex_iterator key(text.begin(), text.end(), braced); key != end; ++key)
                found.insert((*key)[1]);
        }
        for (std::sregex_iterator it(code.begin(), code.end(), named), end; it != end; ++it)
            for (size_t group : {1, 2, 3})
                if ((*it)[group].matched)
                    found.insert((*it)[group]);
        for (const std::string& key : found) {
            ++keys;
            if (!kit.count(key) && !otherTables.count(key))
                missing.emplace(key, entry.path().filename().string());
        }
    }
    EXPECT_GT(keys, 150u);
    EXPECT_EQ(missing, (std::map<std::string, std::string>{}));
#endif
}

} // namespace

TEST_F(MessageFormattingTest, MissingKeyAndPlainText)
{
    EXPECT_EQ(Localize("{NoSuchKey}"), "<NoSuchKey>");
    EXPECT_EQ(Localize("plain %d text", 7), "plain 7 text");
    EXPECT_EQ(Localize("{Error%dOpening%s} (X::Y)", 5, "C:\\a"), "<Error5OpeningC:\\a> (X::Y)");
}

TEST_F(MessageFormattingTest, LocalizedTextsMayReorderAndRepeat)
{
    table().SetSymbol("Error%dOpening%s", "Opening %2$s failed (%1$d), %2$s");
    table().SetSymbol("ContactTechSupport", "Please contact support.");
    EXPECT_EQ(Localize("{Error%dOpening%s} {ContactTechSupport} (InstallerFile::Open)", 5, "C:\\a"),
              "Opening C:\\a failed (5), C:\\a Please contact support. (InstallerFile::Open)");
    table().SetSymbol("%.1fMB", "%.1f MiB");
    EXPECT_EQ(Localize("{%.1fMB}", 1.5), "1.5 MiB");
}

TEST_F(MessageFormattingTest, LongResultsAreCutAt1023)
{
    const std::string long2000(2000, 'x');
    EXPECT_EQ(FormatString("%s", long2000.c_str()), std::string(1023, 'x'));
    table().SetSymbol("Long%s", "%s");
    EXPECT_EQ(Localize("{Long%s}", long2000.c_str()).size(), 1023u);
}

TEST_F(MessageFormattingTest, HostileLocalizedFormatsAreRefused)
{
    // Each localized text would read an argument of another kind or one the caller never passes.
    const struct {
        const char* key;
        const char* localized;
    } cases[] = {
        {"Error%dOpening%s", "%s %s"},         {"Error%dOpening%s", "%d %d %s"},
        {"Error%dOpening%s", "%2$d %1$s"},     {"Error%dOpening%s", "%1$d %3$s"},
        {"Error%dOpening%s", "%lld %s"},       {"Error%dOpening%s", "%d %S"},
        {"Error%dOpening%s", "%d %p"},         {"ContactTechSupport", "%s%s%s%s"},
        {"Error%dOpening%s", "%d %*s"},        {"Error%dOpening%s", "%d %n"},
    };
    for (const auto& c : cases) {
        table().Clear();
        table().SetSymbol(c.key, c.localized);
        const std::string text = Localize("{Error%dOpening%s} {ContactTechSupport}", 5, "C:\\a");
        EXPECT_EQ(text, "<Error5OpeningC:\\a> <ContactTechSupport>") << c.localized;
    }
    // Each refused key is named once in the log.
    const std::string log = LogText();
    for (const char* key : {"{Error%dOpening%s}", "{ContactTechSupport}"}) {
        const size_t first = log.find(std::string("Localized text of ") + key + " refused");
        EXPECT_NE(first, std::string::npos) << key << "\n" << log;
        EXPECT_EQ(log.find(std::string("Localized text of ") + key, first + 1), std::string::npos) << key;
    }
}

TEST_F(MessageFormattingTest, KeysAreJudgedInTheirPlace)
{
    // A positional text fits when the conversions of the rest of the format still read what the
    // caller passes.
    table().SetSymbol("A%s", "[%1$s]");
    EXPECT_EQ(Localize("{A%s} then %d", "x", 3), "[x] then 3");
    // Here the next plain conversion would read the first argument again, as text.
    table().SetSymbol("B%d%s", "%2$s %1$d");
    EXPECT_EQ(Localize("{B%d%s} then %s", 1, "two", "three"), "<B1two> then three");
    // A localized text that drops an argument is refused too: it would read a different set.
    table().SetSymbol("C%s%s", "only %s");
    EXPECT_EQ(Localize("{C%s%s}", "a", "b"), "<Cab>");
}

TEST(FormatSignatureTest, SameArguments)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"%d %s", "%1$d %2$s", true}, {"%d %s", "%2$s %1$d", true}, {"%s", "%1$s %1$s", true},
        {"%lld", "%I64d", true},      {"%d", "%u", true},           {"%d", "%x %%", true},
        {"%d", "%f", false},          {"%s", "%S", false},          {"%d", "%lld", false},
        {"%*d", "%ld", true},         {"", "%%", true},             {"%s", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatsReadSameArguments(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST_F(MessageFormattingTest, ArchiveNames)
{
    EXPECT_EQ(GetArchiveName(nullptr), "<any>");
    // A handle that is not an open archive.
    int notAnArchive = 0;
    EXPECT_EQ(GetArchiveName(reinterpret_cast<Tarnvale::KFileArchiveHandle*>(&notAnArchive)), "<unknown>");
}

// The kit's Localization.xml loads without a warning, and not one of its texts is refused for reading
// other arguments than its key: the program would show that key in its key form instead.
TEST_F(MessageFormattingTest, EveryTextOfTheKitIsTakenForItsKey)
{
    const std::string xml = TarnvaleTest::KitLocalization();
    SymbolTableParser parser(table(), "localization", true);
    const Result loaded = parser.LoadXMLFromMemory(xml.data(), static_cast<uint32_t>(xml.size()));
    EXPECT_EQ(loaded.level, ResultLevel::SUCCESS) << loaded.message;
    std::istringstream lines(xml);
    size_t keys = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find(' '));
        if (key.empty() || key.front() == '<')
            continue;
        ++keys;
        EXPECT_NE(LocalizeFormat("{" + key + "}"), "<" + key + ">") << key;
    }
    EXPECT_GT(keys, 100u);
    EXPECT_EQ(LogText().find("refused"), std::string::npos) << LogText();
}
