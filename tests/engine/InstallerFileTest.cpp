// Tests of installer file access and the line writer over a temporary drive C:.
#include "engine/files/InstallerFile.h"
#include "engine/files/LineWriter.h"
#include "engine/base/SymbolTable.h"
#include "engine/base/TextLineReader.h"

#include "packages/iounit/IOUnit.h"
#include "support/TempFolder.h"
#include "system/file/File.h"
#include "system/file/FileStack_Fault.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

class InstallerFileTest : public TarnvaleTest::DriveFixture {
protected:
    void SetUp() override
    {
        DriveFixture::SetUp();
        // Without symbols the messages show the symbol names in angle brackets with the arguments
        // run into them, which is the form the expected texts below have.
        InstallerLocalization::Get().Clear();
    }
    // Runs after a failed assertion too, so a test may leave its fault rules in place. They are
    // taken away before the drive is torn down.
    void TearDown() override
    {
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::Remove();
        DriveFixture::TearDown();
    }
};

} // namespace

TEST_F(InstallerFileTest, OpenUsesTheNativeFormAndRefusesASecondOpen)
{
    TarnvaleTest::WriteHostFile(Host("a.txt"), "first");
    TarnvaleTest::WriteHostFile(Host("b.txt"), "second");
    InstallerFile file;
    Result result;
    EXPECT_EQ(file.GetName(), "<unknown>");
    ASSERT_EQ(file.Open(result, "C:/a.txt").level, ResultLevel::SUCCESS);
    EXPECT_EQ(file.GetName(), "C:\\a.txt");
    // The refusal leaves the first file open: the read below still finds its text.
    EXPECT_EQ(file.Open(result, "C:/b.txt").message,
              "<FileC:\\b.txtAlreadyOpenedAsC:\\a.txt> <ContactTechSupport> (InstallerFile::Open)");
    char bytes[5];
    ASSERT_FALSE(file.Read(result, 0, 5, bytes).IsError());
    EXPECT_EQ(std::string(bytes, 5), "first");
    // The owner may read through the unit directly; it stays the file's.
    ASSERT_NE(file.GetUnit(), nullptr);
    uint32_t count = 0;
    // Offset 1 of a five-byte file leaves 4 of the 5 bytes asked for. The unit succeeds and
    // reports the shorter count, while InstallerFile::Read treats such a read as an error.
    EXPECT_TRUE(file.GetUnit()->Read(bytes, 1, 5, &count));
    EXPECT_EQ(count, 4u);
    // Also needed for the last part of the test, where another holder opens a.txt without sharing
    // it.
    EXPECT_FALSE(file.Close(result).IsError());
    EXPECT_EQ(file.GetUnit(), nullptr);

    InstallerFile missing;
    EXPECT_EQ(missing.Open(result, "C:/none/x.txt").message,
              "<CouldntOpenFileC:\\none\\x.txt> <ContactTechSupport> (InstallerFile::Open)");
    EXPECT_FALSE(missing.IsOpen());

    // One that another program holds without sharing it is in use.
    Tarnvale::File* holder = nullptr;
    ASSERT_TRUE(Tarnvale::File::Open("C:\\a.txt", Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting, &holder));
    InstallerFile held;
    EXPECT_EQ(held.Open(result, "C:/a.txt").message,
              "The file C:\\a.txt is in use by another program. Close that program and try again. (InstallerFile::Open)");
    EXPECT_FALSE(held.IsOpen());
    Tarnvale::File::Close(holder);
}

TEST_F(InstallerFileTest, ReadOnlyFilesOpenButRefuseWrites)
{
    TarnvaleTest::WriteHostFile(Host("ro.txt"), "data");
    // The read-write open is refused (as for a read-only file); the read-only one succeeds.
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // The count of 1 uses the rule up on the first attempt, so the second, read-only attempt
    // within the same Open call passes.
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpOpen, "ro.txt", 0, 1, Tarnvale::kFileErrorOpen);
    InstallerFile file;
    Result result;
    ASSERT_EQ(file.Open(result, "C:\\ro.txt").level, ResultLevel::SUCCESS);
    char bytes[4];
    EXPECT_FALSE(file.Read(result, 0, 4, bytes).IsError());
    // Open gave plain success, so a caller learns that the file cannot be written only from the
    // first write. The file stays open for reading.
    EXPECT_EQ(file.Overwrite(result, 0, 1, "x").message,
              "<ErrorWritingC:\\ro.txt> <ContactTechSupport> (InstallerFile::Overwrite)");
    EXPECT_TRUE(file.IsOpen());
}

TEST_F(InstallerFileTest, OperationsOnAClosedFile)
{
    InstallerFile file;
    Result result;
    // A marker value, to show that a refused call leaves the output alone.
    uint32_t size = 7;
    char buffer[1];
    uint32_t type = 1, creator = 2;
    // The explicit reference return type matters: a lambda without it would return a copy, and the
    // std::function would then refer to a temporary.
    const std::pair<const char*, std::function<Result&(Result&)>> calls[] = {
        {"Resize", [&](Result& r) -> Result& { return file.Resize(r, 1); }},
        {"GetFileSize", [&](Result& r) -> Result& { return file.GetFileSize(r, size); }},
        {"Read", [&](Result& r) -> Result& { return file.Read(r, 0, 1, buffer); }},
        {"Overwrite", [&](Result& r) -> Result& { return file.Overwrite(r, 0, 1, "x"); }},
        {"GetTypeAndCreator", [&](Result& r) -> Result& { return file.GetTypeAndCreator(r, type, creator); }},
        {"SetTypeAndCreator", [&](Result& r) -> Result& { return file.SetTypeAndCreator(r, 1, 2); }},
        {"SetFinderFlags", [&](Result& r) -> Result& { return file.SetFinderFlags(r, 1); }},
    };
    for (const auto& [operation, call] : calls) {
        // A new result for each call, so that an error left by the call before cannot pass for
        // this one's.
        Result each;
        call(each);
        EXPECT_EQ(each.level, ResultLevel::ERROR) << operation;
        EXPECT_EQ(each.message,
                  std::string("<CouldntOpenFile> <ContactTechSupport> (InstallerFile::") + operation + ")");
    }
    EXPECT_EQ(size, 7u);
    // Closing a file that is not open is no error, unlike the seven operations above.
    EXPECT_EQ(file.Close(result).level, ResultLevel::SUCCESS);
}

TEST_F(InstallerFileTest, ResourceForksAndClassicCodes)
{
    InstallerFile file;
    Result result;
    EXPECT_EQ(file.OpenRF(result, "C:/x").message,
              "Resource forks are not supported on this platform. <ContactTechSupport> (InstallerFile::OpenRF)");
    EXPECT_EQ(file.CreateRF(result, "C:/x").message,
              "Resource forks are not supported on this platform. <ContactTechSupport> (InstallerFile::CreateRF)");
    ASSERT_FALSE(file.Create(result, "C:\\new.bin").IsError());
    // With a file open, the check for a second open comes before the platform refusal. The
    // requested path appears as given, without the change to backslashes that Open makes.
    EXPECT_EQ(file.OpenRF(result, "C:/x").message,
              "<FileC:/xAlreadyOpenedAsC:\\new.bin> <ContactTechSupport> (InstallerFile::OpenRF)");
    uint32_t type = 11, creator = 22;
    // Succeeds without writing to the outputs: 11 and 22 are the values put in. The setters
    // succeed as well and leave the file at 0 bytes.
    EXPECT_EQ(file.GetTypeAndCreator(result, type, creator).level, ResultLevel::SUCCESS);
    EXPECT_EQ(type, 11u);
    EXPECT_EQ(creator, 22u);
    EXPECT_EQ(file.SetTypeAndCreator(result, 1, 2).level, ResultLevel::SUCCESS);
    EXPECT_EQ(file.SetFinderFlags(result, 3).level, ResultLevel::SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(Host("new.bin")), 0u);
}

TEST_F(InstallerFileTest, SizesAroundFourGiB)
{
    // The last size that 32 bits can hold and the first that they cannot. Both come back as
    // 0xFFFFFFFF, so a caller has to look at the level: success means the exact size, a warning
    // means a capped one.
    for (uint64_t size : {uint64_t(0xFFFFFFFF), uint64_t(0x100000000)}) {
        TarnvaleTest::WriteHostFile(Host("big.bin"), "");
        std::filesystem::resize_file(Host("big.bin"), size); // sparse
        InstallerFile file;
        Result result;
        ASSERT_FALSE(file.Open(result, "C:\\big.bin").IsError());
        uint32_t got = 0;
        file.GetFileSize(result, got);
        EXPECT_EQ(got, 0xFFFFFFFFu);
        if (size == 0xFFFFFFFF) {
            EXPECT_EQ(result.level, ResultLevel::SUCCESS);
        } else {
            EXPECT_EQ(result.level, ResultLevel::WARNING);
            EXPECT_EQ(result.message, "<FileC:\\big.binIsOver4GB> <ContactTechSupport> (InstallerFile::GetFileSize)");
            // A whole read would be cut: refused, bytes untouched.
            std::vector<uint8_t> bytes = {1, 2, 3};
            Result read;
            EXPECT_TRUE(ReadDiskFile(read, "C:\\big.bin", bytes).IsError());
            EXPECT_EQ(bytes.size(), 3u);
        }
    }
}

TEST_F(InstallerFileTest, FailuresOfTheUnitNameTheOperation)
{
    TarnvaleTest::WriteHostFile(Host("f.bin"), "0123456789");
    InstallerFile file;
    Result result;
    ASSERT_FALSE(file.Open(result, "C:\\f.bin").IsError());
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpReadAt, nullptr, 0, 0, Tarnvale::kFileErrorRead);
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpSetSize, nullptr, 0, 0, Tarnvale::kFileErrorInvalid);
    char buffer[4];
    EXPECT_EQ(file.Read(result, 0, 4, buffer).message,
              "<MediaError5ReadingC:\\f.binonDiskC:\\> <ContactTechSupport> (InstallerFile::Read)");
    EXPECT_EQ(file.Resize(result, 20).message,
              "<Error8CreatingC:\\f.binWith20Bytes> <ContactTechSupport> (InstallerFile::Resize)");
    // A failed read or resize does not close the file, so the next read can use the same object.
    EXPECT_TRUE(file.IsOpen());
    // A read past the end cannot deliver every byte.
    Tarnvale::FileFault::Clear();
    char tail[4];
    // The file has 10 bytes, so offset 8 leaves 2 of the 4 asked for.
    EXPECT_TRUE(file.Read(result, 8, 4, tail).IsError());
}

TEST_F(InstallerFileTest, ReadDiskFile)
{
    TarnvaleTest::WriteHostFile(Host("whole.txt"), "whole content");
    // The old byte must vanish: success replaces the contents and does not append to them.
    std::vector<uint8_t> bytes = {9};
    Result result;
    ASSERT_EQ(ReadDiskFile(result, "C:/whole.txt", bytes).level, ResultLevel::SUCCESS);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "whole content");

    std::vector<uint8_t> untouched = {9};
    // The text names InstallerFile::Open because the whole-file read goes through it and passes
    // its error on. The vector keeps its old byte.
    EXPECT_EQ(ReadDiskFile(result, "C:/missing.txt", untouched).message,
              "<CouldntOpenFileC:\\missing.txt> <ContactTechSupport> (InstallerFile::Open)");
    EXPECT_EQ(untouched, std::vector<uint8_t>{9});
}

TEST_F(InstallerFileTest, LineWriterFlushesAt4096Bytes)
{
    // CR LF adds two bytes: 4093 + 2 = 4095 is one short of the limit, 4094 + 2 = 4096 reaches it.
    for (size_t length : {size_t(4093), size_t(4094)}) {
        LineWriter writer;
        Result result;
        ASSERT_FALSE(writer.Create(result, "C:\\lines.txt").IsError());
        writer.WriteLine(result, std::string(length, 'a'));
        // 4094 bytes and CR LF fill the buffer: written at once; one byte less stays buffered.
        EXPECT_EQ(std::filesystem::file_size(Host("lines.txt")), length == 4094 ? 4096u : 0u) << length;
        // Close writes out what is still buffered. The file of the shorter line grows from 0 to
        // 4095 bytes here, while that of the longer one is already at 4096.
        EXPECT_EQ(writer.Close(result).level, ResultLevel::SUCCESS);
        EXPECT_EQ(std::filesystem::file_size(Host("lines.txt")), length + 2);
    }
}

TEST_F(InstallerFileTest, LineWriterAppendsAfterTheEnd)
{
    TarnvaleTest::WriteHostFile(Host("log.txt"), "0123456789");
    LineWriter writer;
    Result result;
    ASSERT_EQ(writer.OpenForAppend(result, "C:\\log.txt").level, ResultLevel::SUCCESS);
    // These six bytes stay in the buffer until Close, which writes them at offset 10, the end of
    // the old text. The file is therefore read back after Close.
    writer.WriteLine(result, "more");
    writer.Close(result);
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("log.txt")), "0123456789more\r\n");

    LineWriter missing;
    EXPECT_EQ(missing.OpenForAppend(result, "C:\\none.txt").message,
              "<CouldntOpenFileC:\\none.txt> <ContactTechSupport> (InstallerFile::Open)");
    // Never opened: the text stays buffered, closing reports nothing.
    missing.WriteLine(result, "lost");
    EXPECT_EQ(missing.Close(result).level, ResultLevel::SUCCESS);
}

TEST_F(InstallerFileTest, LineWriterFlushFailureDropsTheText)
{
    LineWriter writer;
    Result result;
    ASSERT_FALSE(writer.Create(result, "C:\\w.txt").IsError());
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    Tarnvale::FileFault::FailOperation(Tarnvale::kFileOpWriteAt, nullptr, 0, 1, Tarnvale::kFileErrorWrite);
    // With CR LF this is six bytes, far below 4096, so no write happens yet and the fault rule
    // waits for the Flush.
    writer.WriteLine(result, "lost");
    EXPECT_EQ(writer.Flush(result).message, "<ErrorWritingC:\\w.txt> <ContactTechSupport> (InstallerFile::Overwrite)");
    // The failed flush emptied the buffer, so the first line is not tried again and the writer
    // stays usable.
    writer.WriteLine(result, "kept");
    EXPECT_EQ(writer.Close(result).level, ResultLevel::SUCCESS);
    // The failed block's place is skipped: the next block lands after it.
    const std::string text = TarnvaleTest::ReadHostFile(Host("w.txt"));
    // The lost line took offsets 0 to 5, so this one starts at 6. The test makes no claim about
    // the gap and compares the end alone.
    EXPECT_EQ(text.substr(text.size() - 6), "kept\r\n");
}

TEST_F(InstallerFileTest, DumpTableRoundTripWithLongValues)
{
    SymbolTable table;
    // Longer than the column that names are padded to, to cover a name that gets no padding.
    const std::string longName(60, 'N');
    const std::string longValue(3000, 'v');
    table.SetSymbol("Short", "a value");
    table.SetSymbol(longName, longValue);
    table.SetSymbol("Escaped", "<a & \"b\">");
    {
        LineWriter writer;
        Result result;
        ASSERT_FALSE(writer.Create(result, "C:\\table.txt").IsError());
        EXPECT_EQ(table.DumpTable(writer).level, ResultLevel::SUCCESS);
        // Has to come before the host file is read, as the table may still sit in the buffer.
        writer.Close(result);
    }
    const std::string text = TarnvaleTest::ReadHostFile(Host("table.txt"));
    // The name has 5 characters and 44 spaces pad it to 49. One separating space follows, so the
    // value starts at column 50, counted from 0. The 60-character name below gets just the
    // separating space.
    EXPECT_NE(text.find("Short" + std::string(44, ' ') + " a value\r\n"), std::string::npos);
    EXPECT_NE(text.find(longName + " " + longValue + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("&lt;a &amp; &quot;b&quot;&gt;"), std::string::npos);

    SymbolTable back;
    TextLineReader reader;
    Result result;
    reader.Init(result, text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(back.ReadTable(reader).level, ResultLevel::SUCCESS);
    // The padding is not part of the value that comes back.
    EXPECT_EQ(*back.FindSymbol("Short"), "a value");
    // All 3000 characters survive, so neither writing nor reading may cut a line at a shorter
    // length.
    EXPECT_EQ(*back.FindSymbol(longName), longValue);
}
