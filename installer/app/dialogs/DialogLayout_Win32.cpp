// DialogLayout_Win32.cpp - the dialogs' resizing rows and centring over the window calls.
#include "app/MainWindowPlatform.h"
#include "app/OperatingSystem.h"
#include "app/dialogs/DialogLayout.h"

#include "engine/base/SymbolTable.h"

#include "engine/base/WindowsHeaders.h"

#include <algorithm>
#include <climits>

namespace {

// The reference's rectangle in screen coordinates: a control's window, or the dialog's client area.
RECT ReferenceOnScreen(HWND dialog, uint16_t reference)
{
    RECT rect{};
    if (reference != 0) {
        GetWindowRect(GetDlgItem(dialog, reference), &rect);
        return rect;
    }
    GetClientRect(dialog, &rect);
    // The two points are the rectangle's corners. Without this step the client area would start at
    // 0,0 and could not be compared with the screen rectangles that GetWindowRect gives.
    MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT ToClient(HWND dialog, RECT rect)
{
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Rows store 16-bit lengths. A control that reaches past its reference would have a negative
// margin, which becomes 0: a left edge at 95 against a reference at 100 gives -5, stored as 0.
uint16_t Length(LONG value)
{
    return static_cast<uint16_t>(std::clamp<LONG>(value, 0, 0xFFFF));
}

// Takes both rectangles in screen coordinates, so plain differences give the margins. Follow
// computes each new layout from these first measurements rather than from the previous layout, so
// truncation does not add up over many size changes.
void Measure(HWND dialog, DialogLayoutRow& row)
{
    const RECT reference = ReferenceOnScreen(dialog, row.reference);
    RECT control{};
    GetWindowRect(GetDlgItem(dialog, row.control), &control);
    row.left = Length(control.left - reference.left);
    row.width = Length(control.right - control.left);
    row.right = Length(reference.right - control.right);
    row.top = Length(control.top - reference.top);
    row.height = Length(control.bottom - control.top);
    row.bottom = Length(reference.bottom - control.bottom);
}

void Follow(HWND dialog, const DialogLayoutRow& row)
{
    HWND item = GetDlgItem(dialog, row.control);
    if (item == nullptr)
        return;
    // Converted because MoveWindow expects a child's position in its parent's client coordinates.
    const RECT reference = ToClient(dialog, ReferenceOnScreen(dialog, row.reference));
    RECT current{};
    GetWindowRect(item, &current);
    current = ToClient(dialog, current);
    const uint16_t flags = row.flags;
    const LayoutSpan across = ResizeSpan(reference.right - reference.left, row.left, row.width, row.right,
                                         (flags & DialogLayoutRow::kGrowLeft) != 0,
                                         (flags & DialogLayoutRow::kGrowWidth) != 0,
                                         (flags & DialogLayoutRow::kGrowRight) != 0);
    const LayoutSpan down = ResizeSpan(reference.bottom - reference.top, row.top, row.height, row.bottom,
                                       (flags & DialogLayoutRow::kGrowTop) != 0,
                                       (flags & DialogLayoutRow::kGrowHeight) != 0,
                                       (flags & DialogLayoutRow::kGrowBottom) != 0);
    RECT moved{reference.left + across.leading, reference.top + down.leading, 0, 0};
    moved.right = moved.left + across.size;
    moved.bottom = moved.top + down.size;
    // Leaving an unchanged control alone spares it a needless repaint.
    if (EqualRect(&moved, &current))
        return;
    // The move itself does not repaint. The area covering both the old and the new place is
    // invalidated instead, so the background the control has left is erased too.
    MoveWindow(item, moved.left, moved.top, across.size, down.size, FALSE);
    RECT both{};
    UnionRect(&both, &moved, &current);
    InvalidateRect(dialog, &both, TRUE);
}

} // namespace

intptr_t DialogResizer(void* window, uint32_t message, uintptr_t, intptr_t lParam, int minimumWidth, int minimumHeight,
                       int maximumWidth, int maximumHeight, DialogLayoutRow* rows, size_t count)
{
    HWND dialog = static_cast<HWND>(window);
    switch (message) {
    case WM_INITDIALOG:
        for (size_t i = 0; i < count; ++i)
            Measure(dialog, rows[i]);
        break;
    case WM_SIZE:
        // Rows are applied in array order and each move takes effect at once. A row that refers to
        // another control must therefore come after that control's own row, or it would follow the
        // old position.
        for (size_t i = 0; i < count; ++i)
            Follow(dialog, rows[i]);
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        const int extra = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYSIZE);
        // Limiting the value before the addition prevents overflow when a caller passes INT_MAX
        // for no limit: with an extra of 40, INT_MAX - 40 + 40 is INT_MAX again.
        const int minimum = std::min(minimumHeight, INT_MAX - extra) + extra;
        const int maximum = std::min(maximumHeight, INT_MAX - extra) + extra;
        // The system's own limits are only tightened: the larger minimum and the smaller maximum
        // win, and the maximum also stays within the maximised size.
        info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, minimumWidth);
        info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, minimum);
        info->ptMaxTrackSize.x = std::min<LONG>({info->ptMaxTrackSize.x, maximumWidth, info->ptMaxSize.x});
        info->ptMaxTrackSize.y = std::min<LONG>({info->ptMaxTrackSize.y, maximum, info->ptMaxSize.y});
        break;
    }
    default:
        break;
    }
    return 0;
}

namespace {

// Returning TRUE continues the enumeration; the TRUE in the message asks the control to redraw
// with the new font.
BOOL CALLBACK SetKoreanFont(HWND child, LPARAM font)
{
    SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

} // namespace

void InitDialogCommon(void* window, uint32_t message, uintptr_t, intptr_t)
{
    if (message != WM_INITDIALOG)
        return;
    HWND dialog = static_cast<HWND>(window);
    if (GetOSVersion().platform < VER_PLATFORM_WIN32_NT && PageLocalization::Get().Substitute("{LanguageCode}") == "Korean") {
        // Made once and kept for the process: every dialog shares it.
        static const HFONT gulim = CreateFontW(-12, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                               DEFAULT_PITCH, L"Gulim");
        // The enumeration also reaches children of child windows, so nested controls get the font
        // as well.
        EnumChildWindows(dialog, &SetKoreanFont, reinterpret_cast<LPARAM>(gulim));
    }
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(GetMainWindowIcon(true)));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(GetMainWindowIcon(false)));
}

void* DialogRecord(void* dialog, uint32_t message, intptr_t lParam)
{
    // Only for this message is lParam the dialog parameter. Messages that arrive before it, such
    // as WM_SETFONT, read zero, so a dialog procedure must be ready for null. DWLP_USER must not
    // be used for anything else in such a dialog.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(static_cast<HWND>(dialog), DWLP_USER, lParam);
    return reinterpret_cast<void*>(GetWindowLongPtrW(static_cast<HWND>(dialog), DWLP_USER));
}

void CenterWindow(void* window, void* reference)
{
    RECT area{};
    if (reference != nullptr)
        GetWindowRect(static_cast<HWND>(reference), &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT own{};
    GetWindowRect(static_cast<HWND>(window), &own);
    // Half of the spare width goes on the left: a window 400 wide in an area from 0 to 1920 starts
    // at (1920 - 400) / 2 = 760. A window wider than the area gets a negative share and starts to
    // the left of it.
    const int x = area.left + ((area.right - area.left) - (own.right - own.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (own.bottom - own.top)) / 2;
    // SWP_NOSIZE makes the two zero sizes ignored. HWND_TOP also brings the window to the top of
    // the window order.
    SetWindowPos(static_cast<HWND>(window), HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

void CenterWindowOnWorkArea(void* window)
{
    CenterWindow(window, nullptr);
}
