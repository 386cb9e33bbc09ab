// Tests of the skin archive loader: the trailer search over crafted program files, the end of a
// program's image, and where the skin archive is opened from (the patch archive, or a copy of the
// appended archive in the temporary folder), with start-up's use of it.
#include "SkinFixtures.h"
#include "app/AppFixture.h"

#include "support/TestSigningKeys.h"

#include "app/skin/SkinRUZ.h"

#include "engine/base/RUZArchive.h"
#include "engine/version/PEVersionReader.h"

#include "packages/ruzak/KFile.h"
#include "system/file/File.h"
#include "system/time/System.h"
#include "system/time/Time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using SkinTest::Append;
using SkinTest::Appended;
using SkinTest::Bytes;
using SkinTest::Filler;
using SkinTest::ProgramImage;
using SkinTest::Trailer;

namespace {

// Drives the search through a real file: the crafted bytes go to the host folder behind the C:
// drive, and the search opens them by their drive path.
class SkinTrailerTest : public TarnvaleTest::DriveFixture {
protected:
    // The archive found in the file, or nullopt when none is.
    std::optional<Bytes> Find(const Bytes& file)
    {
        // The same name is written again on each call, so one test can run many files in turn and
        // the search sees the bytes of the latest call.
        TarnvaleTest::WriteHostFile(Host("program.exe"), SkinTest::Text(file));
        void* bytes = nullptr;
        uint32_t size = 0;
        const bool found = SkinRUZ::FindEmbeddedArchive("C:\\program.exe", &bytes, &size);
        // The pointer and the result have to agree, since the return below goes by the result and
        // the copy after it reads through the pointer.
        EXPECT_EQ(found, bytes != nullptr);
        if (!found)
            return std::nullopt;
        // The copy is taken before the buffer goes back to the loader, which owns the way it was
        // allocated; hence FreeFile and not delete or free.
        Bytes archive(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
        SkinRUZ::FreeFile(bytes);
        return archive;
    }
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        Append(all, part);
    return all;
}

TEST_F(SkinTrailerTest, ImageEndOfThirtyTwoAndSixtyFourBitProgramsFromTheirOwnHeaderSize)
{
    // The optional header is laid out differently in 32-bit and 64-bit programs, yet both images
    // have to give the same end, kImageEnd.
    for (bool wide : {false, true}) {
        const Bytes image = ProgramImage(wide);
        PEMemorySource source(image.data(), image.size());
        EXPECT_EQ(ComputePEImageEnd(source), SkinTest::kImageEnd) << wide;
    }
    // Headers that stop short, or are no program's, give 0: the scan then runs to the file's start.
    Bytes image = ProgramImage(false);
    // The three damages hit the DOS signature at 0, the PE signature at 0x40, and the optional
    // header's size field, which lies 4 signature bytes and 16 header bytes further on, at 84.
    const std::pair<size_t, uint8_t> damages[] = {{0, 'X'}, {0x40, 'Q'}, {0x40 + 4 + 16, 10}};
    for (const auto& [at, value] : damages) {
        Bytes damaged = image;
        damaged[at] = value;
        // The size is a 16-bit little-endian field. Writing 10 to its low byte leaves the old high
        // byte in place, so that one is cleared too and the field reads exactly 10.
        if (at == 0x40 + 4 + 16)
            damaged[at + 1] = 0; // an optional header too short to hold the size of the headers
        PEMemorySource source(damaged.data(), damaged.size());
        EXPECT_EQ(ComputePEImageEnd(source), 0u) << at;
    }
    // Only 74 bytes are offered. The signature and the file header behind 0x40 need 24, up to 88,
    // so the reader runs out in the middle of the header.
    PEMemorySource truncated(image.data(), 0x40 + 10);
    EXPECT_EQ(ComputePEImageEnd(truncated), 0u);
}

// An ELF program's image ends where the furthest of its header, tables, sections and segments ends;
// a section without bytes in the file counts for nothing.
TEST_F(SkinTrailerTest, ImageEndOfThirtyTwoAndSixtyFourBitELFPrograms)
{
    for (bool wide : {false, true}) {
        const Bytes image = SkinTest::ELFImage(wide);
        PEMemorySource source(image.data(), image.size());
        EXPECT_EQ(ComputeELFImageEnd(source), image.size()) << wide;
        EXPECT_EQ(ComputeProgramImageEnd(source), image.size()) << wide;
        // Each format's reader gives 0 for the other format, which is what lets
        // ComputeProgramImageEnd give one answer for both kinds of program.
        EXPECT_EQ(ComputePEImageEnd(source), 0u) << wide;
        // A section table that stops short, a big-endian or an unknown class give 0.
        PEMemorySource truncated(image.data(), image.size() - 1);
        EXPECT_EQ(ComputeELFImageEnd(truncated), 0u) << wide;
        // Byte 5 of an ELF header is the byte order, where 2 means big-endian; byte 4 is the
        // class, where 1 and 2 are defined and 3 is not; byte 1 is the 'E' of the signature.
        for (const auto& damage : {std::pair<size_t, uint8_t>{5, 2}, {4, 3}, {1, 'e'}}) {
            Bytes damaged = image;
            damaged[damage.first] = damage.second;
            PEMemorySource other(damaged.data(), damaged.size());
            EXPECT_EQ(ComputeProgramImageEnd(other), 0u) << wide << " " << damage.first;
        }
    }
    const Bytes windows = ProgramImage(true);
    PEMemorySource source(windows.data(), windows.size());
    EXPECT_EQ(ComputeProgramImageEnd(source), SkinTest::kImageEnd);
}

// The running program, as the linker wrote it, has nothing behind its image: the search reads its
// headers and the last 8 bytes, not the whole file.
TEST_F(SkinTrailerTest, TheRunningProgramsImageIsFound)
{
    char program[1024] = {};
    ASSERT_TRUE(Tarnvale::System::GetModulePath(program, sizeof program));
    Tarnvale::File* file = nullptr;
    ASSERT_TRUE(Tarnvale::File::Open(program, Tarnvale::kFileModeRead | Tarnvale::kFileModeOpenExisting, &file));
    // Adapts an open file to the byte source that the header readers ask. The member named file
    // hides the outer variable inside ReadAt, so it has to be set before the first read.
    struct Source final : PEByteSource {
        bool ReadAt(uint64_t offset, void* buffer, uint32_t size) override
        {
            return Tarnvale::File::ReadAt(file, buffer, size, int64_t(offset));
        }
        Tarnvale::File* file = nullptr;
    } source;
    source.file = file;
    const uint64_t size = Tarnvale::File::GetInfoOfFile(file)->size;
    const uint64_t imageEnd = ComputeProgramImageEnd(source);
    // The first four bytes tell the program's format at run time, so the stricter ELF check below
    // needs no platform switch. They are read while the file is still open.
    uint8_t magic[4] = {};
    ASSERT_TRUE(source.ReadAt(0, magic, 4));
    Tarnvale::File::Close(file);
    EXPECT_GT(imageEnd, 0u);
    EXPECT_LE(imageEnd, size);
    // A Windows program may carry a symbol table behind its sections; an ELF program ends at its image.
    if (magic[0] == 0x7F && magic[1] == 'E') {
        EXPECT_EQ(imageEnd, size);
    }
}

TEST_F(SkinTrailerTest, CraftedProgramFiles)
{
    // The two archives differ in length and in filler, so returning the wrong one, or a wrong
    // slice of the right one, fails the comparison.
    const Bytes payload = Filler(300, 0x50);
    const Bytes earlier = Filler(200, 0x90);
    struct Case {
        const char* name;
        Bytes file;
        std::optional<Bytes> expected;
    };
    const Bytes image32 = ProgramImage(false);
    const Bytes image64 = ProgramImage(true);
    const Bytes elf32 = SkinTest::ELFImage(false);
    const Bytes elf64 = SkinTest::ELFImage(true);
    const Bytes junk = Filler(16, 0xE0);
    // Trailers whose archive would start one byte before the file: within the file's size, beyond
    // their position.
    Bytes beforeStart = Concat({image32, payload});
    // With P bytes in front, the trailer sits at P and its archive would start at P - (P + 1) =
    // -1. The offset still passes a test against the file's P + 8 bytes, so the position has to be
    // tested as well.
    Append(beforeStart, Trailer(-int32_t(beforeStart.size() + 1)));
    // The last 8 bytes here carry the tag but an offset that cannot fit. The search must treat
    // them as no trailer and scan on to the real one in front of the junk.
    Bytes falseTagBehind = Concat({image32, Appended(payload), junk});
    Append(falseTagBehind, Trailer(-int32_t(falseTagBehind.size() + 1)));
    const Bytes trailer = Trailer(-1);
    const int32_t imageEnd = int32_t(SkinTest::kImageEnd);
    // The last 8 bytes are tried first, wherever the image ends; a trailer further forward counts
    // only behind the image's end. So the trailer at position kImageEnd is accepted as the file's
    // last 8 bytes, giving the whole image as its archive, but refused once 16 junk bytes follow
    // it. In the case whose chain reaches before the file, the last trailer is at 308 and the next
    // candidate at 308 - 300 - 8 = 0, where an offset of -0x10 does not fit, so the payload stays
    // the result.
    const Case cases[] = {
        {"at the end", Concat({image32, Appended(payload)}), payload},
        {"behind 16 junk bytes, 32-bit", Concat({image32, Appended(payload), junk}), payload},
        {"behind 16 junk bytes, 64-bit", Concat({image64, Appended(payload), junk}), payload},
        {"an ELF program's, behind 16 junk bytes", Concat({elf64, Appended(payload), junk}), payload},
        {"two chained behind a 32-bit ELF program", Concat({elf32, Appended(earlier), Appended(payload)}), earlier},
        {"inside an ELF program's image", Concat({Bytes(elf64.begin(), elf64.end() - 8), Trailer(-0x100), junk}),
         std::nullopt},
        {"exactly at the image end", Concat({image32, Trailer(-0x100), junk}), std::nullopt},
        {"inside the image", Concat({Bytes(image32.begin(), image32.end() - 8), Trailer(-0x100), junk}),
         std::nullopt},
        {"a trailer at the end may lie anywhere", Concat({image32, Trailer(-imageEnd)}),
         Bytes(image32.begin(), image32.end())},
        {"offset 0", Concat({image32, payload, Trailer(0)}), std::nullopt},
        {"positive offset", Concat({image32, payload, Trailer(300)}), std::nullopt},
        {"offset beyond the file size", Concat({image32, payload, Trailer(-0x10000)}), std::nullopt},
        {"offset beyond its position", beforeStart, std::nullopt},
        {"a false tag behind the real trailer", falseTagBehind, payload},
        {"two chained: the earlier", Concat({image32, Appended(earlier), Appended(payload)}), earlier},
        {"two chained behind junk", Concat({image64, Appended(earlier), Appended(payload), junk}), earlier},
        {"a chain ends at a trailer that reaches before the file",
         Concat({Trailer(-0x10), Appended(payload)}), payload},
        {"no program headers: the scan runs to the start", Concat({Appended(payload), Filler(70000, 3)}), payload},
        {"no trailer at all", Concat({image32, payload}), std::nullopt},
        {"seven bytes", Bytes(trailer.begin(), trailer.begin() + 7), std::nullopt},
        {"empty", Bytes(), std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Find(test.file), test.expected) << test.name;
    // Both outputs start with values that are not empty, so the checks below prove that a failed
    // search resets them.
    void* bytes = &bytes;
    uint32_t size = 1;
    EXPECT_FALSE(SkinRUZ::FindEmbeddedArchive("C:\\missing.exe", &bytes, &size));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
}

// The search as the byte-by-byte loop it replaces, over memory: what the block scan must find.
std::optional<Bytes> ByteWiseSearch(const Bytes& file, int64_t imageEnd)
{
    // Reads a trailer at a position: four tag bytes and a signed offset back to the archive's
    // start. It is one only if all 8 bytes lie in the file and the offset is negative and reaches
    // no further back than the file's first byte.
    auto trailerAt = [&](int64_t position, int32_t& offset) {
        if (position < 0 || position + 8 > int64_t(file.size()))
            return false;
        const uint8_t* at = file.data() + position;
        // Built from single bytes, so the little-endian value comes out the same whatever the byte
        // order of the host.
        offset = int32_t(uint32_t(at[4]) | uint32_t(at[5]) << 8 | uint32_t(at[6]) << 16 | uint32_t(at[7]) << 24);
        // The offset is widened before it is negated, because the lowest 32-bit value has no
        // positive counterpart in 32 bits.
        return at[0] == 'N' && at[1] == 'I' && at[2] == 'K' && at[3] == 'S' && offset < 0 && -int64_t(offset) <= position;
    };
    std::optional<Bytes> result;
    // For a file of fewer than 8 bytes this is negative, the loop does not run and the result
    // stays empty.
    int64_t position = int64_t(file.size()) - 8;
    bool found = false;
    while (position >= 0) {
        int32_t offset;
        if (trailerAt(position, offset)) {
            // Each earlier archive of a chain replaces the one found before it, so the archive
            // nearest the file's start is returned.
            result = Bytes(file.begin() + (position + offset), file.begin() + position);
            // Goes to where a trailer directly in front of this archive would be. A trailer at
            // 1000 with offset -300 spans 700 to 1000, and the next candidate is at 692.
            position += offset - 8;
            found = true;
            continue;
        }
        // After a first find, the chain has to continue without a gap; a miss ends the search
        // instead of starting another scan.
        if (found)
            break;
        bool hit = false;
        // Steps back one byte at a time. A hit is not taken here: the next turn of the outer loop
        // reads the same position again and records its archive.
        while (!hit && position > imageEnd)
            hit = trailerAt(--position, offset);
        // The step above can land on the image's end itself, and a trailer there is refused like
        // one inside the image.
        if (!hit || position <= imageEnd)
            break;
    }
    return result;
}

TEST_F(SkinTrailerTest, TheBlockScanFindsWhatAByteWiseScanFinds)
{
    // The seed is fixed, so a failing round number names the same file on the next run.
    std::mt19937 random(30);
    for (int round = 0; round < 40; ++round) {
        // Even rounds start with a program image, alternately 64-bit and 32-bit. Odd rounds have
        // none, so their scan may run to the file's start.
        const bool program = round % 2 == 0;
        Bytes file = program ? ProgramImage(round % 4 == 0) : Bytes();
        Append(file, Filler(random() % 150000, uint8_t(round)));
        // Trailers at chosen places, some straddling the 64 KiB blocks of the scan, with offsets that
        // do and do not fit.
        for (int planted = int(random() % 4); planted > 0 && file.size() > 65536 + 16; --planted) {
            // The scan's first block ends 65536 positions below its start, the file's size - 9.
            const size_t at = round % 3 == 0 ? file.size() - 9 - 65536 + random() % 8 - 4
                                             : random() % (file.size() - 8);
            // The distance runs from 0 to at + 39, so some offsets are 0 and some reach before the
            // file; both searches have to refuse those alike.
            const Bytes trailer = Trailer(-int32_t(random() % (at + 40)));
            std::copy(trailer.begin(), trailer.end(), file.begin() + at);
        }
        if (round % 5 == 0)
            Append(file, Appended(Filler(random() % 5000 + 1, 9)));
        const int64_t imageEnd = program ? SkinTest::kImageEnd : 0;
        EXPECT_EQ(Find(file), ByteWiseSearch(file, imageEnd)) << round;
    }
}

// Builds a program and a patch archive under C:\Setup and checks which of the two the skin is
// opened from. Every archive holds one file named after its origin, so the name that can be loaded
// tells the source.
class SkinOpenTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        fs::create_directories(Host("Setup"));
        // Archives are assembled in a folder of their own, away from the temporary folder whose
        // contents the tests compare.
        fs::create_directories(Host("make"));
    }
    void TearDown() override
    {
        // The tick source is shared by the whole process, so it is put back here, even for a test
        // that stopped at a failed assertion.
        Tarnvale::Time::SetTickSource(nullptr);
        AppFixture::TearDown();
    }
    // An archive written by the archive library holding one file of that name.
    Bytes SkinArchive(const std::string& marker)
    {
        const std::string path = Host("make/" + marker + ".ruz");
        AppTest::WritePatchArchive(path, {{marker, "skin " + marker}});
        const std::string text = TarnvaleTest::ReadHostFile(path);
        return Bytes(text.begin(), text.end());
    }
    // The program file C:\Setup\ebh-updater.exe with the archive appended, signature bytes behind it.
    void WriteProgram(const Bytes& archive)
    {
        Bytes file = ProgramImage(true);
        Append(file, Appended(archive));
        // Because of these bytes the trailer is not at the file's end, so the loader has to scan
        // back for it.
        Append(file, Filler(16, 1));
        TarnvaleTest::WriteHostFile(Host("Setup/ebh-updater.exe"), SkinTest::Text(file));
    }
    std::vector<std::string> TemporaryFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Host("tmp")))
            names.push_back(entry.path().filename().string());
        // The order of the entries is left as the system gives it, which suffices because the
        // tests expect one name or none.
        return names;
    }
    // Loads the named file from the open skin archive and frees it again; the contents are not
    // compared.
    static bool Holds(const SkinRUZ& skin, const char* name)
    {
        void* bytes = nullptr;
        uint32_t size = 0;
        if (!Tarnvale::KFileLoadFile(name, skin.GetArchive(), &bytes, &size))
            return false;
        SkinRUZ::FreeFile(bytes);
        return true;
    }
    // The copy's extension is the tick count in hexadecimal, so a fixed tick makes the name
    // predictable: 0xBEEF gives ".beef".
    static uint32_t FixedTick() { return 0xBEEF; }
};

TEST_F(SkinOpenTest, TheSkinInThePatchArchiveWinsAndNothingIsWrittenToTheTemporaryFolder)
{
    // Both sources exist here, so the result shows their order of preference and not merely what
    // was available.
    WriteProgram(SkinArchive("appended.txt"));
    const Bytes inner = SkinArchive("inner.txt");
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"),
                               {{"InstallCD/Unpack/SkinUpdater.ruz", SkinTest::Text(inner)}});
    RUZArchive patch;
    Result result;
    ASSERT_FALSE(patch.Open(result, "C:\\Setup\\ebh-patch.RUZ", 1000).IsError());
    {
        SkinRUZ skin("C:\\Setup\\ebh-updater.exe");
        skin.SetName("SkinUpdater.ruz");
        ASSERT_TRUE(skin.OpenFromArchive(patch.GetHandle(), "InstallCD\\Unpack\\"));
        EXPECT_STREQ(skin.GetPath(), "InstallCD\\Unpack\\SkinUpdater.ruz");
        EXPECT_TRUE(Holds(skin, "inner.txt"));
        EXPECT_FALSE(Holds(skin, "appended.txt"));
        // A second open does nothing more.
        EXPECT_TRUE(skin.OpenFromArchive(nullptr, nullptr));
        EXPECT_TRUE(TemporaryFiles().empty());
        // The skin archive reads on after the patch archive's handle is closed.
        patch.Close(result);
        EXPECT_TRUE(Holds(skin, "inner.txt"));
    }
    // Closing a skin deletes its temporary copy, and this makes sure that it does not delete the
    // program it was constructed with.
    EXPECT_TRUE(fs::exists(Host("Setup/ebh-updater.exe")));
    EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(SkinOpenTest, WithoutTheSkinInAParentTheAppendedCopyIsOpenedAndDeletedAtClose)
{
    WriteProgram(SkinArchive("appended.txt"));
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), AppTest::MinimalPatch());
    RUZArchive patch;
    Result result;
    ASSERT_FALSE(patch.Open(result, "C:\\Setup\\ebh-patch.RUZ", 1000).IsError());
    // A null parent and a parent without the skin must both lead to the appended copy. The second
    // pass gets the same file name, since the first one's copy is gone by then.
    for (const bool withParent : {false, true}) {
        Tarnvale::Time::SetTickSource(&FixedTick);
        SkinRUZ skin("C:\\Setup\\ebh-updater.exe");
        skin.SetName("SkinUpdater.ruz");
        ASSERT_TRUE(skin.OpenFromArchive(withParent ? patch.GetHandle() : nullptr, "InstallCD\\Unpack\\"));
        EXPECT_TRUE(Holds(skin, "appended.txt"));
        EXPECT_EQ(std::string(skin.GetPath()), OutsideName("tmp") + "SkinUpdater.ruz.beef");
        EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{"SkinUpdater.ruz.beef"});
        skin.Close();
        EXPECT_TRUE(TemporaryFiles().empty());
    }
}

TEST_F(SkinOpenTest, AFileOrLinkPlantedUnderTheCopysNameIsLeftAlone)
{
    WriteProgram(SkinArchive("appended.txt"));
    TarnvaleTest::WriteHostFile(Host("victim"), "victim");
    // The first pass plants a plain file and the second a link. Writing through the link would
    // change the victim, which the content check below would show.
    for (const bool link : {false, true}) {
        const std::string planted = Host("tmp/SkinUpdater.ruz.beef");
        if (link)
            fs::create_symlink(Host("victim"), planted);
        else
            TarnvaleTest::WriteHostFile(planted, "planted");
        Tarnvale::Time::SetTickSource(&FixedTick);
        {
            // The block ends the skin's life before the checks, so they see the folder after its
            // copy has been deleted.
            SkinRUZ skin("C:\\Setup\\ebh-updater.exe");
            skin.SetName("SkinUpdater.ruz");
            ASSERT_TRUE(skin.Open());
            // The name for tick 0xBEEF is taken, so the loader moves on by one to 0xBEF0 and does
            // not overwrite what is there.
            EXPECT_EQ(std::string(skin.GetPath()), OutsideName("tmp") + "SkinUpdater.ruz.bef0");
            EXPECT_TRUE(Holds(skin, "appended.txt"));
        }
        EXPECT_EQ(fs::is_symlink(planted), link);
        EXPECT_EQ(TarnvaleTest::ReadHostFile(planted), link ? "victim" : "planted");
        EXPECT_EQ(TarnvaleTest::ReadHostFile(Host("victim")), "victim");
        EXPECT_FALSE(fs::exists(Host("tmp/SkinUpdater.ruz.bef0")));
        // Removes the link itself and not its target, and frees the name for the next pass.
        fs::remove(planted);
    }
}

TEST_F(SkinOpenTest, NoSkinAnywhereOrOneTheLibraryRefusesIsNoSkin)
{
    SkinRUZ none("C:\\Setup\\ebh-updater.exe");
    EXPECT_FALSE(none.Open());
    // The trailer is valid, so the search finds the 4000 bytes, but they are no archive and the
    // library refuses to open them.
    WriteProgram(Filler(4000, 5));
    SkinRUZ refused("C:\\Setup\\ebh-updater.exe");
    EXPECT_FALSE(refused.OpenFromArchive(nullptr, nullptr));
    // No name was set, so the default is still in place after the failed open.
    EXPECT_STREQ(refused.GetName(), "TNskin.ruz");
    EXPECT_EQ(refused.GetArchive(), nullptr);
}

TEST_F(SkinOpenTest, StartUpEnablesTheSkinFromThePatchArchive)
{
    // This program carries no appended archive, so a skin can come from the patch archive alone.
    TarnvaleTest::WriteHostFile(Host("Setup/ebh-updater"), "not an archive");
    AppTest::WriteMinimalGame(Host("Setup"));
    shell_->GetSettings().bootstrapPath = "C:\\Setup\\";
    const std::string path = "--path=" + Host("Setup/ebh-updater");
    const char* arguments[] = {"ebh-updater", path.c_str()};
    AppTest::ArchiveFiles files = AppTest::MinimalPatch();
    // The patch signed as the maker's, which start-up checks before it goes on.
    const TarnvaleTest::TestSigningKeys keys(Host("keys.txt"));
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    keys.Sign(Host("Setup/ebh-patch.RUZ"), "", "Tvtests");
    ASSERT_TRUE(RunStartup(2, arguments)) << GetStartupFailedStep();
    // A patch without a skin is no error: start-up succeeds and goes on unskinned.
    EXPECT_FALSE(SkinEnabled());

    // The second start-up must begin from the state of a fresh process and not find what the first
    // one left in the globals.
    AppTest::ResetProgramGlobals();
    files["InstallCD/Unpack/SkinUpdater.ruz"] = SkinTest::Text(SkinArchive("inner.txt"));
    fs::remove(Host("Setup/ebh-patch.RUZ"));
    AppTest::WritePatchArchive(Host("Setup/ebh-patch.RUZ"), files);
    // The archive's contents changed, so the earlier signature does not cover them and it is
    // signed anew.
    keys.Sign(Host("Setup/ebh-patch.RUZ"), "", "Tvtests");
    ASSERT_TRUE(RunStartup(2, arguments)) << GetStartupFailedStep();
    EXPECT_TRUE(SkinEnabled());
    // A path inside the patch archive, not one in the temporary folder, shows which source was
    // used.
    EXPECT_STREQ(SkinRUZ::Instance().GetPath(), "InstallCD\\Unpack\\SkinUpdater.ruz");
    EXPECT_TRUE(Holds(SkinRUZ::Instance(), "inner.txt"));
}

} // namespace
