// Tests of the skinned windows' arithmetic and decisions: thumb, fill end, regions, caption font and
// caption hits, a button's image, a static's text flags, a list row's highlight.
#include "app/skin/SkinGeometry.h"

#include <gtest/gtest.h>

namespace {

TEST(SkinGeometry, ScrollThumbFollowsPageAndPosition)
{
    // Arrows end at 17 and start at 117: a track of 100.
    const struct {
        int minimum, maximum, position, page;
        int top, height;
    } cases[] = {
        {0, 100, 0, 25, 17, 25},     // a quarter page at the start
        {0, 100, 75, 25, 92, 25},    // at maximum - page: the thumb touches the down arrow
        {0, 100, 500, 25, 92, 25},   // a position past the range is clamped
        {0, 100, 50, 100, 17, 100},  // page = range: divisor 0, a full thumb at the up arrow
        {0, 100, 50, 150, 17, 100},  // page above the range: divisor below 0, the same
        {0, 100, 50, -1, 17, 100},   // no page: a full thumb, nothing left to move in
        {10, 10, 10, 5, 17, 100},    // empty range
        {0, 3, 1, 1, 50, 33},        // truncated: 1 x 100 / 3 = 33, 17 + 1 x 67 / 2 = 50
    };
    for (const auto& c : cases) {
        const ScrollThumb thumb = ComputeScrollThumb(17, 117, c.minimum, c.maximum, c.position, c.page);
        EXPECT_EQ(thumb.height, c.height) << c.minimum << ".." << c.maximum << " at " << c.position << " page " << c.page;
        EXPECT_EQ(thumb.top, c.top) << c.minimum << ".." << c.maximum << " at " << c.position << " page " << c.page;
    }
}

TEST(SkinGeometry, PositionFromAThumbTop)
{
    const struct {
        int thumbTop, thumbHeight, minimum, maximum, page;
        int position;
    } cases[] = {
        {17, 100, 0, 100, 100, 0},  // the thumb fills the track: 0 wherever it is
        {60, 100, 0, 100, 100, 0},
        {92, 25, 0, 100, 25, 75},   // at the bottom: maximum - page
        {54, 25, 0, 100, 25, 37},   // (100 - 25) x 37 / 75
        {67, 20, 0, 160, -1, 100},  // no page: offset x range / free track
        {17, 25, 0, 100, 25, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScrollPositionFromThumbTop(c.thumbTop, 17, 117, c.thumbHeight, c.minimum, c.maximum, c.page),
                  c.position)
            << c.thumbTop << " " << c.thumbHeight << " page " << c.page;
}

TEST(SkinGeometry, ProgressFillEnd)
{
    const struct {
        int left, right, minimum, maximum, position;
        int end;
    } cases[] = {
        {10, 210, 0, 10000, 5000, 110},     // half the area
        {10, 210, 0, 10000, 0, 10},
        {10, 210, 0, 10000, 10000, 210},
        {0, 65535, 0, 65535, 65535, 65535}, // the product needs 64 bits
        {10, 210, 7, 7, 7, 10},             // equal bounds: the area's left, no division by zero
        {10, 210, 9, 3, 5, 10},             // reversed bounds
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressFillEnd(c.left, c.right, c.minimum, c.maximum, c.position), c.end)
            << c.minimum << ".." << c.maximum << " at " << c.position;
}

TEST(SkinGeometry, RegionsOfADialogAndAButton)
{
    const auto dialog = DialogRegionPoints(100, 50);
    const std::array<SkinPoint, 17> expectedDialog{{{0, 5}, {1, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 1}, {5, 0}, {94, 0},
                                                    {95, 1}, {96, 1}, {97, 2}, {99, 3}, {99, 4}, {100, 5}, {100, 50},
                                                    {0, 50}, {0, 5}}};
    EXPECT_EQ(dialog, expectedDialog);
    const auto button = ButtonRegionPoints(100, 50, 3);
    const std::array<SkinPoint, 8> expectedButton{
        {{0, 3}, {3, 0}, {97, 0}, {100, 3}, {100, 46}, {97, 49}, {3, 49}, {0, 46}}};
    EXPECT_EQ(button, expectedButton);
}

TEST(SkinGeometry, CaptionFontIsOnePointLarger)
{
    EXPECT_EQ(CaptionFontHeight(-11, 96), -12);
    EXPECT_EQ(CaptionFontHeight(-13, 120), -15); // -7.8 rounds to -8 points, 9 points at 120 dpi = 15
    EXPECT_EQ(MulDivRounded(-11, 72, 96), -8);   // -8.25
    EXPECT_EQ(MulDivRounded(3, 1, 2), 2);        // halves away from zero
    EXPECT_EQ(MulDivRounded(-3, 1, 2), -2);
    EXPECT_EQ(MulDivRounded(5, 5, 0), -1);
}

TEST(SkinGeometry, AButtonShowsDisabledBeforePressedBeforeHover)
{
    const struct {
        bool disabled, pressed, hover;
        SkinButtonImage image;
    } cases[] = {
        {false, false, false, SkinButtonImage::Normal}, {false, false, true, SkinButtonImage::Hover},
        {false, true, true, SkinButtonImage::Pressed},  {true, true, true, SkinButtonImage::Disabled},
        {true, false, false, SkinButtonImage::Disabled},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseButtonImage(c.disabled, c.pressed, c.hover), c.image)
            << c.disabled << c.pressed << c.hover;
    EXPECT_EQ(ChooseTickImage(true, true, true), 0);
    EXPECT_EQ(ChooseTickImage(true, true, false), 1);
    EXPECT_EQ(ChooseTickImage(false, true, true), -1);
    EXPECT_EQ(ChooseTickImage(true, false, true), -1); // one tick image is not enough
}

TEST(SkinGeometry, StaticTextFlagsFollowTheStyle)
{
    constexpr uint32_t base = kSkinTextWordBreak | kSkinTextNoPrefix;
    const struct {
        uint32_t style, own;
        uint32_t flags;
    } cases[] = {
        {0x0, 0, base},
        {0x1, kSkinTextVCenter, base | kSkinTextCenter | kSkinTextVCenter}, // SS_CENTER
        {0x2, kSkinTextBottom, base | kSkinTextRight | kSkinTextBottom},    // SS_RIGHT
        {0xB, 0, kSkinTextNoPrefix | kSkinTextSingleLine},                  // SS_SIMPLE: neither 0x1 nor 0x2
        {0xC | 0x4000, 0, kSkinTextNoPrefix | kSkinTextSingleLine},         // no-wrap drops the ellipsis
        {0x4000, 0, base | kSkinTextWordEllipsis},                          // end ellipsis style
        {0xC000, 0, base | kSkinTextWordEllipsis},                          // word ellipsis style
        {0x8000, 0, base | kSkinTextPathEllipsis | kSkinTextSingleLine},    // path ellipsis
    };
    for (const auto& c : cases)
        EXPECT_EQ(StaticTextFlags(c.style, c.own), c.flags) << std::hex << c.style << " " << c.own;
}

TEST(SkinGeometry, AMeasuredStaticTextMovesDownByItsFreeHeight)
{
    const struct {
        uint32_t flags;
        int box, text;
        bool measured;
        int shift;
    } cases[] = {
        {kSkinTextVCenter | kSkinTextWordBreak, 19, 13, true, 3},
        {kSkinTextVCenter, 20, 13, true, 3}, // half of 7, truncated
        {kSkinTextBottom, 40, 13, true, 27},
        {kSkinTextBottom, 10, 26, true, 0},  // taller than the box: not moved up
        {kSkinTextVCenter | kSkinTextSingleLine, 19, 13, false, 0}, // the system centres one line itself
        {kSkinTextVCenter | kSkinTextWordEllipsis, 19, 13, false, 0},
        {kSkinTextWordBreak, 19, 13, false, 0}, // top aligned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StaticTextIsMeasured(c.flags), c.measured) << std::hex << c.flags;
        EXPECT_EQ(StaticTextShift(c.flags, c.box, c.text), c.shift) << std::hex << c.flags;
    }
}

TEST(SkinGeometry, CaptionButtonsStripAndIcon)
{
    EXPECT_EQ(CaptionButtonPosition(1, 530, 0), (SkinPoint{503, 4}));
    EXPECT_EQ(CaptionButtonPosition(2, 530, 0), (SkinPoint{480, 4}));
    const SkinRect plain = CaptionTextRect(false), withIcon = CaptionTextRect(true);
    EXPECT_EQ(plain.left, 10);
    EXPECT_EQ(plain.right, 260);
    EXPECT_EQ(withIcon.left, 30);
    EXPECT_EQ(withIcon.right, 280);
    EXPECT_EQ(withIcon.bottom, 27);

    const SkinRect client{0, 0, 400, 300};
    EXPECT_TRUE(StartsCaptionDrag(100, 26, client, false));
    EXPECT_FALSE(StartsCaptionDrag(100, 27, client, false)); // below the strip
    EXPECT_FALSE(StartsCaptionDrag(100, 5, client, true));   // maximised: no drag
    EXPECT_FALSE(StartsCaptionDrag(100, 5, SkinRect{0, 0, 400, 4}, false)); // the strip is cut to the client

    EXPECT_TRUE(ClosesByIcon(8, 8, true));
    EXPECT_TRUE(ClosesByIcon(23, 23, true));
    EXPECT_FALSE(ClosesByIcon(24, 10, true));
    EXPECT_FALSE(ClosesByIcon(10, 10, false)); // no icon set
}

TEST(SkinGeometry, ListRowHighlightAndColumnAlignment)
{
    const struct {
        uint32_t state;
        bool focus, showAlways;
        bool highlighted;
    } cases[] = {
        {kSkinItemSelected, true, false, true},
        {kSkinItemSelected, false, false, false}, // selected in a list without the focus
        {kSkinItemSelected, false, true, true},   // ... that always shows its selection
        {kSkinItemDropHighlighted, false, false, true},
        {kSkinItemFocused, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListRowHighlighted(c.state, c.focus, c.showAlways), c.highlighted)
            << c.state << " " << c.focus << c.showAlways;
    EXPECT_EQ(ColumnTextAlignment(0), 0u);
    EXPECT_EQ(ColumnTextAlignment(1), kSkinTextRight);
    EXPECT_EQ(ColumnTextAlignment(2), kSkinTextCenter);
    EXPECT_EQ(ColumnTextAlignment(0x4000 | 2), kSkinTextCenter); // other format bits
}

} // namespace
