// Tests of symbol tables: expansion rules per table, loading from text lines, defaults.
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"

#include <gtest/gtest.h>

namespace {

// ReadTable takes its lines from a reader, not from a string, so each call sets up a new reader
// over the text and hands back the table's own result.
Result Read(SymbolTable& table, std::string_view text)
{
    TextLineReader reader;
    Result result;
    reader.Init(result, text.data(), static_cast<uint32_t>(text.size()));
    return table.ReadTable(reader);
}

} // namespace

TEST(SymbolTableTest, SymbolsKeepMissingReferencesAndSayWhich)
{
    SymbolTable table;
    table.SetSymbol("X", "1");
    table.SetSymbol("V", "{Z}");
    // A missing name is reported on standard output, so the capture has to start before Substitute
    // runs.
    testing::internal::CaptureStdout();
    EXPECT_EQ(table.Substitute("a{X}b{Y}c"), "a1b{Y}c");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Missing symbol {Y}! (SymbolTable::UnmappedSymbolSubstitution)\n");
    // Values are not scanned again, so a value holding a reference stays as it is.
    EXPECT_EQ(table.Substitute("<{V}>"), "<{Z}>");
}

// A name runs from an opening brace to the next closing one, so "{a{b}" looks up "a{b". An opening
// brace that is never closed, and a closing brace outside a reference, are copied as they are.
TEST(SymbolTableTest, BraceRules)
{
    // This table puts "?" in place of an unknown name. In "{missing}\{X}" that gives "?\x", which
    // also shows that a backslash does not escape the brace after it.
    InstallerTomeSymbolTable table;
    table.SetSymbol("", "empty");
    table.SetSymbol("a{b", "nested");
    table.SetSymbol("X", "x");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{}", "empty"},           {"{a{b}", "nested"},    {"{X}{", "x{"},      {"tail {X", "tail {X"},
        {"{X}}", "x}"},            {"{missing}\\{X}", "?\\x"}, {"no braces", "no braces"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.Substitute(c.text), c.expected) << c.text;
}

// What replaces an unknown name depends on the table type: nothing for product data, the name in
// angle brackets for localization, "?" for the tome table. A new product data table already knows
// ProductName, and SetSymbol replaces that value.
TEST(SymbolTableTest, UnmappedNamesPerTable)
{
    InstallerProductData productData;
    EXPECT_EQ(productData.Substitute("[{ProductName}][{Other}]"), "[Tarnvale Updater][]");
    productData.SetSymbol("ProductName", "Emberholt");
    EXPECT_EQ(productData.Substitute("{ProductName}"), "Emberholt");

    LocalizationTable localization;
    EXPECT_EQ(localization.Substitute("{N}"), "<N>");
    InstallerTomeSymbolTable tome;
    EXPECT_EQ(tome.Substitute("{CD1}x"), "?x");
}

TEST(SymbolTableTest, ReadTableLines)
{
    SymbolTable table;
    // B is not found because its line starts with blanks, and #C because its line is a comment. D
    // has a key alone and gets an empty value. For E the blanks before the value go, those inside
    // and after it stay, and the CR LF is dropped.
    const Result result = Read(table, "A 1\n  B 2\n#C 3\nD\nA 4\nE\t  inner  and trailing  \r\n");
    EXPECT_EQ(result.level, ResultLevel::WARNING);
    EXPECT_EQ(result.message,
              "A symbol table contains multiple entries with the key \"A\". (SymbolTable::ReadTable)");
    // FindSymbol returns a pointer, so it is checked before it is dereferenced; a null would end
    // the whole test program instead of failing one test.
    ASSERT_NE(table.FindSymbol("A"), nullptr);
    EXPECT_EQ(*table.FindSymbol("A"), "1");
    ASSERT_NE(table.FindSymbol("D"), nullptr);
    EXPECT_EQ(*table.FindSymbol("D"), "");
    EXPECT_EQ(*table.FindSymbol("E"), "inner  and trailing  ");
    EXPECT_FALSE(table.HasSymbol("B"));
    EXPECT_FALSE(table.HasSymbol("#C"));

    SymbolTable clean;
    EXPECT_EQ(Read(clean, "K v\n").level, ResultLevel::SUCCESS);
}

TEST(SymbolTableTest, DefaultsAndReset)
{
    SymbolTable table;
    table.SetDefaultSymbol("Kept", "default");
    table.SetSymbol("Kept", "changed");
    table.SetSymbol("Gone", "value");
    // The reset undoes a change to a default symbol and drops symbols that have no default.
    table.ResetToDefaults();
    EXPECT_EQ(*table.FindSymbol("Kept"), "default");
    EXPECT_FALSE(table.HasSymbol("Gone"));
    // Clear forgets the defaults too, so the reset after it has nothing to bring back.
    table.Clear();
    table.ResetToDefaults();
    EXPECT_FALSE(table.HasSymbol("Kept"));
}

TEST(SymbolTableTest, InstallerTitle)
{
    // GetInstallerTitle takes no table and reads the shared one, hence the Clear here and at the
    // end to keep other tests apart. Each symbol set below outranks the title before it:
    // OverrideTitle wins over ProductName.
    InstallerProductData& data = InstallerProductData::Get();
    data.Clear();
    EXPECT_EQ(GetInstallerTitle(), "Tarnvale Updater");
    data.SetSymbol("ProductName", "Emberholt");
    EXPECT_EQ(GetInstallerTitle(), "Emberholt");
    data.SetSymbol("OverrideTitle", "Emberholt Patch");
    EXPECT_EQ(GetInstallerTitle(), "Emberholt Patch");
    data.Clear();
}
