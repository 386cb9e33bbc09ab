// SkinGeometry.cpp - the arithmetic of the skinned window classes.
#include "app/skin/SkinGeometry.h"

#include <algorithm>
#include <cstdlib>

// Holds the sums behind the skinned windows: scroll thumbs, progress fill, outlines, caption
// areas, and the choice of images and text flags. The functions keep no state and touch no window,
// so callers pass in sizes, styles and positions and draw from the answer. Products are formed in
// 64 bits before dividing. The two thumb functions are a pair, one turning a position into a place
// on the track and the other turning a dragged place back.
int MulDivRounded(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    // Adding half the divisor rounds halves away from zero: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and
    // -5 * 1 / 2 gives -3.
    const int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    return static_cast<int>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

namespace {

bool ThumbFillsTrack(int minimum, int maximum, int page)
{
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    return page < 1 || range <= 0 || page >= range;
}

} // namespace

ScrollThumb ComputeScrollThumb(int upArrowBottom, int downArrowTop, int minimum, int maximum, int position, int page)
{
    const int64_t track = std::max(0, downArrowTop - upArrowBottom);
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    ScrollThumb thumb{upArrowBottom, static_cast<int>(track)};
    // A page below 1 or as large as the range leaves the thumb filling the track. This test also
    // keeps the division away from a zero range.
    if (!ThumbFillsTrack(minimum, maximum, page))
        thumb.height = static_cast<int>(page * track / range);
    position = std::clamp(position, minimum, std::max(minimum, maximum));
    const int64_t divisor = static_cast<int64_t>(maximum) - page - minimum;
    if (divisor > 0) {
        // The last reachable position is maximum - page. With arrows at 17 and 117, range 0 to 200
        // and page 50, the thumb is 25 high; position 150 puts its top at 17 + 150 * 75 / 150 =
        // 92, so it ends at 117.
        const int64_t along = std::min<int64_t>(static_cast<int64_t>(maximum) - page, position);
        thumb.top = static_cast<int>(upArrowBottom + along * (track - thumb.height) / divisor);
    }
    return thumb;
}

int ScrollPositionFromThumbTop(int thumbTop, int upArrowBottom, int downArrowTop, int thumbHeight, int minimum,
                               int maximum, int page)
{
    const int64_t free = static_cast<int64_t>(downArrowTop) - upArrowBottom - thumbHeight;
    if (free <= 0)
        return 0;
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    const int64_t offset = static_cast<int64_t>(thumbTop) - upArrowBottom;
    // For the same bar, a thumb top of 92 gives 150 * 75 / 75 = 150.
    if (page > 0 && page < range)
        return static_cast<int>((range - page) * offset / free);
    return static_cast<int>(offset * range / free);
}

int ProgressFillEnd(int areaLeft, int areaRight, int minimum, int maximum, int position)
{
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    if (range <= 0)
        return areaLeft;
    const int64_t width = static_cast<int64_t>(areaRight) - areaLeft;
    // An area from 10 to 210 with range 0 to 10000 and position 2500 ends at 10 + 200 * 2500 /
    // 10000 = 60. The position is not clamped, so it must lie within the range.
    return static_cast<int>(areaLeft + width * (static_cast<int64_t>(position) - minimum) / range);
}

std::array<SkinPoint, 17> DialogRegionPoints(int width, int height)
{
    const int w = width, h = height;
    // Only the top corners are rounded; the last point repeats the first to close the outline.
    return {{{0, 5}, {1, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 1}, {5, 0}, {w - 6, 0}, {w - 5, 1}, {w - 4, 1}, {w - 3, 2},
             {w - 1, 3}, {w - 1, 4}, {w, 5}, {w, h}, {0, h}, {0, 5}}};
}

std::array<SkinPoint, 8> ButtonRegionPoints(int width, int height, int corner)
{
    const int w = width, h = height, n = corner;
    return {{{0, n}, {n, 0}, {w - n, 0}, {w, n}, {w, h - n - 1}, {w - n, h - 1}, {n, h - 1}, {0, h - n - 1}}};
}

int CaptionFontHeight(int height, int dotsPerInch)
{
    const int points = MulDivRounded(height, 72, dotsPerInch);
    // Makes the font one point larger. A height of -12 at 96 dots per inch is -9 points, so 10
    // points become -13; the negative sign means character height.
    return -MulDivRounded(1 - points, dotsPerInch, 72);
}

SkinButtonImage ChooseButtonImage(bool disabled, bool pressed, bool hover)
{
    // The order is the priority: a disabled button ignores the mouse, and a pressed one does not
    // show its hover image.
    if (disabled)
        return SkinButtonImage::Disabled;
    if (pressed)
        return SkinButtonImage::Pressed;
    return hover ? SkinButtonImage::Hover : SkinButtonImage::Normal;
}

int ChooseTickImage(bool checked, bool bothTickImages, bool windowEnabled)
{
    // -1 means that no tick image is drawn.
    if (!checked || !bothTickImages)
        return -1;
    return windowEnabled ? 0 : 1;
}

uint32_t StaticTextFlags(uint32_t style, uint32_t drawTextFlags)
{
    uint32_t flags = drawTextFlags | kSkinTextWordBreak | kSkinTextNoPrefix;
    const uint32_t type = style & kSkinStaticTypeMask;
    if (type == kSkinStaticCenter)
        flags |= kSkinTextCenter;
    else if (type == kSkinStaticRight)
        flags |= kSkinTextRight;
    if ((style & kSkinStaticEllipsisMask) != 0)
        flags |= kSkinTextWordEllipsis;
    // These two types never wrap, so this step must follow the ones that added word break and
    // ellipsis. The path ellipsis comes last and replaces the word ellipsis.
    if (type == kSkinStaticSimple || type == kSkinStaticLeftNoWordWrap)
        flags = (flags & ~(kSkinTextWordBreak | kSkinTextWordEllipsis)) | kSkinTextSingleLine;
    if ((style & kSkinStaticEllipsisMask) == kSkinStaticPathEllipsis)
        flags = (flags & ~kSkinTextWordEllipsis) | kSkinTextPathEllipsis | kSkinTextSingleLine;
    return flags;
}

bool StaticTextIsMeasured(uint32_t flags)
{
    // DrawText centres or bottom-aligns only single-line text, so wrapped text has to be measured
    // and shifted by the caller.
    constexpr uint32_t placedBySystem =
        kSkinTextSingleLine | kSkinTextWordEllipsis | kSkinTextPathEllipsis | kSkinTextEndEllipsis;
    return (flags & (kSkinTextVCenter | kSkinTextBottom)) != 0 && (flags & placedBySystem) == 0;
}

int StaticTextShift(uint32_t flags, int boxHeight, int textHeight)
{
    if (!StaticTextIsMeasured(flags))
        return 0;
    // Text of 40 in a box of 60 moves down 10 when centred and 20 at the bottom; text taller than
    // the box stays at the top.
    const int free = std::max(0, boxHeight - textHeight);
    return (flags & kSkinTextVCenter) != 0 ? free / 2 : free;
}

SkinPoint CaptionButtonPosition(int which, int clientRight, int clientTop)
{
    return {clientRight - (which == 2 ? 50 : 27), clientTop + 4};
}

SkinRect CaptionTextRect(bool hasIcon)
{
    return hasIcon ? SkinRect{30, 5, 280, 27} : SkinRect{10, 5, 260, 27};
}

bool StartsCaptionDrag(int x, int y, const SkinRect& client, bool maximised)
{
    // A window shorter than the caption ends the drag area at its own bottom edge.
    const int bottom = std::min(client.bottom, client.top + kSkinCaptionHeight);
    return !maximised && x >= client.left && x < client.right && y >= client.top && y < bottom;
}

bool ClosesByIcon(int x, int y, bool hasIcon)
{
    return hasIcon && x >= 8 && x < 24 && y >= 8 && y < 24;
}

bool ListRowHighlighted(uint32_t state, bool listHasFocus, bool showSelectionAlways)
{
    // A drop target is highlighted even when the list has no focus.
    if ((state & kSkinItemDropHighlighted) != 0)
        return true;
    return (state & kSkinItemSelected) != 0 && (listHasFocus || showSelectionAlways);
}

uint32_t ColumnTextAlignment(int format)
{
    // Only the low two bits hold the alignment, so other format bits do not matter.
    switch (format & 3) {
    case 1: return kSkinTextRight;
    case 2: return kSkinTextCenter;
    default: return 0;
    }
}
