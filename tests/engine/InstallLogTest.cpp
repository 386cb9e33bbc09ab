// Tests of the HTML install log over a temporary drive C:: built-in and installed templates, reuse and
// replacement of the previous log, escaping, and a failed write that keeps the previous log.
#include "EngineFixture.h"

#include "engine/files/TemporaryDataFolder.h"

#include "system/file/FileStack_Fault.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Compares the HTML page that InstallLog writes byte for byte with pages put together from the
// strings here. Install runs the sequence the log needs: reset, load the templates and the
// previous page, log the lines, write. The target path comes from the product data symbol
// LogFileName and the install root, both of which are global and set per test. The tests share
// log_ between successive installs, so what one install wrote or loaded is the starting point of
// the next.
const std::string kBuiltInFooter = "</body>\r\n</html>\r\n";

// The title goes in as given, so a caller passes it already escaped, as in "Ember &amp; Co".
std::string BuiltInHeader(const std::string& title)
{
    return "<html>\r\n<head>\r\n  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n  <title>" +
           title + "</title>\r\n  <style type=\"text/css\">\r\n     pre { font-family: serif }\r\n  </style>\r\n</head>\r\n<body>\r\n";
}

// Each line in `lines` must bring its own "\r\n", including the last one before the closing tag,
// and must already be escaped.
std::string BuiltInEntry(const std::string& title, const std::string& lines)
{
    return "<h2>" + title + "</h2>\r\n<pre>\r\n" + lines + "</pre>\r\n";
}

// The log asks Title for the heading of an entry, so changing this string between two installs
// gives their entries different headings.
std::string g_title = "Emberholt";
std::string Title() { return g_title; }

class InstallLogTest : public TarnvaleTest::EngineFixture {
protected:
    // The base set-up maps drive C: and resets InstallerState, so the install root and its folder
    // can only be set after it.
    void SetUp() override
    {
        EngineFixture::SetUp();
        InstallerState::Get().roots[InstallerState::kRootInstall] = "C:\\Game\\";
        std::filesystem::create_directories(Host("Game"));
        log_.SetTitleSource(Title);
    }
    // Faults go first so that they cannot hit the clean-up, and the temporary data folder goes
    // while drive C: and the shell services still exist.
    void TearDown() override
    {
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::Remove();
        DeleteTemporaryDataFolder();
        EngineFixture::TearDown();
    }
    // One install: the templates and the previous log are loaded, the lines logged, the file written.
    Result Install(const std::vector<std::string>& lines)
    {
        Result result;
        // Reset drops the lines of the previous install but not templates that were already
        // loaded.
        log_.Reset();
        log_.LoadTemplates(result, log_.GetLogPath());
        for (const std::string& line : lines)
            log_.Log(line);
        return log_.Write(result, log_.GetLogPath());
    }
    void WriteTemplate(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(Host("InstallLogTemplate"));
        TarnvaleTest::WriteHostFile(Host("InstallLogTemplate/" + name), text);
    }
    // Serves only tests whose LogFileName is "Ember"; a name with folders needs its own path.
    std::string LogFile() const { return TarnvaleTest::ReadHostFile(Host("Game/Ember.html")); }

    InstallLog log_;
};

} // namespace

TEST_F(InstallLogTest, WithoutLogFileNameThereIsNoPath)
{
    EXPECT_EQ(log_.GetLogPath(), "");
    // Having no log name is allowed: the path is empty, yet the check reports no error.
    EXPECT_FALSE(InstallLog::CheckLogFileName().IsError());
    InstallerProductData::Get().SetSymbol("LogFileName", "Ember");
    EXPECT_EQ(log_.GetLogPath(), "C:\\Game\\Ember.html");
    EXPECT_FALSE(InstallLog::CheckLogFileName().IsError());
}

// A log that would lie outside the install folder has no path and is refused, naming it.
TEST_F(InstallLogTest, ALogFileNameLeadingOutsideTheInstallFolderIsRefused)
{
    // These cover climbing out directly, climbing out after entering a folder, a drive path, a
    // path from the drive's root and a network share. "Logs/../../victim" goes down one folder and
    // up two, from C:\Game\Logs to C:\victim.
    for (const char* name : {"..\\outside\\victim", "Logs/../../victim", "C:\\victim", "\\victim", "\\\\host\\share\\victim"}) {
        SCOPED_TRACE(name);
        InstallerProductData::Get().SetSymbol("LogFileName", name);
        EXPECT_EQ(log_.GetLogPath(), "");
        // The message quotes the value as it was given, unresolved, with ".html" added.
        EXPECT_EQ(InstallLog::CheckLogFileName().message,
                  std::string("The product data names the install log \"") + name +
                      ".html\", which lies outside the game folder: the install log is written only inside the game "
                      "folder.");
    }
}

// The title of the built-in page is the log's name as text, never as markup.
TEST_F(InstallLogTest, TheBuiltInTitleIsEscaped)
{
    // '&' is markup and may stand in a file name on every system ('<' and '>' may not on Windows).
    InstallerProductData::Get().SetSymbol("LogFileName", "Ember & Co");
    EXPECT_FALSE(Install({"x"}).IsError());
    // The file name keeps the plain '&'; only the title inside the page is escaped. The comparison
    // stops at the end of the header, as the entry does not matter here.
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/Ember & Co.html")).substr(0, BuiltInHeader("Ember &amp; Co").size()),
              BuiltInHeader("Ember &amp; Co"));
}

TEST_F(InstallLogTest, BuiltInPagesNewestEntryFirst)
{
    // The title is the file-name part of a value with folders.
    InstallerProductData::Get().SetSymbol("LogFileName", "Logs\\sub/Ember");
    std::filesystem::create_directories(Host("Game/Logs/sub"));
    ASSERT_FALSE(Install({"first <run> & \"quoted\""}).IsError());
    const std::string path = Host("Game/Logs/sub/Ember.html");
    const std::string first = BuiltInEntry("Emberholt", "first &lt;run&gt; &amp; &quot;quoted&quot;\r\n");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(path), BuiltInHeader("Ember") + first + kBuiltInFooter);

    // The second entry takes the new heading while the first keeps its old one, because the
    // existing entries are carried over as text.
    g_title = "Emberholt 2";
    ASSERT_FALSE(Install({"second"}).IsError());
    // The string outlives this test, so later tests depend on the old value being back.
    g_title = "Emberholt";
    EXPECT_EQ(TarnvaleTest::ReadHostFile(path),
              BuiltInHeader("Ember") + BuiltInEntry("Emberholt 2", "second\r\n") + first + kBuiltInFooter);
    // No working file is left beside the log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("Game/Logs/sub")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(InstallLogTest, AnExistingLogIsReusedOnlyWhenItFitsAndMatches)
{
    InstallerProductData::Get().SetSymbol("LogFileName", "Ember");
    const std::string header = BuiltInHeader("Ember");
    const std::string entry = BuiltInEntry("Emberholt", "new\r\n");
    // Fills the middle so that the whole text is exactly `size` bytes. `size` must be at least the
    // length of head and footer together, or the unsigned subtraction wraps around.
    auto padded = [&](size_t size, const std::string& head) {
        std::string text = head + std::string(size - head.size() - kBuiltInFooter.size(), 'x') + kBuiltInFooter;
        return text;
    };
    struct Case {
        const char* what;
        std::string existing;
        bool reused;
    };
    // The limit of 0x40000 is 262144 bytes and is itself excluded: 262143 bytes are reused, 262144
    // are not. It applies to the page found on disk, so a reused page may end up larger once the
    // new entry is added.
    const Case cases[] = {
        {"just below the limit", padded(0x3FFFF, header), true},
        {"at the limit", padded(0x40000, header), false},
        {"another header", padded(1000, "<html><head>other</head><body>"), false},
        {"another footer", header + std::string(100, 'x') + "</html>", false},
        {"no longer than the parts", header + kBuiltInFooter, false},
    };
    for (const Case& c : cases) {
        TarnvaleTest::WriteHostFile(Host("Game/Ember.html"), c.existing);
        ASSERT_FALSE(Install({"new"}).IsError()) << c.what;
        // A reused page keeps everything after its header, and the new entry goes in between;
        // otherwise the page holds the new entry alone.
        const std::string expected =
            c.reused ? header + entry + c.existing.substr(header.size()) : header + entry + kBuiltInFooter;
        // Comparing inside EXPECT_TRUE makes a failure print the case name and not a page of a
        // quarter megabyte.
        EXPECT_TRUE(LogFile() == expected) << c.what;
    }
}

TEST_F(InstallLogTest, InstalledTemplatesAreUsedOnlyWhenAllFiveCanBeRead)
{
    InstallerProductData::Get().SetSymbol("LogFileName", "Ember");
    WriteTemplate("BaseHeader.html", "[H]");
    WriteTemplate("EntryStartToTitle.html", "[S]");
    WriteTemplate("EntryTitleToContent.html", "[T]");
    WriteTemplate("EntryContentToEnd.html", "[E]");
    {
        // One part missing: all five are the built-in texts.
        InstallLog log;
        log.SetTitleSource(Title);
        Result result;
        log.LoadTemplates(result, log.GetLogPath());
        log.Log("a");
        ASSERT_FALSE(log.Write(result, log.GetLogPath()).IsError());
        EXPECT_EQ(LogFile(), BuiltInHeader("Ember") + BuiltInEntry("Emberholt", "a\r\n") + kBuiltInFooter);
    }
    // The footer completes the set of five, so the next load takes the installed texts.
    WriteTemplate("BaseFooter.html", "[F]");
    ASSERT_FALSE(Install({"b"}).IsError());
    // The built-in page is foreign to the installed templates: a new log.
    EXPECT_EQ(LogFile(), "[H][S]Emberholt[T]b\r\n[E][F]");
    // The templates stay loaded for the process, also when the files go away.
    std::filesystem::remove_all(Host("InstallLogTemplate"));
    ASSERT_FALSE(Install({"c"}).IsError());
    // The page on disk begins with "[H]" and ends with "[F]", so it matches the loaded templates
    // and the new entry goes in after "[H]".
    EXPECT_EQ(LogFile(), "[H][S]Emberholt[T]c\r\n[E][S]Emberholt[T]b\r\n[E][F]");
}

TEST_F(InstallLogTest, AFailedWriteKeepsThePreviousLog)
{
    InstallerProductData::Get().SetSymbol("LogFileName", "Ember");
    ASSERT_FALSE(Install({"kept"}).IsError());
    const std::string before = LogFile();
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // The write fails in the first round and the move into place in the second; both must leave
    // the old page intact and no other file in the folder.
    for (int32_t op : {Tarnvale::kFileOpWriteAt, Tarnvale::kFileOpMove}) {
        // Drops the fault of the previous round, so that the second round meets the failing move
        // alone.
        Tarnvale::FileFault::Clear();
        Tarnvale::FileFault::FailOperation(op, "Ember.html", 0, 0, 5);
        EXPECT_TRUE(Install({"lost"}).IsError()) << op;
        EXPECT_EQ(LogFile(), before) << op;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("Game")), std::filesystem::directory_iterator()), 1)
            << op;
    }
}

TEST_F(InstallLogTest, LogStatusPrefixesWarningsAndErrors)
{
    InstallerLocalization::Get().SetSymbol("Warning", "Warnung");
    InstallerLocalization::Get().SetSymbol("Error", "Fehler");
    log_.LogStatus(Result::Ok());
    // A status without text adds no line, even when it is a warning.
    log_.LogStatus(Result::Warning(""));
    EXPECT_TRUE(log_.IsEmpty());
    // The "%s" must come out unchanged, which shows that the text is not used as a format string.
    log_.LogStatus(Result::Warning("x%s"));
    log_.LogStatus(Result::Error("y"));
    log_.LogStatus(Result::Cancel("z"));
    log_.LogStatus(Result::Message("m"));
    // Only warnings and errors get a prefix, taken from the localized symbols; cancel and message
    // texts stand alone.
    EXPECT_EQ(log_.GetEntry(), "Warnung: x%s\r\nFehler: y\r\nz\r\nm\r\n");
    log_.Reset();
    EXPECT_TRUE(log_.IsEmpty());
}

TEST_F(InstallLogTest, AnExistingLogThatCannotBeReadStartsANewOne)
{
    InstallerProductData::Get().SetSymbol("LogFileName", "Ember");
    ASSERT_FALSE(Install({"old"}).IsError());
    ASSERT_NE(Tarnvale::FileFault::Install(), nullptr);
    // Both ways of reading are made to fail, so the load fails whichever one it uses.
    for (int32_t op : {Tarnvale::kFileOpRead, Tarnvale::kFileOpReadAt})
        Tarnvale::FileFault::FailOperation(op, "Ember.html", 0, 0, 5);
    Result result;
    log_.Reset();
    EXPECT_TRUE(log_.LoadTemplates(result, log_.GetLogPath()).IsError());
    // The file can be read again from here on, yet the old entry stays out of the new page: Write
    // relies on what LoadTemplates obtained and does not pick up the old page itself.
    Tarnvale::FileFault::Clear();
    log_.Log("new");
    // The result passed in already went through the failed load; Write still reports success, so
    // that earlier error does not carry over.
    ASSERT_FALSE(log_.Write(result, log_.GetLogPath()).IsError());
    EXPECT_EQ(LogFile(), BuiltInHeader("Ember") + BuiltInEntry("Emberholt", "new\r\n") + kBuiltInFooter);
}
