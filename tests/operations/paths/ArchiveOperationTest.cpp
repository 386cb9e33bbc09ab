// Tests of the archive element: priorities per phase, channels, origins, optional and failed opens,
// views and the two signature checks, with archives written and signed by the ruz tool.
#include "operations/RepackFixture.h"

#include "support/HostTools.h"
#include "support/TestSigningKeys.h"

#include <gtest/gtest.h>

#include <fstream>

using OperationsTest::ArchivesSeen;
using OperationsTest::Phase;
using Lines = std::vector<std::string>;

namespace {

class ArchiveOperationTest : public OperationsTest::RepackFixture {
protected:
    void SetUp() override
    {
        RepackFixture::SetUp();
        MakeArchive("Setup/a.ruz", {{"sub/x.txt", "x in a"}, {"y.txt", "y in a"}});
        MakeArchive("Setup/b.ruz", {{"x.txt", "x in b"}});
    }
    // A repack of x.txt from channel 0 into C:\Game\out.txt, through the whole install.
    static std::string CopyX(const std::string& archive)
    {
        return "<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\" conflict=\"replace\">" + archive +
               "<repack input0=\"x.txt\" to=\"out.txt\" size=\"6\"/></archive></repack_into></target>"
               "</multipass_install>";
    }
    // The test keys' public halves as written by the test signer: "name = hex" lines.
    std::map<std::string, std::string> TestKeys()
    {
        const std::string file = Host("keys.txt");
        const std::string command = "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py' keys '" + file + "'";
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        EXPECT_EQ(status, 0);
        std::map<std::string, std::string> keys;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const size_t equals = line.find(" = ");
            if (line.rfind("#", 0) != 0 && equals != std::string::npos)
                keys[line.substr(0, equals)] = line.substr(equals + 3);
        }
        return keys;
    }
    // Signs an archive strongly with the test keys and the text.
    void SignStrong(const std::string& hostArchive, const std::string& text)
    {
        const std::string keys = Host("private-keys.txt");
        const std::string command =
            "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py' keys '" + keys + "' --private";
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        ASSERT_EQ(status, 0);
        Ruz({"sign", "-k", keys, "--strong", "-t", text, hostArchive});
    }
};

} // namespace

TEST_F(ArchiveOperationTest, EveryOpenAndViewTakesTheNextPriority)
{
    ASSERT_TRUE(Run("<multipass_install>"
                    "<archive origin=\"installer\" path=\"a.ruz\" view=\"sub\"><archive origin=\"bundle\" path=\"b.ruz\" input=\"1\">"
                    "<progress/></archive></archive>"
                    "<archive origin=\"root\" path=\"C:\\Setup\\b.ruz\"><progress/></archive>"
                    "</multipass_install>"));
    // 6001 was the view's archive, closed once the view held it; the second archive of the same
    // phase after both ends continues the count.
    EXPECT_EQ(ArchivesSeen(), (Lines{"ch0=6002 ch1=6003", "ch0=6004 ch1="}));
    EXPECT_EQ(InstallerState::Get().sequence, 6000u);
}

TEST_F(ArchiveOperationTest, ValidateAndParsingRefuseWhatCannotBeOpened)
{
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"<archive channel=\"2\" path=\"a.ruz\"/>", "Invalid channel 2. Call us. (OpenArchive::Validate)"},
        {"<archive input=\"-1\" path=\"a.ruz\"/>", "Invalid channel -1. Call us. (OpenArchive::Validate)"},
        {"<archive origin=\"installer\"/>", "Path left unspecified. Call us. (OpenArchive::Validate)"},
    };
    for (const auto& each : cases) {
        collected_.clear();
        EXPECT_FALSE(Run(each.script, Phase::Validate)) << each.script;
        EXPECT_EQ(Collected(), Lines{std::string("ERROR: ") + each.message});
    }
    const Result parsed = Parse("<archive origin=\"Disc\" path=\"a.ruz\"/>");
    EXPECT_EQ(parsed.message, "Unrecognized origin \"Disc\". Call us. (OpenArchive::SetOrigin)");
}

TEST_F(ArchiveOperationTest, FailedOpensPushANullEntryForTheirEndTag)
{
    TarnvaleTest::WriteHostFile(Host("Setup/junk.ruz"), std::string(600, 'j'));
    std::filesystem::create_directories(Host("Setup/folder"));
    ASSERT_TRUE(Run("<multipass_install><archive origin=\"installer\" path=\"a.ruz\">"
                    "<archive origin=\"installer\" path=\"gone.ruz\" optional=\"1\"><progress/></archive>"
                    "<nonfatal><archive origin=\"installer\" path=\"gone.ruz\"><progress/></archive>"
                    "<archive origin=\"installer\" path=\"junk.ruz\"></archive>"
                    "<archive origin=\"installer\" path=\"folder\" view=\"nothing\"></archive></nonfatal>"
                    "<progress/></archive></multipass_install>"));
    EXPECT_EQ(ArchivesSeen(), (Lines{"ch0=6001,null ch1=", "ch0=6001,null ch1=", "ch0=6001 ch1="}));
    const std::string log = InstallLog::Get().GetEntry();
    EXPECT_NE(log.find("Missing C:\\Setup\\gone.ruz. Call us. (OpenArchive::Execute)"), std::string::npos) << log;
    EXPECT_NE(log.find(" opening C:\\Setup\\junk.ruz. Call us. (OpenArchive::Execute)"), std::string::npos);
    EXPECT_NE(log.find(" opening C:\\Setup\\folder. Call us. (OpenArchive::Execute/KFileOpenArchiveView)"), std::string::npos);
    EXPECT_EQ(log.find("unbalanced"), std::string::npos) << log;
}

TEST_F(ArchiveOperationTest, OpenFailuresNameTheFileAndTheErrorLocalized)
{
    TarnvaleTest::WriteHostFile(Host("Setup/junk.ruz"), std::string(600, 'j'));
    EXPECT_FALSE(Run("<archive origin=\"installer\" path=\"Data/gone.ruz\"></archive>"));
    EXPECT_EQ(Collected(), Lines{"ERROR: Missing C:\\Setup\\Data\\gone.ruz. Call us. (OpenArchive::Execute)"});
    collected_.clear();
    EXPECT_FALSE(Run("<archive origin=\"installer\" path=\"junk.ruz\"></archive>"));
    ASSERT_EQ(collected_.size(), 1u);
    EXPECT_EQ(collected_[0].message.rfind("Error ", 0), 0u) << collected_[0].message;
    EXPECT_NE(collected_[0].message.find(" opening C:\\Setup\\junk.ruz. Call us. (OpenArchive::Execute)"), std::string::npos);
    // An archive that another program holds without sharing it is in use, optional or not: passed over,
    // its files would come from older archives.
    Tarnvale::File* holder = nullptr;
    ASSERT_TRUE(Tarnvale::File::Open("C:\\Setup\\a.ruz", Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting, &holder));
    for (const char* optional : {"0", "1"}) {
        collected_.clear();
        EXPECT_FALSE(Run(std::string("<archive origin=\"installer\" path=\"a.ruz\" optional=\"") + optional +
                         "\"></archive>"));
        EXPECT_EQ(Collected(), Lines{"ERROR: The file C:\\Setup\\a.ruz is in use by another program. Close that program "
                                     "and try again. (OpenArchive::Execute)"});
    }
    Tarnvale::File::Close(holder);
}

namespace {

// What a refusal says of the archive C:\Setup\<name>.ruz: it carries no signature, only the weak one,
// or a strong one that does not verify.
std::string NotSigned(const char* name)
{
    return std::string("The archive C:\\Setup\\") + name +
           ".ruz is not signed: this updater installs only archives signed with its keys.";
}
std::string NoStrongSignature(const char* name)
{
    return std::string("The archive C:\\Setup\\") + name +
           ".ruz has no strong signature, only the weak one: this updater installs only archives that carry a strong "
           "signature made with its keys.";
}
std::string NotVerified(const char* name)
{
    return std::string("The signature of the archive C:\\Setup\\") + name +
           ".ruz does not verify against this updater's keys: it was signed with other keys or another text, or the "
           "file was changed after signing.";
}

} // namespace

TEST_F(ArchiveOperationTest, ASignedArchivePassesAndAnUnsignedOneIsNeverRead)
{
    const std::map<std::string, std::string> keys = TestKeys();
    const std::string signature = keys.at("strong-modulus") + "/" + keys.at("strong-exponent") + "/Kelvarn";
    SignStrong(Host("Setup/a.ruz"), "Kelvarn");
    const std::string signedA = "<archive origin=\"installer\" path=\"a.ruz\" view=\"sub\" signature=\"" + signature + "\">";
    ASSERT_TRUE(Install(CopyX(signedA)));
    EXPECT_TRUE(collected_.empty()) << Collected()[0];
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/out.txt")), "x in a");

    // b.ruz is not signed: with the same key it is refused and closed, also inside nonfatal, and the
    // repack finds nothing to read; the game file keeps its bytes.
    const std::string unsignedB = "<archive origin=\"installer\" path=\"b.ruz\" signature=\"" + signature + "\">";
    collected_.clear();
    EXPECT_FALSE(Install(CopyX(unsignedB)));
    ASSERT_FALSE(collected_.empty());
    EXPECT_EQ(Collected()[0], "ERROR: " + NotSigned("b"));
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/out.txt")), "x in a");

    collected_.clear();
    ConflictManager::Get().Reset();
    const std::string nonfatal = "<multipass_install><pass/><target location=\"user\"><repack_into type=\"file\" conflict=\"replace\"><nonfatal>" +
                                 unsignedB + "<repack input0=\"x.txt\" to=\"out.txt\" size=\"6\"/></archive>"
                                 "</nonfatal></repack_into></target></multipass_install>";
    EXPECT_TRUE(Install(nonfatal));
    ASSERT_FALSE(collected_.empty());
    EXPECT_EQ(Collected()[0], "WARNING: The optional file C:\\Game\\out.txt was left as it was: Missing x.txt. Call us. "
                              "(Converter::ResolveInput)");
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/out.txt")), "x in a");
    EXPECT_NE(InstallLog::Get().GetEntry().find("Missing x.txt. Call us. (Converter::ResolveInput)"),
              std::string::npos);

    // With weaksignaturecheck the failure is a warning and the archive is used.
    collected_.clear();
    ConflictManager::Get().Reset();
    SetOption("weaksignaturecheck", "1");
    EXPECT_TRUE(Install(CopyX(unsignedB)));
    EXPECT_EQ(Collected(), Lines{"WARNING: " + NotSigned("b")});
    EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/out.txt")), "x in b");
}

TEST_F(ArchiveOperationTest, AFailingStrongCheckRefusesTheArchive)
{
    const std::map<std::string, std::string> keys = TestKeys();
    SignStrong(Host("Setup/b.ruz"), "Kelvarn");
    // The right key with another text, and no key at all (the build's own key, which trusts no test key).
    for (const std::string& signature :
         {keys.at("strong-modulus") + "/" + keys.at("strong-exponent") + "/Other", std::string("{PublicKey}")}) {
        collected_.clear();
        ConflictManager::Get().Reset();
        EXPECT_FALSE(Install(CopyX("<archive origin=\"installer\" path=\"b.ruz\" signature=\"" + signature + "\">")));
        ASSERT_FALSE(collected_.empty()) << signature;
        EXPECT_EQ(Collected()[0], "ERROR: " + NotVerified("b"));
    }
}

// Which signatures accept an archive. An element that gives a key trusts only the strong signature:
// the weak one alone, or beside a missing, damaged or other-text strong block, is refused. Without a
// key the weak signature decides, and the strong one with the built-in key stands in for it.
TEST_F(ArchiveOperationTest, SignatureVariants)
{
    const TarnvaleTest::TestSigningKeys signer(Host("signer-keys.txt"));
    const std::map<std::string, std::string> keys = TestKeys();
    const std::string keyed = keys.at("strong-modulus") + "/" + keys.at("strong-exponent") + "/Kelvarn";
    const std::string spoil = "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py' strong-archive ";
    struct Case {
        const char* name;
        const char* weak;   // options of the ruz tool's weak signing, null: none
        const char* strong; // options of sign_archive.py strong-archive, null: none
        bool key;
        bool weakCheckOption;
        ResultLevel level;
        std::string (*message)(const char* name) = nullptr; // what a refusal says
    };
    constexpr ResultLevel OK = ResultLevel::SUCCESS;
    constexpr ResultLevel ERR = ResultLevel::ERROR;
    const std::vector<Case> cases = {
        {"both", "", "--text Kelvarn", true, false, OK},
        {"strong only", nullptr, "--text Kelvarn", true, false, OK},
        {"weak only", "", nullptr, true, false, ERR, NoStrongSignature},
        {"weak, strong cut", "", "--text Kelvarn --cut", true, false, ERR, NoStrongSignature},
        {"weak, strong damaged", "", "--text Kelvarn --damage", true, false, ERR, NotVerified},
        {"weak, strong of another text", "", "--text Other", true, false, ERR, NotVerified},
        {"weak only, weaksignaturecheck", "", nullptr, true, true, ResultLevel::WARNING, NoStrongSignature},
        {"weak only, no key", "", nullptr, false, false, OK},
        {"weak, strong damaged, no key", "", "--damage", false, false, OK},
        {"strong only, no key", nullptr, "", false, false, OK},
        {"nothing, no key", nullptr, nullptr, false, false, ERR, NotSigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Host("Setup/s.ruz"));
        MakeArchive("Setup/s.ruz", {{"x.txt", "x in s"}});
        if (c.weak != nullptr)
            signer.Sign(Host("Setup/s.ruz"), "--weak");
        if (c.strong != nullptr) {
            int status = -1;
            TarnvaleTest::RunHostCommand(spoil + "'" + Host("Setup/s.ruz") + "' " + c.strong, &status);
            ASSERT_EQ(status, 0);
        }
        collected_.clear();
        ClearOptions();
        SetOption("weaksignaturecheck", c.weakCheckOption ? "1" : "");
        ConflictManager::Get().Reset();
        InstallLog::Get().Reset();
        TarnvaleTest::WriteHostFile(Host("Game/out.txt"), "before");
        const std::string element =
            "<archive origin=\"installer\" path=\"s.ruz\" signature=\"" + (c.key ? keyed : "none") + "\">";
        EXPECT_EQ(Install(CopyX(element)), c.level != ERR);
        if (c.level == OK) {
            EXPECT_TRUE(collected_.empty()) << Collected()[0];
        } else {
            EXPECT_EQ(collected_.empty() ? std::string() : Collected()[0],
                      std::string(c.level == ERR ? "ERROR: " : "WARNING: ") + c.message("s"));
        }
        EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("Game/out.txt")), c.level == ERR ? "before" : "x in s");
        // With a key the weak check's answer is only logged, and the strong check's that decides.
        EXPECT_EQ(InstallLog::Get().GetEntry().find("Weak signature of C:\\Setup\\s.ruz: ") != std::string::npos,
                  c.key);
        const std::string strong = std::string("Strong signature of C:\\Setup\\s.ruz: ") +
                                   (c.level == OK ? "verified." : "not verified.");
        EXPECT_EQ(InstallLog::Get().GetEntry().find(strong) != std::string::npos, c.key) << InstallLog::Get().GetEntry();
    }
}
