// Tests of the symbol-table files: the three tables loading from an archive and from disk, and the
// element rules of the reader.
#include "engine/script/SymbolTableParser.h"

#include "engine/ArchiveFixture.h"
#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::ArchiveFixture;

class SymbolTableParserTest : public ArchiveFixture {
protected:
    // PageLocalization is reached through Get() and so outlives a test. Without the Clear, symbols
    // such as "Title" or "Kept" would still be there for the next test that uses the table.
    void TearDown() override
    {
        PageLocalization::Get().Clear();
        ArchiveFixture::TearDown();
    }
    // Folds level and message into one string so that a single comparison checks both. A success
    // without a message reads "0 ", with the blank at the end.
    static std::string Show(const Result& result)
    {
        return std::to_string(static_cast<int>(result.level)) + " " + result.message;
    }
    // Each call makes a new parser over the caller's table, so symbols carry over from one call to
    // the next while parser state does not. With clearFirst false the symbols already in the table
    // stay.
    static Result Parse(SymbolTable& table, const char* root, const std::string& document, bool clearFirst = true)
    {
        SymbolTableParser parser(table, root, clearFirst);
        return parser.LoadXMLFromMemory(document.data(), static_cast<uint32_t>(document.size()));
    }
};

// A key runs to the first blank, the blanks after it are skipped and the rest of the line is the
// value. Keys may hold characters such as % because a blank alone ends them. The XML reader
// resolves the entities before the lines are split, so "&amp;OK" arrives as "&OK".
const char kLocalization[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<localization>\n"
    "OK                &amp;OK\n"
    "Error%dOpening%s  Error %d opening &quot;%s&quot;.\n"
    "# comment\n"
    "Umlaut            Gr&#xFC;&#223;e\n"
    "</localization>\n";
const char kProductData[] = "<product_data>\nProductName Emberholt\nSuggestedRAM 512\n</product_data>";
const char kPages[] = "<localization>\nTitle Willkommen\n</localization>";

} // namespace

TEST_F(SymbolTableParserTest, TheThreeFilesFromAnArchive)
{
    // The language name selects the folder in which PageLocalization.xml is found. It must be set
    // before the load, since the archive holds that file only under Deutsch.
    services_.GetSettings().languageName = "Deutsch";
    // One entry is packed with zlib and the others carry no method, so the load has to give the
    // same kind of result for both.
    const std::string path = MakeArchive("patch.ruz", {{"InstallCD\\Unpack\\Localization.xml", kLocalization, ""},
                                                       {"InstallCD\\Unpack\\ProductData.xml", kProductData, "zlib"},
                                                       {"InstallCD\\Unpack\\Deutsch\\PageLocalization.xml", kPages, ""}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
    // Planted before the load to show that a parser made with clearFirst true drops what the table
    // held.
    InstallerLocalization::Get().SetSymbol("Stale", "gone after the load");

    SymbolTableParser localization(InstallerLocalization::Get(), "localization", true);
    EXPECT_EQ(Show(localization.LoadUnpackedXML(archive.GetHandle(), "Localization.xml", false)), "0 ");
    SymbolTableParser productData(InstallerProductData::Get(), "product_data", true);
    EXPECT_EQ(Show(productData.LoadUnpackedXML(archive.GetHandle(), "ProductData.xml", false)), "0 ");
    SymbolTableParser pages(PageLocalization::Get(), "localization", true);
    EXPECT_EQ(Show(pages.LoadUnpackedXML(archive.GetHandle(), "PageLocalization.xml", true)), "0 ");

    const InstallerLocalization& texts = InstallerLocalization::Get();
    EXPECT_FALSE(texts.HasSymbol("Stale"));
    EXPECT_EQ(texts.Substitute("{OK}"), "&OK");
    EXPECT_EQ(texts.Substitute("{Error%dOpening%s}"), "Error %d opening \"%s\".");
    // The two character references, one hexadecimal and one decimal, become two UTF-8 bytes each.
    // The literal is split before "e" because the compiler would otherwise read that letter as a
    // third hex digit of \x9F.
    EXPECT_EQ(texts.Substitute("{Umlaut}"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_FALSE(texts.HasSymbol("#"));
    EXPECT_EQ(InstallerProductData::Get().Substitute("{ProductName} {SuggestedRAM}"), "Emberholt 512");
    EXPECT_EQ(PageLocalization::Get().Substitute("{Title}"), "Willkommen");
}

TEST_F(SymbolTableParserTest, TheThreeFilesFromDisk)
{
    // A file written under Host() is the one the parser opens under C:, and the two loads below
    // use a backslash and a forward slash to show that both are accepted.
    TarnvaleTest::WriteHostFile(Host("Localization.xml"), kLocalization);
    TarnvaleTest::WriteHostFile(Host("ProductData.xml"), kProductData);
    SymbolTableParser localization(InstallerLocalization::Get(), "localization", true);
    EXPECT_EQ(Show(localization.LoadXMLFromFile("C:\\Localization.xml")), "0 ");
    SymbolTableParser productData(InstallerProductData::Get(), "product_data", true);
    EXPECT_EQ(Show(productData.LoadXMLFromFile("C:/ProductData.xml")), "0 ");
    EXPECT_EQ(InstallerLocalization::Get().Substitute("{OK}"), "&OK");
    EXPECT_EQ(InstallerProductData::Get().Substitute("{SuggestedRAM}"), "512");
}

TEST_F(SymbolTableParserTest, AnAbsentPageLocalizationLeavesTheTableAlone)
{
    const std::string path = MakeArchive("patch.ruz", {{"InstallCD\\Unpack\\Other.xml", "<x/>", ""}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
    // The parser below is made with clearFirst true, yet this symbol has to survive. Clearing must
    // therefore wait until the file has been found; doing it in the constructor would lose the
    // symbol.
    PageLocalization::Get().SetSymbol("Kept", "1");
    SymbolTableParser pages(PageLocalization::Get(), "localization", true);
    EXPECT_EQ(Show(pages.LoadUnpackedXML(archive.GetHandle(), "PageLocalization.xml", true)), "0 ");
    EXPECT_TRUE(PageLocalization::Get().HasSymbol("Kept"));
    SymbolTableParser localization(InstallerLocalization::Get(), "localization", true);
    // The last argument decides what a missing file means: true above gave a success, false here
    // gives an ERROR.
    EXPECT_EQ(localization.LoadUnpackedXML(archive.GetHandle(), "Localization.xml", false).level, ResultLevel::ERROR);
}

TEST_F(SymbolTableParserTest, ElementRules)
{
    // The steps below share this table and depend on their order: symbols left by one step are
    // what the next one has to clear or keep.
    LocalizationTable table;
    // A nested element fails the load at its start and end tags, but its text still reaches the table.
    EXPECT_EQ(Show(Parse(table, "localization", "<localization>\nA 1\n<b>B 2\n</b>C 3\n</localization>")),
              "3 Unknown element \"b\"! (SymbolTableParser::EndElement)");
    // The text pieces around and inside the nested element join into the lines "A 1", "B 2" and "C
    // 3". The newline before the closing tag matters, as it puts C at the start of its own line.
    EXPECT_EQ(table.Substitute("{A}{B}{C}"), "123");
    // Another root: nothing is collected.
    EXPECT_EQ(Show(Parse(table, "localization", "<product_data>\nA 1\n</product_data>")),
              "3 Unknown element \"product_data\"! (SymbolTableParser::EndElement)");
    // A was set to 1 by the step before, so its absence also shows that a load that fails on its
    // root has still cleared the table.
    EXPECT_FALSE(table.HasSymbol("A"));
    // The root name is compared exactly.
    EXPECT_EQ(Parse(table, "localization", "<Localization>A 1</Localization>").level, ResultLevel::ERROR);
    // An empty root is an empty table.
    table.SetSymbol("Old", "x");
    EXPECT_EQ(Show(Parse(table, "localization", "<localization></localization>")), "0 ");
    EXPECT_FALSE(table.HasSymbol("Old"));
    // Without clearing, a duplicate key warns and keeps its first value; attributes are ignored.
    table.SetSymbol("A", "first");
    // The duplicate does not end the reading: D, on the line after it, is still added. That last
    // line has no newline of its own and counts all the same.
    EXPECT_EQ(Show(Parse(table, "localization", "<localization lang=\"de\">A second\nD 4</localization>", false)),
              "2 A symbol table contains multiple entries with the key \"A\". (SymbolTable::ReadTable)");
    EXPECT_EQ(table.Substitute("{A}{D}"), "first4");
}
