// SkinGeometry.h - the arithmetic and the state decisions of the skinned window classes: the scroll
// bar's thumb, the progress bar's fill end, the window regions of a skinned dialog and of a button, the
// caption font, which image a button shows, how a static lays out its text, how a list row is drawn.
//
// Portable, so that both builds test it; the skinned windows on Windows only apply the results.
#pragma once

#include "app/skin/SkinLayout.h"

#include <array>
#include <cstdint>

struct SkinPoint {
    int x;
    int y;
    bool operator==(const SkinPoint&) const = default;
};

// The rounding multiply-divide of the window system: a x b / c rounded to the nearest whole number,
// halves away from zero; -1 when c is 0.
int MulDivRounded(int a, int b, int c);

// The thumb of a vertical scroll bar between its two arrows. page is -1 when the bar has none.
struct ScrollThumb {
    int top;
    int height;
};
// The thumb is as tall as the track when the page is below 1, the range is empty or the page is not
// smaller than the range, else page x track / range. Its top follows the position (clamped into the
// range) over maximum - page - minimum; where that is 0 or less (a page as large as the range) the
// thumb stands at the up arrow's bottom.
ScrollThumb ComputeScrollThumb(int upArrowBottom, int downArrowTop, int minimum, int maximum, int position,
                               int page);
// The position a thumb top stands for: 0 when the thumb fills the track; with a page above 0 and
// smaller than the range, (range - page) x offset / free track, else offset x range / free track.
int ScrollPositionFromThumbTop(int thumbTop, int upArrowBottom, int downArrowTop, int thumbHeight, int minimum,
                               int maximum, int page);

// Where a progress bar's fill ends: area left + width x (position - minimum) / (maximum - minimum)
// with a 64-bit product; at the area's left when the range is empty or reversed.
int ProgressFillEnd(int areaLeft, int areaRight, int minimum, int maximum, int position);

// The region of a skinned dialog over its background image of width x height: the top corners cut
// in steps, the bottom corners square (17 points, the last closing the polygon).
std::array<SkinPoint, 17> DialogRegionPoints(int width, int height);
// The region of a skinned button of width x height with its corners cut by corner pixels.
std::array<SkinPoint, 8> ButtonRegionPoints(int width, int height, int corner);

// The height of the caption font made from the default GUI font's height: one point larger, at the
// screen's dots per inch (-11 at 96 gives -12).
int CaptionFontHeight(int height, int dotsPerInch);

// Which of its four images a skinned button shows, in the order the button is given them.
enum class SkinButtonImage { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };
// Disabled before pressed before hover; otherwise the normal image.
SkinButtonImage ChooseButtonImage(bool disabled, bool pressed, bool hover);
// The tick image drawn over a button: -1 none (not checked, or not both tick images given), 0 the
// enabled tick, 1 the disabled one, by the window's enabled state.
int ChooseTickImage(bool checked, bool bothTickImages, bool windowEnabled);

// The window system's draw-text flags and static-control styles that the skinned windows decide on,
// by value (the Windows build checks them against the system's own).
enum SkinTextFlag : uint32_t {
    kSkinTextCenter = 0x1,
    kSkinTextRight = 0x2,
    kSkinTextVCenter = 0x4,
    kSkinTextBottom = 0x8,
    kSkinTextWordBreak = 0x10,
    kSkinTextSingleLine = 0x20,
    kSkinTextNoPrefix = 0x800,
    kSkinTextPathEllipsis = 0x4000,
    kSkinTextEndEllipsis = 0x8000,
    kSkinTextWordEllipsis = 0x40000,
};
enum SkinStaticStyle : uint32_t {
    kSkinStaticCenter = 0x1,
    kSkinStaticRight = 0x2,
    kSkinStaticSimple = 0xB,
    kSkinStaticLeftNoWordWrap = 0xC,
    kSkinStaticTypeMask = 0x1F,
    kSkinStaticPathEllipsis = 0x8000,
    kSkinStaticEllipsisMask = 0xC000,
};

// The draw-text flags of a skinned static's text: the static's own flags with word breaking and no
// prefix, aligned by its style; an ellipsis style gives word ellipsis, the path-ellipsis style path
// ellipsis on one line; the simple and no-wrap styles draw one line without breaking or ellipsis.
uint32_t StaticTextFlags(uint32_t style, uint32_t drawTextFlags);
// Whether the text is measured first to be centred vertically or put at the bottom: vertical centre
// or bottom flags without a single line or an ellipsis, which the window system places by itself.
bool StaticTextIsMeasured(uint32_t flags);
// How far a measured text moves down in its box: the free height, half of it to centre; never up.
int StaticTextShift(uint32_t flags, int boxHeight, int textHeight);

// The painted caption of a skinned dialog: a strip of 27 pixels at the client area's top.
inline constexpr int kSkinCaptionHeight = 27;
// The top-left corner of a caption button (1 close, 2 minimise) below the client area's top right.
SkinPoint CaptionButtonPosition(int which, int clientRight, int clientTop);
// Where the caption text goes: right of the icon when there is one.
SkinRect CaptionTextRect(bool hasIcon);
// A press that drags the window by its painted caption: in the strip, while not maximised.
bool StartsCaptionDrag(int x, int y, const SkinRect& client, bool maximised);
// A double click that closes the dialog: on the icon (8, 8)-(24, 24), while one is set.
bool ClosesByIcon(int x, int y, bool hasIcon);

// The item states a list row is drawn by, by value.
enum SkinListItemState : uint32_t {
    kSkinItemFocused = 0x1,
    kSkinItemSelected = 0x2,
    kSkinItemDropHighlighted = 0x8,
};
// A row is highlighted when drop-highlighted, or selected while the list has the focus or always
// shows its selection.
bool ListRowHighlighted(uint32_t state, bool listHasFocus, bool showSelectionAlways);
// The text alignment of a list column's or a header item's format (left 0, right 1, centre 2 in its
// two low bits) as draw-text flags.
uint32_t ColumnTextAlignment(int format);
