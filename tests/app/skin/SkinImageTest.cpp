// Tests of the skin images: the BMP and JPEG decoders over fixtures written from their formats, and
// the image manager's locale rule and cache over a skin archive written by the archive library.
#include "SkinFixtures.h"
#include "app/AppFixture.h"

#include "app/skin/CSkinResMng.h"
#include "app/skin/SkinImageDecoder.h"
#include "app/skin/SkinRUZ.h"

#include "engine/base/SymbolTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using SkinTest::Bmp;
using SkinTest::BmpFile;
using SkinTest::Bytes;

namespace {

// Runs the decoder once and checks on each call what every result must satisfy: success goes
// together with a non-empty pixel vector, and the vector holds exactly width times height pixels.
// A refused file must therefore leave no pixels and a zero width or height. The pixels come back
// top row first as 0x00RRGGBB, whatever order the file stores them in.
std::vector<uint32_t> Decode(const Bytes& file, bool* decoded = nullptr)
{
    SkinBitmap bitmap;
    const bool ok = DecodeSkinImage(file.data(), file.size(), bitmap);
    if (decoded != nullptr)
        *decoded = ok;
    EXPECT_EQ(ok, !bitmap.pixels.empty());
    EXPECT_EQ(bitmap.pixels.size(), size_t(bitmap.width) * bitmap.height);
    return bitmap.pixels;
}

// The pixels are dropped, but the checks inside Decode still run, so each refusal below also
// proves that the bitmap was left empty.
bool Decodes(const Bytes& file)
{
    bool decoded = false;
    Decode(file, &decoded);
    return decoded;
}

// 3 x 2 pixels, stored from the bottom, four palette colours; index 5 lies past them.
Bmp PaletteBmp()
{
    // Three one-byte indexes are padded to a row of four bytes, so the fourth byte of each row is
    // no pixel.
    Bmp bmp;
    bmp.width = 3;
    bmp.height = 2;
    bmp.bits = 8;
    bmp.coloursUsed = 4;
    bmp.palette = {0x112233, 0xFF00FF, 0x00FF00, 0x0000FF};
    bmp.pixels = {1, 2, 3, 0, /* top row: */ 0, 1, 5, 0};
    return bmp;
}

TEST(SkinImageDecoderTest, UncompressedBmpRowsOfEightTwentyFourAndThirtyTwoBits)
{
    // The top row 0, 1, 5 comes first in the result although it is stored last. Index 5 has no
    // palette entry and gives black instead of a refusal.
    EXPECT_EQ(Decode(BmpFile(PaletteBmp())),
              (std::vector<uint32_t>{0x112233, 0xFF00FF, 0x000000, 0xFF00FF, 0x00FF00, 0x0000FF}));

    // 2 x 2, 24 bits, stored from the top, written out field by field.
    const Bytes topDown = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                    // file header
        40, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0,      // size, width, height -2, planes, bits
        0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // compression .. colours
        0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0,                          // red, green, padding
        0xFF, 0x00, 0x00, 0x12, 0x34, 0x56, 0, 0,                          // blue, 0x563412, padding
    };
    // Each pixel is stored blue, green, red, so the bytes 0x12, 0x34, 0x56 read as 0x563412. Two
    // pixels take six bytes and the row is padded to eight; the negative height means that the
    // first stored row is the top one.
    const std::vector<uint32_t> expected = {0xFF0000, 0x00FF00, 0x0000FF, 0x563412};
    EXPECT_EQ(Decode(topDown), expected);

    // The same pixels in the longer header forms, and as 32 bits from the bottom (the fourth byte
    // is not part of the colour).
    for (uint32_t infoSize : {52u, 56u, 108u, 124u}) {
        // Only the header grows here. The pixel bytes are those after the 54 header bytes of the
        // file above, so a decoder that took the pixel start or the row order from a fixed header
        // size would give other colours.
        Bmp bmp;
        bmp.width = 2;
        bmp.height = -2;
        bmp.infoSize = infoSize;
        bmp.pixels = Bytes(topDown.begin() + 54, topDown.end());
        EXPECT_EQ(Decode(BmpFile(bmp)), expected) << infoSize;
    }
    // The bottom row is stored first: 0xFF, 0x00, 0x00, 0x80 is blue, third in the expected list.
    // Two four-byte pixels fill eight bytes, so there is no padding. The fourth bytes differ on
    // purpose and must not reach the result.
    Bmp wide;
    wide.width = 2;
    wide.height = 2;
    wide.bits = 32;
    wide.pixels = {0xFF, 0x00, 0x00, 0x80, 0x12, 0x34, 0x56, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x7F};
    EXPECT_EQ(Decode(BmpFile(wide)), expected);
}

TEST(SkinImageDecoderTest, BmpFormsItDoesNotReadAndDamagedFilesAreRefused)
{
    struct Case {
        const char* name;
        void (*change)(Bmp&);
    };
    // Each case spoils one property of a file that the test above shows to be readable, so a
    // refusal can be put down to that change. The most negative height has no positive counterpart
    // in 32 bits. 8192 x 8192 is 67,108,864 pixels. A palette of 200 entries needs 800 bytes, far
    // more than this small file has. The byte removed last is only the padding of the top row, and
    // even that must be present.
    const Case cases[] = {
        {"run-length rows", [](Bmp& b) { b.compression = 1; }},
        {"bit-field rows", [](Bmp& b) { b.compression = 3; }},
        {"4 bits", [](Bmp& b) { b.bits = 4; }},
        {"16 bits", [](Bmp& b) { b.bits = 16; }},
        {"1 bit", [](Bmp& b) { b.bits = 1; }},
        {"the old 12-byte header", [](Bmp& b) { b.infoSize = 12; }},
        {"an unknown header size", [](Bmp& b) { b.infoSize = 64; }},
        {"two planes", [](Bmp& b) { b.planes = 2; }},
        {"width 0", [](Bmp& b) { b.width = 0; }},
        {"negative width", [](Bmp& b) { b.width = -3; }},
        {"height 0", [](Bmp& b) { b.height = 0; }},
        {"the most negative height", [](Bmp& b) { b.height = INT32_MIN; }},
        {"too wide", [](Bmp& b) { b.width = 100000; }},
        {"more pixels than allowed", [](Bmp& b) { b.width = 8192, b.height = 8192; }},
        {"more than 256 colours", [](Bmp& b) { b.coloursUsed = 257; }},
        {"the palette beyond the file", [](Bmp& b) { b.coloursUsed = 200; }},
        {"a row short", [](Bmp& b) { b.height = 3; }},
        {"one byte short", [](Bmp& b) { b.pixels.pop_back(); }},
    };
    // A fresh bitmap for each case keeps one change from leaking into the next.
    for (const Case& test : cases) {
        Bmp bmp = PaletteBmp();
        test.change(bmp);
        EXPECT_FALSE(Decodes(BmpFile(bmp))) << test.name;
    }
    // Pixel data said to start beyond the file.
    Bytes file = BmpFile(PaletteBmp());
    // Bytes 10 to 13 of the file header hold the offset of the pixel data.
    SkinTest::Put32(file, 10, 0xFFFFFFF0);
    EXPECT_FALSE(Decodes(file));
    // Every shorter piece of a whole file, and bytes of no known kind.
    const Bytes whole = BmpFile(PaletteBmp());
    // Size 0 is included, where the vector may hand the decoder a null pointer together with the
    // zero size.
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(Decodes(Bytes(whole.begin(), whole.begin() + size))) << size;
    EXPECT_FALSE(Decodes({'G', 'I', 'F', '8', '9', 'a', 0, 0}));
}

// Compares red, green and blue separately, because a small error in red is a huge one in the
// packed number: 0x102030 and 0x182030 differ by 8 in red alone and pass with tolerance 8. The
// sizes are compared first so that the index stays inside both vectors. A failed assertion leaves
// only this helper; the calling test goes on.
void ExpectNear(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& expected, int tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t index = 0; index < actual.size(); ++index)
        for (int shift : {0, 8, 16})
            ASSERT_NEAR(int(actual[index] >> shift & 0xFF), int(expected[index] >> shift & 0xFF), tolerance)
                << "pixel " << index << " " << std::hex << actual[index];
}

TEST(SkinImageDecoderTest, JpegBaselineProgressiveAndGreyDecodeToTheirPixels)
{
    // JPEG loses detail, so the pixels are compared with a tolerance of 8 for each channel. The
    // last two arguments of the fixture choose a grey file and a progressive one.
    const std::vector<uint32_t> quarters = SkinTest::Quarters();
    ExpectNear(Decode(SkinTest::JpegFile(16, 16, quarters)), quarters, 8);
    ExpectNear(Decode(SkinTest::JpegFile(16, 16, quarters, false, true)), quarters, 8);
    // The grey expectation repeats the green channel in all three: 0x00FF00 becomes 0xFFFFFF, and
    // 0x0000FF becomes 0x000000.
    std::vector<uint32_t> grey(quarters.size());
    for (size_t index = 0; index < grey.size(); ++index)
        grey[index] = (quarters[index] >> 8 & 0xFF) * 0x010101;
    ExpectNear(Decode(SkinTest::JpegFile(16, 16, quarters, true)), grey, 8);
}

TEST(SkinImageDecoderTest, DamagedJpegFilesAreRefused)
{
    // The loop reaches the file that lacks only its last byte, so an incomplete end marker is
    // enough for a refusal.
    const Bytes whole = SkinTest::JpegFile(16, 16, SkinTest::Quarters());
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(Decodes(Bytes(whole.begin(), whole.begin() + size))) << size;
    // A frame header stating 65535 x 65535 pixels is refused before any pixel is made.
    Bytes huge = whole;
    // After the marker 0xFF 0xC0 come two length bytes and one precision byte, then height and
    // width with two bytes each, at offsets 5 to 8. The loop bound keeps these writes inside the
    // file.
    for (size_t at = 0; at + 9 < huge.size(); ++at) {
        if (huge[at] == 0xFF && huge[at + 1] == 0xC0) {
            huge[at + 5] = huge[at + 6] = huge[at + 7] = huge[at + 8] = 0xFF;
            break;
        }
    }
    EXPECT_FALSE(Decodes(huge));
    // Scrambled entropy-coded data.
    Bytes scrambled = whole;
    // Inside coded data 0xFF starts a marker unless a zero follows. The last two bytes, the end
    // marker, stay as they are, so the refusal does not come from a missing end.
    for (size_t at = scrambled.size() / 2; at < scrambled.size() - 2; at += 3)
        scrambled[at] = 0xFF;
    EXPECT_FALSE(Decodes(scrambled));
}

// Puts a skin archive inside a parent archive and opens it from there. The base fixture has to be
// set up first, because the host paths come from it. A failed assertion in SetUp keeps the test
// body from running.
class SkinResMngTest : public AppTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        std::filesystem::create_directories(Host("make"));
        // All JPEG entries share these bytes, so the tests tell the copies apart by key or handle,
        // not by their pixels.
        red_ = SkinTest::Text(SkinTest::JpegFile(16, 16, std::vector<uint32_t>(256, 0xFF0000)));
        AppTest::ArchiveFiles files = {
            {"btn_ok_normal.jpg", red_},
            {"enUS/btn_ok_normal.jpg", red_},
            {"deDE/btn_cancel_normal.jpg", red_},
            {"btn_cancel_normal.jpg", red_},
            {"enGB/btn_repair_normal.jpg", red_},
            {"enUS/btn_repair_normal.jpg", red_},
            {"btn_repair_normal.jpg", red_},
            {"enUS/btn_window_close_normal.bmp", SkinTest::Text(BmpFile(PaletteBmp()))},
            {"btn_window_close_over.bmp", SkinTest::Text(BmpFile(PaletteBmp()))},
            {"progressbar.bmp", SkinTest::Text(BmpFile(PaletteBmp())).substr(0, 60)},
            {"empty.bmp", ""},
        };
        AppTest::WritePatchArchive(Host("make/skin.ruz"), files);
        AppTest::WritePatchArchive(Host("make/parent.ruz"),
                                   {{"SkinUpdater.ruz", TarnvaleTest::ReadHostFile(Host("make/skin.ruz"))}});
        Result result;
        ASSERT_FALSE(parent_.Open(result, "C:\\make\\parent.ruz", 1000).IsError());
        // The name selects the entry of the parent archive, so it is set before opening.
        skin_.SetName("SkinUpdater.ruz");
        ASSERT_TRUE(skin_.OpenFromArchive(parent_.GetHandle(), nullptr));
    }
    void TearDown() override
    {
        // Closed in the reverse order of opening: the skin lives inside the parent.
        skin_.Close();
        Result result;
        parent_.Close(result);
        AppFixture::TearDown();
    }
    // An image that cannot be loaded gives an empty key, which the locale cases use to expect a
    // miss.
    std::string KeyOf(CSkinResMng& images, const char* name)
    {
        return images.GetImageKey(images.LoadImage(name));
    }

    std::string red_;
    RUZArchive parent_;
    SkinRUZ skin_{"C:\\none.exe"};
};

TEST_F(SkinResMngTest, ALocaleCopyFirstThenTheFallbackLocaleThenTheBareName)
{
    struct Case {
        const char* locale;
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        // deDE has no fallback: the enUS copy is not taken.
        {"deDE", "btn_ok_normal.jpg", "btn_ok_normal.jpg"},
        {"deDE", "btn_cancel_normal.jpg", "deDE/btn_cancel_normal.jpg"},
        {"enGB", "btn_repair_normal.jpg", "enGB/btn_repair_normal.jpg"},
        {"enGB", "btn_ok_normal.jpg", "enUS/btn_ok_normal.jpg"},
        {"enGB", "btn_cancel_normal.jpg", "btn_cancel_normal.jpg"},
        {"enUS", "btn_window_close_normal.bmp", "enUS/btn_window_close_normal.bmp"},
        {"", "btn_ok_normal.jpg", "enUS/btn_ok_normal.jpg"}, // 0 is enUS
        {"esMX", "btn_window_over.bmp", ""},
    };
    // A new manager for each case, so that no image cached under an earlier locale can answer.
    for (const Case& test : cases) {
        CSkinResMng images(skin_);
        images.SetLocale(test.locale);
        EXPECT_EQ(KeyOf(images, test.name), test.key) << test.locale << " " << test.name;
    }
}

TEST_F(SkinResMngTest, EachKeyIsLoadedOnceAndTheCacheIsAskedBeforeTheArchive)
{
    CSkinResMng images(skin_);
    images.SetLocaleCode(kLocaleEnUS);
    SkinBitmapHandle first = images.LoadImage("btn_ok_normal.jpg");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 16u);
    EXPECT_EQ(images.LoadImage("btn_ok_normal.jpg"), first);
    // The fallback's key is found loaded already.
    images.SetLocale("enGB");
    EXPECT_EQ(images.LoadImage("btn_ok_normal.jpg"), first);
    EXPECT_EQ(images.GetImageCount(), 1u);
    // The bare name is another key, and another bitmap.
    images.SetLocale("frFR");
    // There is no frFR copy and no fallback to enUS, so the bare entry is loaded although the enUS
    // one is cached.
    SkinBitmapHandle bare = images.LoadImage("btn_ok_normal.jpg");
    EXPECT_NE(bare, first);
    EXPECT_EQ(images.GetImageCount(), 2u);
    images.ReleaseAll();
    EXPECT_EQ(images.GetImageCount(), 0u);
    // After the release the old handle serves only as a value to look up, and it is no longer
    // known.
    EXPECT_EQ(images.GetImageKey(first), "");
}

TEST_F(SkinResMngTest, MissingDamagedAndEmptyImagesGiveNull)
{
    CSkinResMng images(skin_);
    EXPECT_EQ(images.LoadImage("progressbar.bmp"), nullptr);
    EXPECT_EQ(images.LoadImage("empty.bmp"), nullptr);
    EXPECT_EQ(images.LoadImage("main_backgnd.jpg"), nullptr);
    // Failed loads leave no entry in the cache.
    EXPECT_EQ(images.GetImageCount(), 0u);
    EXPECT_NE(images.LoadImage("btn_window_close_over.bmp"), nullptr);
    // Without a skin archive nothing is looked for, not even in the other open archives.
    SkinRUZ closed("C:\\none.exe");
    CSkinResMng none(closed);
    EXPECT_EQ(none.LoadImage("SkinUpdater.ruz"), nullptr);
}

TEST_F(SkinResMngTest, TheDialogLocaleComesFromTheLocalizationTable)
{
    EXPECT_EQ(SkinLocaleFromLocalization(), kLocaleEnUS);
    InstallerLocalization::Get().SetSymbol("LocaleString", "deDE");
    // The four letters are packed with the first in the highest byte: d, e, D, E are 0x64, 0x65,
    // 0x44, 0x45. A shorter text leaves zero bytes at the low end, which are dropped when the code
    // is turned back into text.
    EXPECT_EQ(SkinLocaleFromLocalization(), 0x64654445u);
    EXPECT_EQ(LocaleCodeText(SkinLocaleFromLocalization()), "deDE");
    // A localized text is data: one with a conversion is refused and counts as missing.
    InstallerLocalization::Get().SetSymbol("LocaleString", "%s%s%n");
    EXPECT_EQ(SkinLocaleFromLocalization(), kLocaleEnUS);
    EXPECT_EQ(LocaleCodeFromText("en"), 0x656E0000u);
    EXPECT_EQ(LocaleCodeText(0x656E0000u), "en");
    EXPECT_EQ(FallbackLocale(LocaleCodeFromText("enCN")), LocaleCodeFromText("zhCN"));
    EXPECT_EQ(FallbackLocale(LocaleCodeFromText("enTW")), LocaleCodeFromText("zhTW"));
    EXPECT_EQ(FallbackLocale(LocaleCodeFromText("esMX")), LocaleCodeFromText("esES"));
    // Zero means no fallback, so the search goes from the locale's own copy straight to the bare
    // name.
    EXPECT_EQ(FallbackLocale(LocaleCodeFromText("zhCN")), 0u);
}

} // namespace
