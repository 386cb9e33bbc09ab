// Tests of the archive wrappers over small fixture archives: every message in its condition.
#include "engine/base/RUZArchive.h"

#include "engine/ArchiveFixture.h"
#include "engine/text/StringUtilities.h"

#include "packages/ruzak/KFile.h"
#include "system/error/ErrorState.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::ArchiveFixture;

// Drives the wrappers for archives, enumerations and archived files over small archives built for
// each test, and compares complete messages. Each wrapper is opened, used and closed, and each
// call reports through the Result passed in, which the next call overwrites. An archive's handle
// feeds the enumerator, the file wrapper and the opening of an archive inside it. The expected
// texts are localization keys in angle brackets with their arguments filled in, such as
// <Error2Opening...>, followed by the name of the method that failed.
class RUZArchiveTest : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        // The four entries cover different cases: a nested folder, a file at the top, and a delete
        // marker that can be listed but not opened.
        path_ = MakeArchive("data.ruz", {{"Docs\\readme.txt", "hello", "plain"},
                                         {"Docs\\Sub\\deep.txt", "deep", "zlib"},
                                         {"top.txt", "top", ""},
                                         {"Docs\\gone.txt", "", "marker"}});
    }

    // Joins the level's number and the message, so one comparison checks both. "0 " is a success
    // with an empty message; a text left over from an earlier failure would show up after it.
    static std::string Error(ResultLevel level, const std::string& message)
    {
        return std::to_string(static_cast<int>(level)) + " " + message;
    }
    static std::string Show(const Result& result) { return Error(result.level, result.message); }

    std::string path_;
};

} // namespace

TEST_F(RUZArchiveTest, OpenAndClose)
{
    RUZArchive archive;
    Result result;
    EXPECT_EQ(archive.GetName(), "<any>");
    // Closing a closed wrapper calls nothing.
    EXPECT_EQ(Show(archive.Close(result)), "0 ");

    EXPECT_EQ(Show(archive.Open(result, "C:/data.ruz", 5)), "0 ");
    EXPECT_TRUE(archive.IsOpen());
    const std::string name = archive.GetName();
    // A second Open is refused and leaves the first archive in place, as the unchanged name shows.
    // The message has the path with backslashes although it was passed with slashes.
    EXPECT_EQ(Show(archive.Open(result, "C:/other.ruz", 5)),
              "3 <FileC:\\other.ruzAlreadyOpenedAs" + name + "> <ContactTechSupport> (RUZArchive::Open)");
    EXPECT_TRUE(archive.IsOpen());
    EXPECT_EQ(archive.GetName(), name);
    // The refused Open left an error in result; "0 " shows that Close replaces it.
    EXPECT_EQ(Show(archive.Close(result)), "0 ");
    EXPECT_FALSE(archive.IsOpen());

    EXPECT_EQ(archive.Open(result, "C:/missing/x.ruz", 5).message, "<Error2OpeningC:\\missing\\x.ruz> <ContactTechSupport> (RUZArchive::Open)");
    EXPECT_FALSE(archive.IsOpen());
}

TEST_F(RUZArchiveTest, OpenRUZInRUZ)
{
    // The finished archive's bytes become one entry of the outer archive, so data.ruz can be
    // opened both directly and from within.
    const std::string inner = TarnvaleTest::ReadHostFile(Host("data.ruz"));
    MakeArchive("outer.ruz", {{"Inner\\data.ruz", inner, ""}, {"plain.txt", "not an archive", ""}});
    RUZArchive outer;
    Result result;
    ASSERT_EQ(Show(outer.Open(result, "C:\\outer.ruz", 1)), "0 ");
    const std::string outerName = outer.GetName();

    RUZArchive nested;
    EXPECT_EQ(Show(nested.OpenRUZInRUZ(result, "Inner/data.ruz", outer.GetHandle(), 2)), "0 ");
    std::vector<uint8_t> bytes;
    // Reading the zlib entry through the nested handle proves that the inner archive is usable,
    // not merely open.
    EXPECT_EQ(Show(ReadRUZFileFromArchive(result, "Docs\\Sub\\deep.txt", nested.GetHandle(), bytes)), "0 ");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "deep");
    EXPECT_EQ(nested.OpenRUZInRUZ(result, "Inner/data.ruz", outer.GetHandle(), 2).message,
              "<FileInner\\data.ruzAlreadyOpenedAs" + ToNativePath(nested.GetName()) +
                  "> <ContactTechSupport> (RUZArchive::OpenRUZInRUZ)");
    // Without this Close the next calls would fail with AlreadyOpenedAs and never reach the errors
    // they test.
    EXPECT_EQ(Show(nested.Close(result)), "0 ");

    EXPECT_EQ(nested.OpenRUZInRUZ(result, "missing.ruz", outer.GetHandle(), 2).message,
              "<Error2Opening" + outerName +
                  " : missing.ruz> <ContactTechSupport> (RUZArchive::OpenRUZInRUZ/KFileOpenFileEx)");
    // Opening has two stages, and the end of the message names the one that failed. A missing
    // entry fails in KFileOpenFileEx with 2; this entry exists but is no archive, so
    // KFileOpenArchive fails with 108.
    EXPECT_EQ(nested.OpenRUZInRUZ(result, "plain.txt", outer.GetHandle(), 2).message,
              "<Error108Opening" + outerName +
                  " : plain.txt> <ContactTechSupport> (RUZArchive::OpenRUZInRUZ/KFileOpenArchive)");
    EXPECT_FALSE(nested.IsOpen());
}

TEST_F(RUZArchiveTest, Enumerate)
{
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path_, 1)), "0 ");
    const std::string name = archive.GetName();

    // Every entry up to the end or the first failure, as "name" or "name (deleted)".
    auto list = [&](const char* prefix, uint32_t flags) {
        // The outer result is shared on purpose: after the call it tells a normal end ("0 ") from
        // a failure, which the returned names alone cannot do.
        RUZEnumerator enumerator;
        std::vector<std::string> names;
        if (enumerator.Open(result, archive.GetHandle(), prefix, flags).IsError())
            return names;
        // The guard bounds the loop, so an enumeration that never ends fails the comparison
        // instead of hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            // If a successful call left the name untouched, "unchanged" would land in the list and
            // fail the comparison.
            std::string entry = "unchanged";
            bool deleted = false;
            if (enumerator.Enumerate(result, entry, deleted).IsError() || entry.empty())
                break;
            names.push_back(entry + (deleted ? " (deleted)" : ""));
        }
        return names;
    };
    using Names = std::vector<std::string>;
    // Names come back relative to the prefix. The marker gone.txt is left out because its flag is
    // not set.
    EXPECT_EQ(list("Docs\\", Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateRecursive),
              (Names{"Sub\\deep.txt", "readme.txt"}));
    EXPECT_EQ(Show(result), "0 ");
    EXPECT_EQ(list("Docs", Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateDeleteMarkers),
              (Names{"gone.txt (deleted)", "readme.txt"}));
    // A prefix that matches nothing is a normal, empty end and not an error.
    EXPECT_EQ(list("None\\", Tarnvale::kEnumerateFiles), Names{});
    EXPECT_EQ(Show(result), "0 ");
    // Only files and hidden names are accepted: a folder ends the enumeration with an ERROR numbered 3.
    EXPECT_EQ(list("Docs", Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateFolders), Names{});
    EXPECT_EQ(Show(result), "3 <Error3Reading" + name + "> <ContactTechSupport> (RUZEnumerator::Enumerate)");
    // Neither files nor folders asked for: the library refuses the enumeration.
    EXPECT_EQ(list("Docs", 0), Names{});
    EXPECT_EQ(Show(result), "3 <ErrorReading" + name + "> <ContactTechSupport> (RUZEnumerator::Open)");

    RUZEnumerator enumerator;
    ASSERT_EQ(Show(enumerator.Open(result, archive.GetHandle(), "", Tarnvale::kEnumerateFiles)), "0 ");
    // The null archive appears as <any>. The refusal leaves the running enumeration usable, and
    // the calls below continue it.
    EXPECT_EQ(Show(enumerator.Open(result, nullptr, "", Tarnvale::kEnumerateFiles)),
              "3 <File<any>AlreadyOpenedAs" + name + "> <ContactTechSupport> (RUZEnumerator::Open)");
    // Past the end the library's answer keeps coming back.
    std::string entry;
    // The archive has three files besides the marker, so three calls exhaust whatever this
    // enumeration yields. The fourth and fifth then both succeed with an empty name.
    for (int i = 0; i < 3; ++i)
        enumerator.Next(result, entry);
    EXPECT_EQ(Show(enumerator.Next(result, entry)), "0 ");
    EXPECT_EQ(entry, "");
    EXPECT_EQ(Show(enumerator.Next(result, entry)), "0 ");
    EXPECT_EQ(Show(enumerator.Close(result)), "0 ");
    EXPECT_FALSE(enumerator.IsOpen());

    // Next with the flag yields the delete markers the enumeration asks for, flagged.
    ASSERT_EQ(Show(enumerator.Open(result, archive.GetHandle(), "Docs",
                                   Tarnvale::kEnumerateFiles | Tarnvale::kEnumerateDeleteMarkers)),
              "0 ");
    Names flagged;
    // gone.txt comes first and is flagged, so readme.txt without the suffix shows that Next also
    // writes false.
    bool deleted = true;
    // Next runs before the name is tested, so the starting "x" is never listed.
    for (entry = "x"; !enumerator.Next(result, entry, deleted).IsError() && !entry.empty();)
        flagged.push_back(entry + (deleted ? " (deleted)" : ""));
    EXPECT_EQ(Show(result), "0 ");
    EXPECT_EQ(flagged, (Names{"gone.txt (deleted)", "readme.txt"}));
}

TEST_F(RUZArchiveTest, AnIncompleteListFileEndsWithErrorOne)
{
    // The entry marked "unlisted" is in the archive but not in its list file, so the enumeration
    // cannot name it.
    MakeArchive("partial.ruz", {{"listed.txt", "a", ""}, {"hidden.txt", "b", "unlisted"}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, "C:\\partial.ruz", 1)), "0 ");
    RUZEnumerator enumerator;
    ASSERT_EQ(Show(enumerator.Open(result, archive.GetHandle(), "", Tarnvale::kEnumerateFiles)), "0 ");
    std::string entry;
    EXPECT_EQ(Show(enumerator.Next(result, entry)), "0 ");
    EXPECT_EQ(entry, "listed.txt");
    EXPECT_EQ(Show(enumerator.Next(result, entry)),
              "3 <Error1Reading" + archive.GetName() + "> <ContactTechSupport> (RUZEnumerator::Enumerate)");
    // A failing Next leaves the caller's name as it was.
    EXPECT_EQ(entry, "listed.txt");
}

TEST_F(RUZArchiveTest, Files)
{
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path_, 1)), "0 ");

    RUZFile file;
    ASSERT_EQ(Show(file.OpenFromArchive(result, "Docs/readme.txt", archive.GetHandle())), "0 ");
    EXPECT_EQ(file.GetName(), "Docs\\readme.txt");
    EXPECT_EQ(file.GetArchiveName(), archive.GetName());
    uint32_t size = 0;
    EXPECT_EQ(Show(file.GetFileSize(result, size)), "0 ");
    EXPECT_EQ(size, 5u);
    uint32_t stored = 0;
    EXPECT_EQ(Show(file.GetCompressedFileSize(result, stored)), "0 ");
    // The entry is stored uncompressed, so both sizes are 5.
    EXPECT_EQ(stored, 5u);
    EXPECT_EQ(file.GetCRC(), 0x3610a686u); // CRC-32 of "hello"
    uint64_t position = 0;
    EXPECT_EQ(Show(file.GetFilePosition(result, position)), "0 ");
    // Nothing has been read yet, so a value above 0 cannot be a count of bytes read.
    EXPECT_GT(position, 0u);
    uint64_t size64 = 7;
    EXPECT_EQ(Show(file.GetFileSize64(result, size64)), "0 ");
    EXPECT_EQ(size64, 0u);
    char buffer[8] = {};
    // The arguments are offset 1 and length 4. The zeroed buffer supplies the terminator that the
    // string below needs.
    EXPECT_EQ(Show(file.Read(result, 1, 4, buffer)), "0 ");
    EXPECT_EQ(std::string(buffer), "ello");
    // A read that cannot deliver every byte fails.
    file.Read(result, 2, 4, buffer);
    // Offset 2 plus 4 bytes is 6, one more than the file has. The error code is fetched from the
    // shared error state at once, before another call can change it.
    EXPECT_EQ(result.message,
              "<MediaError" + std::to_string(Tarnvale::ErrorState::Get()->GetLastError()) +
                  "ReadingDocs\\readme.txtin" + archive.GetName() + "onDiskC:\\> <ContactTechSupport> (RUZFile::Read)");
    EXPECT_EQ(Show(file.Close(result)), "0 ");
    EXPECT_FALSE(file.IsOpen());

    // With no archive every open archive is searched, and the file names no archive.
    ASSERT_EQ(Show(file.Open(result, "top.txt")), "0 ");
    EXPECT_EQ(file.GetArchiveName(), "<unknown>");
    file.Close(result);
    // The message names OpenFromArchive although Open was called, and shows the absent archive as
    // <any>.
    EXPECT_EQ(file.Open(result, "Docs/missing.txt").message,
              "<Error2OpeningDocs\\missing.txtInArchive<any>> <ContactTechSupport> (RUZFile::OpenFromArchive)");
    EXPECT_EQ(file.OpenFromArchive(result, "Docs\\gone.txt", archive.GetHandle()).level, ResultLevel::ERROR);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(RUZArchiveTest, WholeFiles)
{
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path_, 1)), "0 ");
    // The old content shows what happens to the caller's bytes: success replaces them, giving
    // "deep" and not "xdeep", and failure leaves them alone. No handle is passed, so the file is
    // found through the archive opened above.
    std::vector<uint8_t> bytes = {'x'};
    EXPECT_EQ(Show(ReadRUZFile(result, "Docs\\Sub\\deep.txt", bytes)), "0 ");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "deep");
    bytes = {'x'};
    EXPECT_EQ(ReadRUZFile(result, "absent.txt", bytes).message,
              "<Error2Openingabsent.txtInArchive<any>> <ContactTechSupport> (RUZFile::OpenFromArchive)");
    EXPECT_EQ(bytes, std::vector<uint8_t>{'x'});
}
