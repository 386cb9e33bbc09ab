// The weak and strong signature checks against fixtures signed by tests/tools/sign_archive.py with
// test keys of its own, and the key-file parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "packages/ruzak/signature/Signature.h"
#include "support/HostTools.h"

namespace Tarnvale::Ruzak {
namespace {

namespace fs = std::filesystem;

// An archive at [Header, End) behind 512 bytes of host data; long enough that the checks read it in
// several 1 MiB windows, with the weak signature file's data across the end of the first.
constexpr uint64_t Header = 512;
// The archive is 0x280000 bytes, 2.5 MiB, so windows counted from Header come to two full ones and
// a half one.
constexpr uint64_t End = Header + 0x280000;
// The first window ends at Header + 0x100000, so 30 of the 72 bytes lie in it and the other 42 in
// the next. A check that blanks the signature file in one window only would fail the signed case.
constexpr uint64_t SignaturePosition = Header + 0x100000 - 30;
constexpr uint32_t SignatureSize = 72;

// Stands in for a host file, so a test can change single bytes without going through the disk. It
// owns its copy of the bytes and counts what it hands out, which lets a test prove that data was
// not read twice.
class MemorySource : public SignatureSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    bool ReadAt(uint64_t offset, void* buffer, size_t size) override
    {
        // The size is compared with what is left behind the offset, not added to the offset, since
        // the sum could wrap. With 10 bytes, a read of 4 at offset 8 fails because 4 > 2; an
        // offset near 2^64 already fails the first test, before the subtraction could go below
        // zero.
        if (offset > m_bytes.size() || size > m_bytes.size() - offset)
            return false;
        std::memcpy(buffer, m_bytes.data() + offset, size);
        // Only successful reads count; a refused one returns before this line and leaves the
        // buffer untouched.
        m_read += size;
        return true;
    }
    uint64_t BytesRead() const { return m_read; }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_read = 0;
};

std::vector<uint8_t> ReadFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, not an error, so in SetUp a missing key
    // file would show up as a failed parse.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class SignatureTest : public ::testing::Test {
protected:
    // Each test gets keys made for it alone. The order matters: the folder must exist before the
    // signer writes keys.txt there, and the keys must be parsed before they take the place of the
    // built-in ones. An ASSERT that fails here skips the test body, while TearDown still runs.
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's own name is part of the path, so tests of this fixture running at the same
        // time in separate processes do not delete each other's files.
        m_folder = fs::path(TARNVALE_BINARY_DIR) / "test-temp" / (std::string("signature-") + info->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        ASSERT_TRUE(RunSigner("keys '" + (m_folder / "keys.txt").string() + "'"));
        std::vector<uint8_t> text = ReadFile(m_folder / "keys.txt");
        ASSERT_TRUE(ParseSignatureKeys(reinterpret_cast<const char*>(text.data()), text.size(), m_keys));
        OverrideSignatureKeys(&m_keys);
    }

    void TearDown() override
    {
        // The override was given the address of m_keys, a member that goes away with the fixture,
        // so it has to be withdrawn here. A second withdrawal does no harm: some tests already go
        // back to the built-in keys in their body.
        OverrideSignatureKeys(nullptr);
        fs::remove_all(m_folder);
    }

    // The arguments become part of a command line, so callers put paths and texts in single quotes
    // themselves.
    static bool RunSigner(const std::string& arguments)
    {
        std::string command = "python3 '" TARNVALE_SOURCE_DIR "/tests/tools/sign_archive.py' " + arguments;
        // Starting from -1 makes a call that never sets the status count as a failure, as only 0
        // is success.
        int status = -1;
        TarnvaleTest::RunHostCommand(command, &status);
        return status == 0;
    }

    // Host data, then an archive of pattern bytes; the signature file's place is left zero.
    std::vector<uint8_t> Unsigned() const
    {
        std::vector<uint8_t> bytes(End);
        // A plain i * 17 would repeat every 256 bytes; adding i / 300 shifts the pattern every 300
        // bytes, so data taken from the wrong window is unlikely to match. Byte 300, for example,
        // is 5100 + 1 = 5101, which is 237 in eight bits.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 17 + i / 300);
        std::fill_n(bytes.begin() + SignaturePosition, SignatureSize, 0);
        return bytes;
    }

    // Writes the bytes, signs them with the given signer arguments and reads the result back.
    std::vector<uint8_t> Signed(const std::vector<uint8_t>& bytes, const std::string& arguments)
    {
        // Every signing goes through the same file name, so a nested call such as
        // Signed(WeakSigned(), ...) works because the inner result is already back in memory when
        // the outer call overwrites the file.
        fs::path file = m_folder / "archive.bin";
        WriteFile(file, bytes);
        // The signer wants the file right after the command word, so the arguments are split at
        // their first space: "weak 512 ..." becomes "weak 'file' 512 ...". They must hold at least
        // one space, or the second substr throws. EXPECT is used since ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_TRUE(RunSigner(arguments.substr(0, arguments.find(' ')) + " '" + file.string() + "'" +
                              arguments.substr(arguments.find(' '))));
        return ReadFile(file);
    }

    std::vector<uint8_t> WeakSigned(int kind = 0)
    {
        // The signer fills the place that Unsigned() left zero, so the size stays at End. Kind 0
        // is the one the check accepts; kind 1 makes an otherwise equal signature that is answered
        // with AuthenticationWeakUnknownKind.
        return Signed(Unsigned(), "weak " + std::to_string(Header) + " " + std::to_string(End) + " " +
                                      std::to_string(SignaturePosition) + " " + std::to_string(SignatureSize) +
                                      " --kind " + std::to_string(kind));
    }

    std::vector<uint8_t> StrongSigned(const std::string& text)
    {
        // The block goes behind End and makes the file longer; the archive's own bytes keep their
        // places. The quotes around the text keep an empty one as an argument of its own.
        return Signed(Unsigned(),
                      "strong " + std::to_string(Header) + " " + std::to_string(End) + " --text '" + text + "'");
    }

    fs::path m_folder;
    SignatureKeys m_keys;
};

// The default for keys is evaluated at each call, not once, so a call after
// OverrideSignatureKeys(nullptr) picks up the built-in keys without naming them. The bytes come by
// value and the caller's fixture stays as it was.
int32_t Weak(std::vector<uint8_t> bytes, WeakSignatureFile file = {SignaturePosition, SignatureSize, SignatureSize},
             const SignatureKeys* keys = ActiveSignatureKeys())
{
    MemorySource source(std::move(bytes));
    return CheckWeakSignature(source, Header, End, file, keys);
}

TEST_F(SignatureTest, WeakLevels)
{
    const std::vector<uint8_t> good = WeakSigned();
    struct Case {
        const char* name;
        // Gets a fresh copy of the signed bytes and of the file's description, and may alter
        // either one, so the cases don't depend on their order.
        std::function<void(std::vector<uint8_t>&, WeakSignatureFile&)> change;
        int32_t level;
    };
    // The position cases probe the range checks. End - 10 plus 72 bytes reaches 62 past the end,
    // and Header - 1 starts one byte early. ~0 - 4 is 2^64 - 5, and adding 72 wraps round to 67,
    // which a check of the bare sum against End would let through. Changes at offset 5 of the
    // signature file go unnoticed while offset 40 counts, as only the latter lies in the signature
    // value.
    const Case cases[] = {
        {"signed", [](auto&, auto&) {}, AuthenticationSigned},
        {"host data before the archive changed", [](auto& b, auto&) { b[10] ^= 1; }, AuthenticationSigned},
        {"unused bytes of the signature file changed", [](auto& b, auto&) { b[SignaturePosition + 5] = 0x5a; },
         AuthenticationSigned},
        {"first archive byte changed", [](auto& b, auto&) { b[Header] ^= 1; }, AuthenticationWeakMismatch},
        {"byte after the signature changed", [](auto& b, auto&) { b[SignaturePosition + SignatureSize] ^= 0x80; },
         AuthenticationWeakMismatch},
        {"last archive byte changed", [](auto& b, auto&) { b[End - 1] ^= 1; }, AuthenticationWeakMismatch},
        {"signature value changed", [](auto& b, auto&) { b[SignaturePosition + 40] ^= 1; },
         AuthenticationWeakMismatch},
        {"stored compressed", [](auto&, auto& f) { f.storedSize = SignatureSize - 10; }, AuthenticationWeakMismatch},
        {"shorter than its header", [](auto&, auto& f) { f.size = f.storedSize = 7; }, AuthenticationWeakMismatch},
        {"signature of the wrong length", [](auto&, auto& f) { f.size = f.storedSize = 40; },
         AuthenticationWeakMismatch},
        {"reaching past the archive end", [](auto&, auto& f) { f.position = End - 10; }, AuthenticationWeakMismatch},
        {"before the archive header", [](auto&, auto& f) { f.position = Header - 1; }, AuthenticationWeakMismatch},
        {"position wrapping around", [](auto&, auto& f) { f.position = ~uint64_t(0) - 4; },
         AuthenticationWeakMismatch},
        {"archive shorter than its end", [](auto& b, auto&) { b.resize(End - 100); }, AuthenticationWeakMismatch},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        WeakSignatureFile file = {SignaturePosition, SignatureSize, SignatureSize};
        c.change(bytes, file);
        EXPECT_EQ(Weak(bytes, file), c.level) << c.name;
    }
}

TEST_F(SignatureTest, WeakKindAndKeys)
{
    // A kind the check does not know has a level of its own, apart from a signature that fails to
    // match.
    EXPECT_EQ(Weak(WeakSigned(1)), AuthenticationWeakUnknownKind);

    const std::vector<uint8_t> good = WeakSigned();
    // Having no keys at all counts as a mismatch, not as unsigned: the signature file is there but
    // cannot be confirmed.
    EXPECT_EQ(Weak(good, {SignaturePosition, SignatureSize, SignatureSize}, nullptr), AuthenticationWeakMismatch);
    OverrideSignatureKeys(nullptr);
    EXPECT_EQ(Weak(good), AuthenticationWeakMismatch) << "the built-in placeholder key verifies nothing";
}

// An empty modulus or exponent is passed as a null pointer with size 0, which stands for "not
// given". The two are converted separately, so a case can give one half of a key without the
// other.
int32_t Strong(std::vector<uint8_t> bytes, const char* text, const SignatureKeys& keys,
               const std::vector<uint8_t>& modulus = {}, const std::vector<uint8_t>& exponent = {})
{
    MemorySource source(std::move(bytes));
    return CheckStrongSignature(source, Header, End, modulus.empty() ? nullptr : modulus.data(), modulus.size(),
                                exponent.empty() ? nullptr : exponent.data(), exponent.size(), text, &keys);
}

TEST_F(SignatureTest, StrongLevels)
{
    const std::vector<uint8_t> plain = StrongSigned("");
    const std::vector<uint8_t> bound = StrongSigned("Kelvarn");
    const std::vector<uint8_t>& n = m_keys.strongModulus;
    const std::vector<uint8_t>& e = m_keys.strongExponent;
    const std::vector<uint8_t> zero(n.size(), 0);
    std::vector<uint8_t> changed = plain;
    changed[Header + 100000] ^= 4;
    std::vector<uint8_t> badTag = plain;
    // The block begins right at End, so this damages its first byte and leaves the length alone.
    // The answer is then AuthenticationUnsigned, whereas losing a single byte from the tail gives
    // AuthenticationNotChecked.
    badTag[End] = 'X';
    std::vector<uint8_t> cut = plain;
    cut.resize(cut.size() - 1);

    struct Case {
        const char* name;
        // A reference, to spare a copy of over 2.5 MiB for each case; the vectors above must
        // therefore outlive the table.
        const std::vector<uint8_t>& bytes;
        const char* text;
        std::vector<uint8_t> modulus;
        std::vector<uint8_t> exponent;
        int32_t level;
    };
    // A null text and an empty one must give the same answer. A bound text has to match exactly,
    // and both leaving it out and giving one that was not signed fail. A key given by the caller
    // needs both halves: half a key is answered as unsigned and does not fall back to the key in
    // m_keys.
    const Case cases[] = {
        {"signed, built-in key", plain, nullptr, {}, {}, AuthenticationSigned},
        {"signed, empty text", plain, "", {}, {}, AuthenticationSigned},
        {"signed, key given", plain, nullptr, n, e, AuthenticationSigned},
        {"bound text", bound, "Kelvarn", {}, {}, AuthenticationSigned},
        {"bound text missing", bound, nullptr, {}, {}, AuthenticationUnsigned},
        {"bound text different", bound, "Kelvarm", {}, {}, AuthenticationUnsigned},
        {"text not signed", plain, "Kelvarn", {}, {}, AuthenticationUnsigned},
        {"modified after signing", changed, nullptr, {}, {}, AuthenticationUnsigned},
        {"tag damaged", badTag, nullptr, {}, {}, AuthenticationUnsigned},
        {"block cut short", cut, nullptr, {}, {}, AuthenticationNotChecked},
        {"modulus without exponent", plain, nullptr, n, {}, AuthenticationUnsigned},
        {"exponent without modulus", plain, nullptr, {}, e, AuthenticationUnsigned},
        {"zero modulus", plain, nullptr, zero, e, AuthenticationUnsigned},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Strong(c.bytes, c.text, m_keys, c.modulus, c.exponent), c.level) << c.name;

    EXPECT_EQ(Strong(Unsigned(), nullptr, m_keys), AuthenticationNotChecked) << "no block behind the end";
    MemorySource source(plain);
    EXPECT_EQ(CheckStrongSignature(source, End, Header, nullptr, 0, nullptr, 0, nullptr, &m_keys),
              AuthenticationNotChecked)
        << "header behind the end";
    // End is 2^64 - 5 here, so a block of only five bytes behind it would already end at 0. The
    // check has to give up, not read from the wrapped position.
    EXPECT_EQ(CheckStrongSignature(source, ~uint64_t(0) - 8, ~uint64_t(0) - 4, nullptr, 0, nullptr, 0, nullptr,
                                   &m_keys),
              AuthenticationNotChecked)
        << "block position wrapping around";
    OverrideSignatureKeys(nullptr);
    EXPECT_EQ(Strong(plain, nullptr, *ActiveSignatureKeys()), AuthenticationUnsigned)
        << "the built-in placeholder key verifies nothing";
}

// Both checks from one read of the archive answer what each answers on its own.
TEST_F(SignatureTest, BothChecksFromOneRead)
{
    const std::string strong = "strong " + std::to_string(Header) + " " + std::to_string(End) + " --text 'Kelvarn'";
    // The weak signature has to be made first, because the strong one covers the signature file's
    // bytes too. In the other order, filling in the weak signature would spoil the strong one.
    const std::vector<uint8_t> good = Signed(WeakSigned(), strong);
    const std::vector<uint8_t> kind1 = Signed(WeakSigned(1), strong);
    const WeakSignatureFile file = {SignaturePosition, SignatureSize, SignatureSize};
    const std::vector<uint8_t>& n = m_keys.strongModulus;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, WeakSignatureFile&)> change;
        const char* text;
        // When false, a null file is passed and the weak answer must be AuthenticationUnsigned, as
        // opposed to the mismatch for a signature file that fails.
        bool hasFile;
        int32_t weak, strong;
    };
    const auto none = [](auto&, auto&) {};
    // The two checks cover different bytes. Offset 5 of the signature file is ignored by the weak
    // check but spoils the strong one, while a cut in the strong block leaves the weak answer
    // alone. Changing only storedSize touches no byte, so the strong signature still holds.
    const Case cases[] = {
        {"both signed", none, "Kelvarn", true, AuthenticationSigned, AuthenticationSigned},
        {"no signature file", none, "Kelvarn", false, AuthenticationUnsigned, AuthenticationSigned},
        {"text not given", none, nullptr, true, AuthenticationSigned, AuthenticationUnsigned},
        {"unused bytes of the signature file changed", [](auto& b, auto&) { b[SignaturePosition + 5] = 0x5a; },
         "Kelvarn", true, AuthenticationSigned, AuthenticationUnsigned},
        {"weak value changed", [](auto& b, auto&) { b[SignaturePosition + 40] ^= 1; }, "Kelvarn", true,
         AuthenticationWeakMismatch, AuthenticationUnsigned},
        {"byte after the signature changed", [](auto& b, auto&) { b[SignaturePosition + SignatureSize] ^= 1; },
         "Kelvarn", true, AuthenticationWeakMismatch, AuthenticationUnsigned},
        {"last archive byte changed", [](auto& b, auto&) { b[End - 1] ^= 1; }, "Kelvarn", true,
         AuthenticationWeakMismatch, AuthenticationUnsigned},
        {"strong block cut short", [](auto& b, auto&) { b.pop_back(); }, "Kelvarn", true, AuthenticationSigned,
         AuthenticationNotChecked},
        {"archive shorter than its end", [](auto& b, auto&) { b.resize(End - 100); }, "Kelvarn", true,
         AuthenticationWeakMismatch, AuthenticationNotChecked},
        {"weak signature stored compressed", [](auto&, auto& f) { f.storedSize = SignatureSize - 10; }, "Kelvarn",
         true, AuthenticationWeakMismatch, AuthenticationSigned},
        {"weak kind 1", [&](auto& b, auto&) { b = kind1; }, "Kelvarn", true, AuthenticationWeakUnknownKind,
         AuthenticationSigned},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        WeakSignatureFile weakFile = file;
        c.change(bytes, weakFile);
        MemorySource source(bytes);
        // Reset for each case, so an answer left over from the case before cannot pass for this
        // one.
        int32_t weak = -1;
        EXPECT_EQ(CheckBothSignatures(source, Header, End, c.hasFile ? &weakFile : nullptr, nullptr, 0, nullptr, 0,
                                      c.text, &m_keys, &weak),
                  c.strong)
            << c.name;
        EXPECT_EQ(weak, c.weak) << c.name;
        // Each on its own.
        EXPECT_EQ(CheckStrongSignature(source, Header, End, nullptr, 0, nullptr, 0, c.text, &m_keys), c.strong)
            << c.name;
        if (c.hasFile) {
            EXPECT_EQ(CheckWeakSignature(source, Header, End, weakFile, &m_keys), c.weak) << c.name;
        }
        // The same answers when the read also takes the digest of the whole host file (the bytes
        // before the header and behind the end included), each byte read once for all digests.
        for (const bool both : {true, false}) {
            // A new source for each run, as the count of bytes read starts at zero only in a new
            // object.
            MemorySource counted(bytes);
            KFileHostDigest digest;
            const HostFileDigest host = {bytes.size(), &digest};
            const int32_t level =
                both ? CheckBothSignatures(counted, Header, End, c.hasFile ? &weakFile : nullptr, nullptr, 0, nullptr,
                                           0, c.text, &m_keys, &weak, &host)
                     : CheckStrongSignature(counted, Header, End, nullptr, 0, nullptr, 0, c.text, &m_keys, &host);
            EXPECT_EQ(level, c.strong) << c.name;
            if (both) {
                EXPECT_EQ(weak, c.weak) << c.name;
            }
            // The digest can be taken only if the file reaches at least to End. Cutting the strong
            // block by one byte still allows it; cutting the file to End - 100 does not, and taken
            // must then stay false.
            const bool whole = End <= bytes.size();
            EXPECT_EQ(digest.taken, whole) << c.name;
            if (whole) {
                uint8_t expected[Sha1DigestSize];
                Sha1State sha;
                Sha1Init(sha);
                Sha1Update(sha, bytes.data(), bytes.size());
                Sha1Final(sha, expected);
                EXPECT_EQ(0, std::memcmp(digest.sha1, expected, sizeof expected)) << c.name;
                // The 4096 bytes leave room for a few small extra reads. A second pass over the
                // archive would add 2,621,440 and fail.
                EXPECT_LE(counted.BytesRead(), bytes.size() + 4096) << c.name;
            }
        }
    }

    // A key that cannot be checked, and no keys at all.
    MemorySource source(good);
    int32_t weak = -1;
    // A modulus without its exponent makes the strong answer unsigned, but the weak check must
    // still run to its end and report its own result.
    EXPECT_EQ(CheckBothSignatures(source, Header, End, &file, n.data(), n.size(), nullptr, 0, "Kelvarn", &m_keys,
                                  &weak),
              AuthenticationUnsigned);
    EXPECT_EQ(weak, AuthenticationSigned);
    EXPECT_EQ(CheckBothSignatures(source, Header, End, &file, nullptr, 0, nullptr, 0, "Kelvarn", nullptr, &weak),
              AuthenticationUnsigned);
    EXPECT_EQ(weak, AuthenticationWeakMismatch);
}

// Feeding the same bytes in pieces of any size holds back the same block and digests the same rest.
TEST_F(SignatureTest, DigestWindowAcrossPieces)
{
    const std::vector<uint8_t> bytes = StrongSigned("");
    const size_t length = m_keys.strongModulus.size();
    // The sizes around length + 4 put the edge of a piece just before, at and just behind a
    // signature with four bytes in front of it. The smallest ones spread the held-back block over
    // many calls, and the last feeds everything at once.
    for (size_t piece : {size_t(1), size_t(7), length + 3, length + 4, length + 5, size_t(65536), bytes.size()}) {
        SignatureDigest digest(length, m_keys.strongExponent.size());
        // Starts at Header, as the host data is not signed, and runs through the block to the end
        // of the file. The digest is never told where the archive ends; it has to find out from
        // what came last.
        for (size_t offset = Header; offset < bytes.size(); offset += piece)
            digest.Feed(bytes.data() + offset, std::min(piece, bytes.size() - offset));
        EXPECT_TRUE(digest.Verify(m_keys.strongModulus.data(), m_keys.strongExponent.data(), m_keys.strongFiller,
                                  m_keys.strongEnd))
            << piece;
    }
    SignatureDigest shortFeed(length, 4);
    // Four bytes fewer than length + 4, so there is no complete block to hold back and Verify must
    // answer false.
    shortFeed.Feed(bytes.data() + bytes.size() - length, length);
    EXPECT_FALSE(shortFeed.Verify(m_keys.strongModulus.data(), m_keys.strongExponent.data(), 0, 0));
}

// Uses TEST without the fixture, so no override is in force and the keys compiled into the library
// are the ones examined. Their sizes are 512 bits for the weak modulus and 2048 for the strong
// one.
TEST(SignatureKeys, BuiltInKeyFileParses)
{
    const SignatureKeys* keys = ActiveSignatureKeys();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->weakModulus.size(), 64u);
    EXPECT_EQ(keys->weakExponent.size(), 4u);
    EXPECT_EQ(keys->strongModulus.size(), 256u);
    EXPECT_EQ(keys->strongExponent.size(), 4u);
}

TEST(SignatureKeys, MalformedFilesRejected)
{
    // The first 40 digits are the 20 bytes in front of the modulus. Among them 00010000, read as
    // little-endian, is a length of 256 bits, which calls for 32 modulus bytes, the 64 digits that
    // follow.
    const std::string blob = "0602000000240000525341310001000001000100" + std::string(64, 'a');
    const std::string rest = "strong-modulus = 0102\nstrong-exponent = 03\nstrong-filler = bb\nstrong-end = 0b\n";
    // Also covers a comment line and a value carried over to an indented second line; the parts
    // must be joined without a gap.
    const std::string good = "# comment\nweak-key = " + blob.substr(0, 40) + "\n  " + blob.substr(40) + "\n" + rest;
    SignatureKeys keys;
    ASSERT_TRUE(ParseSignatureKeys(good.data(), good.size(), keys));
    EXPECT_EQ(keys.weakModulus.size(), 32u);
    EXPECT_EQ(keys.strongModulus, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(keys.strongFiller, 0xbb);

    // Each text takes the valid form and breaks one rule. The "aa" case, for instance, brings 33
    // modulus bytes where the length says 32.
    const std::string bad[] = {
        "",
        rest,                                            // no weak key
        "weak-key = " + blob + "\n" + rest + "other = 00\n", // unknown name
        "weak-key = " + blob + "0\n" + rest,             // odd number of digits
        "weak-key = " + blob + "\n" + rest + "strong-end = 0b0c\n", // two bytes for one
        "weak-key = 07" + blob.substr(2) + "\n" + rest,  // not a public-key blob
        "weak-key = " + blob + "aa\n" + rest,            // modulus longer than its bit length
        "  0102\nweak-key = " + blob + "\n" + rest,      // continuation before any name
        "weak-key " + blob + "\n" + rest,                // no '='
        "weak-key = " + blob + "\nstrong-modulus = 01zz\n" + rest, // not hexadecimal
    };
    for (const std::string& text : bad)
        EXPECT_FALSE(ParseSignatureKeys(text.data(), text.size(), keys)) << text;
}

} // namespace
} // namespace Tarnvale::Ruzak
