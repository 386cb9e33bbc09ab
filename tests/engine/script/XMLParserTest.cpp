// Tests of the XML reader: chunking, hooks and their merged results, loaders and expat's messages.
#include "engine/script/XMLParser.h"

#include "engine/ArchiveFixture.h"

#include "packages/iounit/IOUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Tarnvale::IOUnit;

// Records every hook as a line and answers each hook from a script of results (SUCCESS when the
// script has run out).
class RecordingParser : public XMLParser {
public:
    std::vector<std::string> events;
    // Used up from the front, one for each hook call, so the position in the list decides which
    // call gets which result.
    std::vector<Result> answers;

    Result OnBegin() override { return Note("begin"); }
    Result StartElement(const char* name, const char** attributes) override
    {
        std::string line = std::string("start ") + name;
        // expat passes names and values in turn and ends the array with a null pointer, hence the
        // step of two.
        for (const char** a = attributes; *a != nullptr; a += 2)
            line += std::string(" ") + a[0] + "=" + a[1];
        return Note(line);
    }
    Result CharacterData(const char* text, int length) override
    {
        // Runs of one text node are joined so that documents compare whatever the chunking.
        const std::string run(text, static_cast<size_t>(length));
        if (!events.empty() && events.back().rfind("text ", 0) == 0) {
            events.back() += run;
            // A joined run adds no event but still takes an answer. Text that arrives in two runs
            // therefore uses two answers while events shows one line.
            return Answer();
        }
        return Note("text " + run);
    }
    Result EndElement(const char* name) override { return Note(std::string("end ") + name); }
    Result OnEnd() override { return Note("end"); }

private:
    Result Note(const std::string& line)
    {
        events.push_back(line);
        return Answer();
    }
    Result Answer()
    {
        if (answers.empty())
            return Result::Ok();
        // Copied before the erase, which destroys the element that front() refers to.
        Result next = answers.front();
        answers.erase(answers.begin());
        return next;
    }
};

// A unit over a text that records its reads and can fail the size query or a read at an offset.
class TextUnit : public Tarnvale::IOUnitWithIdentifier<Tarnvale::FourCC("text")> {
public:
    explicit TextUnit(std::string text) : IOUnitWithIdentifier(nullptr), text_(std::move(text)) {}

    std::vector<std::pair<int64_t, uint32_t>> reads;
    bool failSize = false;
    int64_t failReadAt = -1;

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        // Noted before the checks, so a read that fails is recorded as well.
        reads.emplace_back(offset, size);
        // A read that goes past the end fails as a whole instead of returning fewer bytes, so the
        // caller has to ask for exactly what is left. Zero bytes at offset 0 of an empty text
        // succeed. Testing for a negative offset first keeps the cast to unsigned valid.
        if (offset == failReadAt || offset < 0 || uint64_t(offset) + size > text_.size())
            return false;
        std::memcpy(buffer, text_.data() + offset, size);
        if (count != nullptr)
            *count = size;
        return true;
    }
    bool GetSize(int64_t* size) override
    {
        *size = static_cast<int64_t>(text_.size());
        // The size is written even when the query fails, so a caller has to go by the return
        // value.
        return !failSize;
    }

private:
    std::string text_;
};

// Success without a message gives "0 "; the number is the level, which lets one comparison cover
// both parts.
std::string Show(const Result& result) { return std::to_string(static_cast<int>(result.level)) + " " + result.message; }

// A document of exactly `size` bytes. With room after the first chunk, <boundary-element> begins 10
// bytes before the chunk boundary and ends after it; otherwise it lies just before the closing tag
// (which a size of 0x20001 splits before its last '>').
std::string DocumentOfSize(size_t size)
{
    const std::string head = "<root><filler>";
    const std::string element = "<boundary-element a=\"1\">text</boundary-element>";
    const std::string tail = "</root>";
    // Offset at which the element starts. The element is 47 bytes long, so in a large document it
    // runs from 10 bytes before the boundary to 37 after it. In the other case it starts 100 bytes
    // before the end, which leaves 46 blanks before the closing tag.
    const size_t elementStart = size > 0x20000 + 100 ? 0x20000 - 10 : size - 100;
    // The 9 is the length of "</filler>", so that the element lands exactly on elementStart. The
    // size must be at least 123, or the unsigned subtraction wraps around.
    std::string document = head + std::string(elementStart - head.size() - 9, 'f') + "</filler>" + element;
    document += std::string(size - document.size() - tail.size(), ' ') + tail;
    return document;
}

} // namespace

TEST(XMLParserTest, ChunkBoundary)
{
    using Reads = std::vector<std::pair<int64_t, uint32_t>>;
    // The chunk size is 0x20000. A document of exactly that size needs one read, with no empty
    // read after it, and 0x40001 bytes need two full chunks and one of a single byte.
    const struct {
        size_t size;
        Reads reads;
    } cases[] = {
        {0x20000, {{0, 0x20000}}},
        {0x20001, {{0, 0x20000}, {0x20000, 1}}},
        {0x20100, {{0, 0x20000}, {0x20000, 0x100}}},
        {0x40001, {{0, 0x20000}, {0x20000, 0x20000}, {0x40000, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string document = DocumentOfSize(c.size);
        ASSERT_EQ(document.size(), c.size);
        TextUnit unit(document);
        RecordingParser chunked;
        EXPECT_EQ(Show(chunked.InternalLoad(&unit, "C:/doc.xml")), "0 ");
        EXPECT_EQ(unit.reads, c.reads);
        RecordingParser whole;
        // The same bytes parsed in one piece give the reference: where the chunks are cut must not
        // change the events.
        EXPECT_EQ(Show(whole.LoadXMLFromMemory(document.data(), static_cast<uint32_t>(document.size()))), "0 ");
        EXPECT_EQ(chunked.events, whole.events);
        // Two parsers that both missed the element would still agree, so its presence is checked
        // on its own.
        EXPECT_NE(std::find(chunked.events.begin(), chunked.events.end(), "start boundary-element a=1"),
                  chunked.events.end());
    }
}

TEST(XMLParserTest, FailuresOfTheUnitAndOfExpat)
{
    {
        TextUnit unit("<a/>");
        // A failed size query ends the load before OnBegin, which is why no event is recorded, and
        // the source counts as unreadable.
        unit.failSize = true;
        RecordingParser parser;
        EXPECT_EQ(Show(parser.InternalLoad(&unit, "C:/Data/x.xml")),
                  "3 <Error0GettingSizeOfC:\\Data\\x.xml> (XMLParser::InternalLoad)");
        EXPECT_TRUE(parser.events.empty());
        EXPECT_TRUE(parser.SourceUnreadable());
    }
    {
        TextUnit unit(DocumentOfSize(0x20001));
        // The first chunk is delivered and only the second read fails. The hooks for the first
        // chunk have run by then, so a subclass can be left with part of a document and no OnEnd.
        unit.failReadAt = 0x20000;
        RecordingParser parser;
        EXPECT_EQ(Show(parser.InternalLoad(&unit, "C:/Data/x.xml")),
                  "3 <MediaError0ReadingC:\\Data\\x.xmlonDiskC:\\> <ContactTechSupport> (XMLParser::InternalLoad)");
        ASSERT_FALSE(parser.events.empty());
        EXPECT_EQ(parser.events.front(), "begin");
        EXPECT_NE(parser.events.back(), "end");
        EXPECT_TRUE(parser.SourceUnreadable());
    }
    {
        // An empty document is one final chunk of 0 bytes.
        TextUnit unit("");
        RecordingParser parser;
        EXPECT_EQ(Show(parser.InternalLoad(&unit, "x.xml")),
                  "3 Expat: no element found at line 1 of \"x.xml\". <ContactTechSupport> (XMLParser::InternalLoad)");
        EXPECT_EQ(parser.events, std::vector<std::string>{"begin"});
    }
    {
        // A parse error after some elements: expat's ERROR, not the worst hook result; no OnEnd.
        TextUnit unit("<a>\n<b>\n</a>");
        RecordingParser parser;
        parser.answers = {Result::Ok(), Result::Warning("w")};
        EXPECT_EQ(Show(parser.InternalLoad(&unit, "x.xml")),
                  "3 Expat: mismatched tag at line 3 of \"x.xml\". <ContactTechSupport> (XMLParser::InternalLoad)");
        EXPECT_EQ(parser.events, (std::vector<std::string>{"begin", "start a", "text \n", "start b", "text \n"}));
        EXPECT_FALSE(parser.SourceUnreadable()); // the bytes were read: the document is at fault
    }
    // A load from memory has no file to name, so the message gives the line alone. The 8 is the
    // length of the text without its terminating NUL.
    RecordingParser memory;
    EXPECT_EQ(Show(memory.LoadXMLFromMemory("<a>\n</b>", 8)),
              "3 Expat: mismatched tag at line 2. <ContactTechSupport> (XMLParser::LoadXMLFromMemory)");
}

// The worst level wins, and between equal levels the later result replaces the earlier: "second"
// takes the place of "first", but the warning "later" cannot displace the error "stop?".
TEST(XMLParserTest, HookResultsAreMerged)
{
    // References are resolved before the hooks see them, in attributes as in text: y arrives as
    // "<" and the text as "tA".
    const std::string document = "<a x=\"1\" y=\"&lt;\">t&#65;</a>";
    const struct {
        std::vector<Result> answers; // begin, start a, text, end a, end
        const char* expected;
    } cases[] = {
        {{}, "0 "},
        {{Result::Ok(), Result::Warning("first"), Result::Ok()}, "2 first"},
        {{Result::Ok(), Result::Warning("first"), Result::Warning("second")}, "2 second"},
        {{Result::Message("m"), Result::Error("stop?"), Result::Ok(), Result::Warning("later")}, "3 stop?"},
        {{Result::Ok(), Result::Ok(), Result::Ok(), Result::Ok(), Result::Cancel("c")}, "4 c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        RecordingParser parser;
        parser.answers = c.answers;
        EXPECT_EQ(Show(parser.LoadXMLFromMemory(document.data(), static_cast<uint32_t>(document.size()))), c.expected);
        // An ERROR never stops the parse: every hook still runs.
        EXPECT_EQ(parser.events, (std::vector<std::string>{"begin", "start a x=1 y=<", "text tA", "end a", "end"}));
    }
}

// The same file on disk is named by a general entity, used in the body, and by a parameter entity,
// used inside the DOCTYPE. The file does exist, so its content would show up in the events if
// either were loaded. The parse still has to end in success.
TEST(XMLParserTest, NoExternalEntityIsLoaded)
{
    TarnvaleTest::TempFolder folder;
    TarnvaleTest::WriteHostFile(folder.Host("secret.txt"), "SECRET");
    const std::string document = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + folder.Host("secret.txt") +
                                 "\"><!ENTITY % p SYSTEM \"file://" + folder.Host("secret.txt") +
                                 "\"> %p;]><r>[&x;]</r>";
    RecordingParser parser;
    EXPECT_EQ(Show(parser.LoadXMLFromMemory(document.data(), static_cast<uint32_t>(document.size()))), "0 ");
    for (const std::string& event : parser.events)
        EXPECT_EQ(event.find("SECRET"), std::string::npos) << event;

    // Entities that expand without bound are refused by expat.
    std::string bomb = "<!DOCTYPE b [<!ENTITY e0 \"xxxxxxxxxx\">";
    // Each entity holds ten references to the one before it. With 10 characters in e0, e9 would
    // expand to 10 to the power of 10 characters from a document of less than a kilobyte.
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY e" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += "&e" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    // Declaring the entities expands nothing; this one reference in the body sets it off.
    bomb += "]><b>&e9;</b>";
    RecordingParser bombed;
    // Only the level is compared here, not the wording of the message.
    EXPECT_EQ(bombed.LoadXMLFromMemory(bomb.data(), static_cast<uint32_t>(bomb.size())).level, ResultLevel::ERROR);
}

namespace {

// TEST_F takes its suite name from the fixture class, so this empty subclass gives the loader
// tests a name of their own.
class XMLLoaderTest : public EngineTest::ArchiveFixture {};

} // namespace

TEST_F(XMLLoaderTest, Loaders)
{
    // With this language, Unpack\Deutsch goes before Unpack itself: a.xml is in both folders and
    // its German copy is read, while b.xml is only in the general one and is found there.
    services_.GetSettings().languageName = "Deutsch";
    const std::string path = MakeArchive("patch.ruz", {{"InstallCD\\Unpack\\Deutsch\\a.xml", "<de/>", ""},
                                                       {"InstallCD\\Unpack\\a.xml", "<en/>", ""},
                                                       {"InstallCD\\Unpack\\b.xml", "<b/>", "zlib"},
                                                       {"Other\\c.xml", "<c/>", ""}});
    RUZArchive archive;
    Result result;
    ASSERT_EQ(Show(archive.Open(result, path, 1000)), "0 ");
    using Events = std::vector<std::string>;
    {
        RecordingParser parser;
        EXPECT_EQ(Show(parser.LoadUnpackedXML(archive.GetHandle(), "a.xml", false)), "0 ");
        EXPECT_EQ(parser.events, (Events{"begin", "start de", "end de", "end"}));
    }
    {
        RecordingParser parser;
        EXPECT_EQ(Show(parser.LoadUnpackedXML(archive.GetHandle(), "b.xml", false)), "0 ");
        EXPECT_EQ(parser.events, (Events{"begin", "start b", "end b", "end"}));
    }
    {
        RecordingParser parser;
        // As the absence is allowed, the load reports success without calling a hook, not even
        // OnBegin. A caller that needs to know whether the file was there cannot tell from the
        // result.
        EXPECT_EQ(Show(parser.LoadUnpackedXML(archive.GetHandle(), "absent.xml", true)), "0 ");
        EXPECT_TRUE(parser.events.empty());
        // The message names the general folder, not the Deutsch one.
        EXPECT_EQ(parser.LoadUnpackedXML(archive.GetHandle(), "absent.xml", false).message,
                  "<Error2OpeningInstallCD\\Unpack\\absent.xmlInArchive" + archive.GetName() +
                      "> <ContactTechSupport> (RUZFile::OpenFromArchive)");
        EXPECT_FALSE(parser.SourceUnreadable()); // missing, not damaged
    }
    {
        RecordingParser parser;
        // This loader takes the full path inside the archive and adds no folder. The forward slash
        // matches an entry stored with a backslash.
        EXPECT_EQ(Show(parser.LoadXMLFromArchive(archive.GetHandle(), "Other/c.xml")), "0 ");
        EXPECT_EQ(parser.events, (Events{"begin", "start c", "end c", "end"}));
        RecordingParser missing;
        // No archive is given and the path does not exist, so the load ends in an ERROR before
        // OnBegin.
        EXPECT_EQ(missing.LoadXMLFromArchive(nullptr, "Other/none.xml").level, ResultLevel::ERROR);
        EXPECT_TRUE(missing.events.empty());
    }
    {
        TarnvaleTest::WriteHostFile(Host("disk.xml"), "<disk>\n</disk>");
        RecordingParser parser;
        EXPECT_EQ(Show(parser.LoadXMLFromFile("C:/disk.xml")), "0 ");
        EXPECT_EQ(parser.events, (Events{"begin", "start disk", "text \n", "end disk", "end"}));
        RecordingParser missing;
        // A file that cannot be opened is reported by InstallerFile, and its path is shown with
        // backslashes.
        EXPECT_EQ(Show(missing.LoadXMLFromFile("C:/none.xml")),
                  "3 <CouldntOpenFileC:\\none.xml> <ContactTechSupport> (InstallerFile::Open)");
        // This file opens but its root is never closed, so the error comes from expat through
        // InternalLoad instead of from opening the file.
        TarnvaleTest::WriteHostFile(Host("broken.xml"), "<disk>");
        RecordingParser broken;
        EXPECT_EQ(Show(broken.LoadXMLFromFile("C:/broken.xml")),
                  "3 Expat: no element found at line 1 of \"C:\\broken.xml\". <ContactTechSupport> "
                  "(XMLParser::InternalLoad)");
    }
}
