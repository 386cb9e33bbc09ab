// The archive-level signature checks on archives written by the fixture tool and signed by
// tests/tools/sign_archive.py with test keys of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "packages/ruzak/Archive.h"
#include "packages/ruzak/KFile.h"
#include "packages/ruzak/signature/Signature.h"
#include "ruzak/reader/ReaderFixture.h"
#include "system/error/ErrorState.h"

namespace Tarnvale::ReaderTest {
namespace {

using namespace Ruzak;

// Checks the two signatures an archive can carry, a weak one in its "(signature)" file and a
// strong one in a block at the end of the host file. A test builds "a.ruz", signs it on the host,
// and only then opens it and runs the checks, since signing rewrites the host file. The fixture's
// generated keys take the place of the built-in ones for the length of a test. Run clears the
// error state before a check and gathers result, level and error record into an Outcome for
// ExpectOutcome to compare. The text here is the one bound into strong signatures.
constexpr const char kBound[] = "Kelvarn";

class ArchiveSignatureTest : public ReaderFixture {
protected:
    void SetUp() override
    {
        ReaderFixture::SetUp();
        // A failed assertion in SetUp makes gtest skip the test body, so no test runs without its
        // keys; TearDown still runs.
        ASSERT_TRUE(Sign("keys " + Quote(Host("keys.txt"))));
        const std::string text = TarnvaleTest::ReadHostFile(Host("keys.txt"));
        ASSERT_TRUE(ParseSignatureKeys(text.data(), text.size(), keys_));
        OverrideSignatureKeys(&keys_);
    }
    void TearDown() override
    {
        // The override points at the member keys_, so it is withdrawn here, while the fixture
        // object still exists.
        OverrideSignatureKeys(nullptr);
        ReaderFixture::TearDown();
    }

    // The arguments are pasted into one command line, so callers must quote paths themselves.
    // Success means exit status 0, and tests assert on it because an unsigned archive would
    // otherwise look like a failed check.
    static bool Sign(const std::string& arguments)
    {
        int status = 0;
        TestTools::RunCommand("python3 " TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py " + arguments, &status);
        return status == 0;
    }

    // "a.ruz" with a few files and, unless `signatureOptions` is null, a 72-byte "(signature)" file
    // stored with those options; `extra` goes to the fixture tool as it stands.
    std::string Build(const char* signatureOptions = "plain", const std::string& extra = "")
    {
        // The first file lies in the folder "data" so that the view test has a folder to open.
        std::string arguments = extra + " " + File("data\\a.txt", MakeData(20000, 1)) + " " +
                                File("b.bin", MakeData(3000, 2), "plain");
        // Until SignWeak runs, these 72 bytes are no valid signature. An archive built but not
        // signed therefore answers AuthenticationWeakMismatch, while one built with null options
        // answers AuthenticationUnsigned.
        if (signatureOptions != nullptr)
            arguments += " " + File("(signature)", std::string(72, '\0'), std::string(signatureOptions) + ",unlisted");
        // The name is the same on each call, so a second Build replaces the first archive and a
        // path obtained earlier stays usable.
        return Create("a.ruz", arguments);
    }

    // Kind 0 is the one the weak check accepts; kind 1 is there to provoke
    // AuthenticationWeakUnknownKind.
    bool SignWeak(int kind = 0) { return Sign("weak-archive " + Quote(Host("a.ruz")) + " --kind " + std::to_string(kind)); }
    // The text goes between single quotes, so it must not contain one. An empty text gives a
    // signature that verifies when the check is given no text.
    bool SignStrong(const std::string& text = "") { return Sign("strong-archive " + Quote(Host("a.ruz")) + " --text '" + text + "'"); }

    // Flips one byte of the host file.
    void Flip(size_t offset)
    {
        std::string bytes = TarnvaleTest::ReadHostFile(Host("a.ruz"));
        // This assertion leaves only Flip, not the calling test; the host file is then unchanged.
        ASSERT_LT(offset, bytes.size());
        // Exclusive-or with a non-zero mask changes the byte whatever its value was.
        bytes[offset] ^= 0x20;
        TarnvaleTest::WriteHostFile(Host("a.ruz"), bytes);
    }

    size_t HostSize() { return TarnvaleTest::ReadHostFile(Host("a.ruz")).size(); }

    SignatureKeys keys_;
};

std::string NewestRecord()
{
    // No record and a record without a message both come back as the empty string, which can never
    // equal the message Run looks for.
    const ErrorRecord* record = ErrorState::Get()->GetRecords();
    return record != nullptr && record->message != nullptr ? record->message : "";
}

// The outcome of one check: result, level, and whether it left the not-authenticated record.
struct Outcome {
    bool result;
    int32_t level;
    bool recorded;
};

template <class Check>
Outcome Run(Check check, const char* function)
{
    // Both places a failure is reported are cleared first, so whatever is found afterwards was
    // left by this check and not by opening the archive or by an earlier check.
    ErrorState::Get()->SetRecords(nullptr);
    KFileSetLastError(0);
    // Starting at -1 makes a check that never writes its level visible in the comparison.
    int32_t level = -1;
    const bool result = check(&level);
    // The message starts with the name of the API function, so each wrapper has to pass the name
    // of exactly the function it calls.
    const bool recorded = NewestRecord() == std::string(function) + " - KFILE_ERROR_NOT_AUTHENTICATED";
    // The record and the last error must agree: either both say not authenticated or neither does.
    // This is verified on each run, whatever outcome the caller expects.
    EXPECT_EQ(recorded, KFileGetLastError() == KFILE_ERROR_NOT_AUTHENTICATED) << function;
    return {result, level, recorded};
}

Outcome Weak(KFileArchive archive)
{
    return Run([&](int32_t* level) { return KFileAuthenticateArchiveCrypto(archive, level); },
               "KFileAuthenticateArchiveCrypto");
}

// The text comes first here because most callers vary only that; the API takes it last. Leaving
// out modulus and exponent selects the built-in key, which the fixture has replaced.
Outcome Strong(KFileArchive archive, const char* text = nullptr, const uint8_t* modulus = nullptr,
               uint32_t modulusLength = 0, const uint8_t* exponent = nullptr, uint32_t exponentLength = 0)
{
    return Run([&](int32_t* level) {
        return KFileAuthenticateArchiveEx(archive, level, modulus, modulusLength, exponent, exponentLength, text);
    }, "KFileAuthenticateArchiveEx");
}

// A failure is reported at a line in this helper, so the description passed in is what identifies
// the case.
void ExpectOutcome(const Outcome& outcome, bool result, int32_t level, bool recorded, const std::string& what)
{
    EXPECT_EQ(outcome.result, result) << what;
    EXPECT_EQ(outcome.level, level) << what;
    EXPECT_EQ(outcome.recorded, recorded) << what;
}

TEST_F(ArchiveSignatureTest, WeakLevels)
{
    struct Case {
        const char* name;
        const char* signatureOptions;
        std::string extra;
        int kind; // -1: not signed (the signer signs only a plain file)
        int32_t level;
    };
    // The last three rows store the signature file compressed, in sectors or enciphered. They stay
    // unsigned and expect a mismatch, not AuthenticationUnsigned, because the file does exist.
    const Case cases[] = {
        {"signed", "plain", "", 0, AuthenticationSigned},
        {"signed behind host data", "plain", "--host-prefix-size 1536", 0, AuthenticationSigned},
        {"signed behind user data", "plain", "--user-data-size 100", 0, AuthenticationSigned},
        {"kind 1", "plain", "", 1, AuthenticationWeakUnknownKind},
        {"signature stored compressed", "single", "", -1, AuthenticationWeakMismatch},
        {"signature in sectors", "zlib", "", -1, AuthenticationWeakMismatch},
        {"signature enciphered", "plain,encrypt", "", -1, AuthenticationWeakMismatch},
    };
    for (const Case& c : cases) {
        const std::string path = Build(c.signatureOptions, c.extra);
        // A negative kind short-circuits the assertion, so the signer is not run for that row.
        ASSERT_TRUE(c.kind < 0 || SignWeak(c.kind)) << c.name;
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive)) << c.name;
        // One flag gives both the result and the record: in this table each level other than
        // AuthenticationSigned must also leave the not-authenticated record.
        const bool signedOk = c.level == AuthenticationSigned;
        ExpectOutcome(Weak(archive), signedOk, c.level, !signedOk, c.name);
    }
}

TEST_F(ArchiveSignatureTest, WeakSignatureFailsOnEveryChangeAfterSigning)
{
    const std::string path = Build();
    ASSERT_TRUE(SignWeak());
    const std::string good = TarnvaleTest::ReadHostFile(Host("a.ruz"));
    // Offsets into the file: data of the first file, the second file's plain bytes, the header, the
    // tables at the end.
    for (size_t offset : {size_t(50), size_t(4), good.size() / 2, good.size() - 1}) {
        // Restoring the signed bytes first keeps each round to a single changed byte; otherwise
        // the changes would add up and hide an offset the check does not cover.
        TarnvaleTest::WriteHostFile(Host("a.ruz"), good);
        Flip(offset);
        ScopedArchive archive;
        if (!KFileOpenArchive(path.c_str(), 0, 0, &archive))
            continue; // a damaged header or table is no archive at all
        ExpectOutcome(Weak(archive), false, AuthenticationWeakMismatch, true, "byte " + std::to_string(offset));
    }
}

TEST_F(ArchiveSignatureTest, UncheckableArchivesNeverAnswerNotChecked)
{
    // Without a "(signature)" file.
    const std::string path = Build(nullptr);
    {
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
        ExpectOutcome(Weak(archive), false, AuthenticationUnsigned, true, "unsigned");
    }
    // A folder opened as an archive has no unit to check.
    std::filesystem::create_directories(Host("folder"));
    {
        ScopedArchive folder;
        // This is the same folder as Host("folder") above, named by the path the library sees.
        ASSERT_TRUE(KFileOpenArchive("C:\\folder", 0, 0, &folder));
        // The level equals that of an unsigned archive, but no record is left: nothing was
        // examined, so nothing failed to authenticate. The strong check answers
        // AuthenticationNotChecked in the same situation.
        ExpectOutcome(Weak(folder), false, AuthenticationUnsigned, false, "directory archive");
        ExpectOutcome(Strong(folder), false, AuthenticationNotChecked, false, "directory archive");
    }
    // A handle that is not open.
    int marker = 0;
    // The address of a local variable is a non-null handle that no open call ever returned.
    const KFileArchive stranger = reinterpret_cast<KFileArchive>(&marker);
    // A null level pointer has to be accepted on the failure path too.
    EXPECT_FALSE(KFileAuthenticateArchiveCrypto(stranger, nullptr));
    int32_t level = -1;
    EXPECT_FALSE(KFileAuthenticateArchiveCrypto(stranger, &level));
    EXPECT_EQ(level, AuthenticationUnsigned);
    // The variable still holds AuthenticationUnsigned from the call before, so the next
    // expectation also proves that the strong check writes its own level for an unknown handle.
    EXPECT_FALSE(KFileAuthenticateArchiveEx(stranger, &level, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(level, AuthenticationNotChecked);
}

// The checks only look at whether a pending write is installed. Doing nothing and reporting
// success leaves the signed file as it is when the archive is closed.
bool WriteNothing(Archive*)
{
    return true;
}

TEST_F(ArchiveSignatureTest, PendingChangesAreNotChecked)
{
    const std::string path = Build();
    ASSERT_TRUE(SignWeak());
    // The weak signature goes in first. The strong one covers the archive's bytes, so filling in
    // the weak one afterwards would invalidate it, whereas the weak check still passes with a
    // strong block behind the archive.
    ASSERT_TRUE(SignStrong());
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    // Both signatures are shown to verify on this same handle first, so the pending write alone
    // explains the refusals below.
    ExpectOutcome(Weak(archive), true, AuthenticationSigned, false, "before the change");
    ExpectOutcome(Strong(archive), true, AuthenticationSigned, false, "before the change");

    // What the writer's first change installs; its rewrite runs when the archive is closed.
    GetArchivePtr(archive, false)->pendingWrite = WriteNothing;
    ExpectOutcome(Weak(archive), false, AuthenticationUnsigned, false, "pending changes");
    ExpectOutcome(Strong(archive), false, AuthenticationNotChecked, false, "pending changes");
}

TEST_F(ArchiveSignatureTest, StrongLevels)
{
    const std::string path = Build(nullptr, "--host-prefix-size 1024");
    ASSERT_TRUE(SignStrong());
    // These are the same numbers the fixture installed as the built-in key, so handing them over
    // explicitly must give the same verdict.
    const std::vector<uint8_t>& n = keys_.strongModulus;
    const std::vector<uint8_t>& e = keys_.strongExponent;
    {
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
        ExpectOutcome(Strong(archive), true, AuthenticationSigned, false, "built-in key, no text");
        // An empty text counts as no text at all.
        ExpectOutcome(Strong(archive, ""), true, AuthenticationSigned, false, "built-in key, empty text");
        ExpectOutcome(Strong(archive, nullptr, n.data(), uint32_t(n.size()), e.data(), uint32_t(e.size())), true,
                      AuthenticationSigned, false, "given key");
        ExpectOutcome(Strong(archive, kBound), false, AuthenticationUnsigned, true, "a text it was not signed with");
        // Half a key must fail. Falling back to the built-in key would verify this archive and
        // hide the caller's mistake; the next case covers the other half.
        ExpectOutcome(Strong(archive, nullptr, n.data(), uint32_t(n.size())), false, AuthenticationUnsigned, true,
                      "a modulus without exponent");
        ExpectOutcome(Strong(archive, nullptr, nullptr, 0, e.data(), uint32_t(e.size())), false,
                      AuthenticationUnsigned, true, "an exponent without modulus");
        ExpectOutcome(Weak(archive), false, AuthenticationUnsigned, true, "no weak signature");
    }

    // The archive above is closed by its scope before the host file is replaced. The path is the
    // same, so it is not fetched again.
    Build(nullptr);
    ASSERT_TRUE(SignStrong(kBound));
    {
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
        ExpectOutcome(Strong(archive, kBound), true, AuthenticationSigned, false, "bound text");
        ExpectOutcome(Strong(archive), false, AuthenticationUnsigned, true, "bound text, none given");
        // "Kelvar" is the bound text without its last letter; a comparison that stopped at the
        // shorter length would accept it.
        ExpectOutcome(Strong(archive, "Kelvar"), false, AuthenticationUnsigned, true, "bound text, shorter");
    }
}

TEST_F(ArchiveSignatureTest, StrongSignatureAfterDamage)
{
    const std::string path = Build(nullptr);
    ASSERT_TRUE(SignStrong());
    const std::string good = TarnvaleTest::ReadHostFile(Host("a.ruz"));
    // The strong block is the last 260 bytes of the file. Offset size - 258 is therefore byte 2 of
    // the block, inside its tag, and size - 100 is byte 160, inside the value.
    const struct {
        const char* name;
        size_t offset; // flipped; none for a cut
        size_t cut;
        // A block of full length with wrong contents is a failed check and is recorded. A block
        // cut by one byte or removed whole leaves nothing to check, so the level is
        // AuthenticationNotChecked and no record appears.
        int32_t level;
        bool recorded;
    } cases[] = {
        {"file data changed", 60, 0, AuthenticationUnsigned, true},
        {"tag changed", good.size() - 258, 0, AuthenticationUnsigned, true},
        {"value changed", good.size() - 100, 0, AuthenticationUnsigned, true},
        {"block cut short", SIZE_MAX, 1, AuthenticationNotChecked, false},
        {"block missing", SIZE_MAX, 260, AuthenticationNotChecked, false},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        if (c.offset != SIZE_MAX)
            bytes[c.offset] ^= 1;
        bytes.resize(bytes.size() - c.cut);
        TarnvaleTest::WriteHostFile(Host("a.ruz"), bytes);
        ScopedArchive archive;
        // Opening must succeed in each row, since the damage lies in file data or in the strong
        // block, which opening does not verify.
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive)) << c.name;
        ExpectOutcome(Strong(archive), false, c.level, c.recorded, c.name);
    }
}

TEST_F(ArchiveSignatureTest, AuthenticateTriesStrongThenWeak)
{
    struct Case {
        const char* name;
        bool weak, strong;
        bool result;
        int32_t level;
    };
    // With neither signature valid the level left behind is the weak check's: Build always adds
    // the signature file here, hence a mismatch instead of AuthenticationUnsigned.
    const Case cases[] = {
        {"weak only", true, false, true, AuthenticationSigned},
        {"strong only", false, true, true, AuthenticationSigned},
        {"both", true, true, true, AuthenticationSigned},
        {"neither", false, false, false, AuthenticationWeakMismatch},
    };
    for (const Case& c : cases) {
        const std::string path = Build();
        ASSERT_TRUE(!c.weak || SignWeak()) << c.name;
        ASSERT_TRUE(!c.strong || SignStrong()) << c.name;
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive)) << c.name;
        int32_t level = -1;
        EXPECT_EQ(KFileAuthenticateArchive(archive, &level), c.result) << c.name;
        EXPECT_EQ(level, c.level) << c.name;
        EXPECT_EQ(KFileAuthenticateArchive(archive, nullptr), c.result) << c.name;
    }
}

// Both checks from one read leave the levels, the result and the last record of the weak check
// followed by the strong one; so do both run on a thread of their own and ended on the caller's.
TEST_F(ArchiveSignatureTest, BothChecksAnswerAsTheWeakThenTheStrong)
{
    struct Case {
        const char* name;
        const char* signatureOptions;
        bool weak, strong;
        // The text handed to the check, not the one signed with. Strong signatures in this test
        // are always bound to kBound, so a null text makes the strong check fail.
        const char* text;
    };
    const Case cases[] = {
        {"both", "plain", true, true, kBound},     {"both, another text", "plain", true, true, nullptr},
        {"weak only", "plain", true, false, kBound}, {"strong only", "plain", false, true, kBound},
        {"neither", "plain", false, false, kBound}, {"no signature file", nullptr, false, true, kBound},
        {"signature compressed", "zlib", false, true, kBound},
    };
    // This is the reference the other two ways are compared with. The weak check's result is
    // dropped, so the returned value is the strong check's alone.
    auto sequence = [](KFileArchive archive, const char* text, int32_t* weak, int32_t* strong) {
        KFileAuthenticateArchiveCrypto(archive, weak);
        return KFileAuthenticateArchiveEx(archive, strong, nullptr, 0, nullptr, 0, text);
    };
    auto both = [](KFileArchive archive, const char* text, int32_t* weak, int32_t* strong) {
        return KFileAuthenticateArchiveBoth(archive, weak, strong, nullptr, 0, nullptr, 0, text);
    };
    auto beside = [](KFileArchive archive, const char* text, int32_t* weak, int32_t* strong) {
        // No host digest is wanted here: false at the start goes with the null at the end. Levels,
        // result and records are delivered by the end call on the calling thread.
        KFileSignatureCheck* check = KFileBeginAuthenticateArchiveBoth(archive, nullptr, 0, nullptr, 0, text, false);
        return KFileEndAuthenticateArchive(check, weak, strong, nullptr);
    };
    using Way = bool (*)(KFileArchive, const char*, int32_t*, int32_t*);
    // Lambdas that capture nothing convert to plain function pointers, which lets all three share
    // one array. Index 0 must stay the sequence, because the loop below compares against
    // answers[0].
    const Way ways[] = {sequence, both, beside};
    for (const Case& c : cases) {
        const std::string path = Build(c.signatureOptions);
        ASSERT_TRUE(!c.weak || SignWeak()) << c.name;
        ASSERT_TRUE(!c.strong || SignStrong(kBound)) << c.name;
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive)) << c.name;
        struct Answer {
            bool result;
            int32_t weak, strong;
            std::string record;
            uint32_t lastError;
        } answers[3];
        for (int way = 0; way < 3; ++way) {
            // Each way starts from a clean error state; otherwise a way that recorded nothing
            // would show the record of the way before it.
            ErrorState::Get()->SetRecords(nullptr);
            KFileSetLastError(0);
            Answer& answer = answers[way];
            answer.weak = answer.strong = -1;
            answer.result = ways[way](archive, c.text, &answer.weak, &answer.strong);
            answer.record = NewestRecord();
            answer.lastError = KFileGetLastError();
        }
        for (int way = 1; way < 3; ++way) {
            EXPECT_EQ(answers[way].result, answers[0].result) << c.name << ", way " << way;
            EXPECT_EQ(answers[way].weak, answers[0].weak) << c.name << ", way " << way;
            EXPECT_EQ(answers[way].strong, answers[0].strong) << c.name << ", way " << way;
            EXPECT_EQ(answers[way].record, answers[0].record) << c.name << ", way " << way;
            EXPECT_EQ(answers[way].lastError, answers[0].lastError) << c.name << ", way " << way;
        }
        EXPECT_EQ(answers[0].weak == AuthenticationSigned, c.weak) << c.name;
        // A valid weak signature does not rescue the result: "weak only" must return false.
        EXPECT_EQ(answers[0].result, c.strong && c.text != nullptr) << c.name;
    }

    // Pending changes are not checked by either.
    const std::string path = Build();
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    GetArchivePtr(archive, false)->pendingWrite = WriteNothing;
    int32_t weak = -1, strong = -1;
    EXPECT_FALSE(KFileAuthenticateArchiveBoth(archive, &weak, &strong, nullptr, 0, nullptr, 0, nullptr));
    // This archive is unsigned and would normally answer AuthenticationWeakMismatch, so
    // AuthenticationUnsigned shows that the pending write stopped the check before it looked.
    EXPECT_EQ(weak, AuthenticationUnsigned);
    EXPECT_EQ(strong, AuthenticationNotChecked);
}

// A check run beside its caller keeps the archive it reads: closed meanwhile, it still verifies, with
// the host file's digest of the synchronous check. One abandoned gives no verdict and frees itself.
TEST_F(ArchiveSignatureTest, ACheckBesideTheCallerHoldsItsArchiveUntilItEnds)
{
    const std::string path = Build();
    ASSERT_TRUE(SignWeak());
    ASSERT_TRUE(SignStrong(kBound));
    KFileHostDigest expected;
    {
        ScopedArchive archive;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
        int32_t weak = -1, strong = -1;
        ASSERT_TRUE(KFileAuthenticateArchiveBoth(archive, &weak, &strong, nullptr, 0, nullptr, 0, kBound, &expected));
        // Without a digest taken here, the comparison at the end of the test would prove nothing.
        ASSERT_TRUE(expected.taken);
    }
    // A plain handle is used because the test closes it itself, in the middle of the check.
    KFileArchive archive = nullptr;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    KFileSignatureCheck* check = KFileBeginAuthenticateArchiveBoth(archive, nullptr, 0, nullptr, 0, kBound, true);
    ASSERT_NE(check, nullptr);
    KFileCloseArchive(archive);
    int32_t weak = -1, strong = -1;
    KFileHostDigest host;
    EXPECT_TRUE(KFileEndAuthenticateArchive(check, &weak, &strong, &host));
    EXPECT_EQ(weak, AuthenticationSigned);
    EXPECT_EQ(strong, AuthenticationSigned);
    EXPECT_TRUE(host.taken);
    EXPECT_EQ(std::memcmp(host.sha1, expected.sha1, sizeof host.sha1), 0);

    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    // An abandoned check must not be passed to the end call afterwards. The archive is closed
    // right away, possibly while the check is still reading, and closing has to succeed.
    KFileAbandonAuthenticateArchive(KFileBeginAuthenticateArchiveBoth(archive, nullptr, 0, nullptr, 0, kBound, true));
    EXPECT_TRUE(KFileCloseArchive(archive));
}

TEST_F(ArchiveSignatureTest, ViewIsCheckedAsTheArchiveItViews)
{
    const std::string path = Build();
    ASSERT_TRUE(SignWeak());
    ASSERT_TRUE(SignStrong());
    ScopedArchive archive;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &archive));
    ScopedArchive view;
    ASSERT_TRUE(KFileOpenArchiveView(archive, "data", 0, &view));
    KFileCloseArchive(archive.handle);
    // The handle is already closed, so it is cleared to keep ScopedArchive from closing it again.
    archive.handle = nullptr;
    // The view shows only the folder "data" and its parent handle is closed, yet both signatures
    // of the whole archive must still verify through it.
    ExpectOutcome(Weak(view), true, AuthenticationSigned, false, "view, weak");
    ExpectOutcome(Strong(view), true, AuthenticationSigned, false, "view, strong");
}

} // namespace
} // namespace Tarnvale::ReaderTest
