// SkinGeometry.h - the arithmetic of the skinned window classes: the scroll bar's thumb, the progress
// bar's fill end, the window regions of a skinned dialog and of a button, and the caption font.
//
// Portable, so that both builds test it; the skinned windows on Windows only apply the results.
#pragma once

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
