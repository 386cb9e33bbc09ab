// DialogLayout.h - the helpers every dialog uses: controls that follow the dialog's size, centring,
// and the common set-up of a dialog.
//
// The arithmetic of a layout row is portable (DialogLayout.cpp); the window calls are Windows only
// (DialogLayout_Win32.cpp), with window handles passed as void*.
#pragma once

#include <cstddef>
#include <cstdint>

// One control that follows its reference's size: the reference is another control, or 0 for the
// dialog's client area. Margins and sizes are measured when the dialog opens.
struct DialogLayoutRow {
    enum Flags : uint16_t {
        kGrowWidth = 0x1,
        kGrowHeight = 0x2,
        kGrowTop = 0x4,
        kGrowLeft = 0x8,
        kGrowBottom = 0x10,
        kGrowRight = 0x20,
    };
    uint16_t control = 0;
    uint16_t reference = 0;
    uint16_t flags = 0;
    uint16_t left = 0, width = 0, right = 0;
    uint16_t top = 0, height = 0, bottom = 0;
};

// The new leading margin and size of one direction when the reference is now referenceSize long:
// the slack is shared among the growing parts (leading, size, trailing) in proportion to their
// measured lengths, in 32-bit floating point, truncated. Parts that do not grow keep their length;
// with no growing length at all, both stay as measured.
struct LayoutSpan {
    int leading;
    int size;
};
LayoutSpan ResizeSpan(int referenceSize, uint16_t leading, uint16_t size, uint16_t trailing, bool growLeading,
                      bool growSize, bool growTrailing);

// Windows only. Called by a dialog procedure for every message: WM_INITDIALOG measures the rows,
// WM_SIZE moves the controls, WM_GETMINMAXINFO keeps the size within the bounds (client sizes; the
// frame is added). Other messages are ignored; the result carries nothing.
intptr_t DialogResizer(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam, int minimumWidth,
                       int minimumHeight, int maximumWidth, int maximumHeight, DialogLayoutRow* rows, size_t count);
// Called first by every dialog procedure; on WM_INITDIALOG sets the installer's icons on the dialog,
// and on Korean pages of systems outside the NT family the "Gulim" font on every control.
void InitDialogCommon(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The record a dialog was opened with (the dialog parameter): kept in the dialog's user data on
// WM_INITDIALOG and given for that message and every one after it; null before.
void* DialogRecord(void* dialog, uint32_t message, intptr_t lParam);
// Centres the window on the reference window, or on the desktop's work area without one.
void CenterWindow(void* window, void* reference);
void CenterWindowOnWorkArea(void* window);
