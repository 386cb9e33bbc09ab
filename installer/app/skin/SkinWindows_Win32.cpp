// SkinWindows_Win32.cpp - the skinned window classes on their windows.
#include "app/skin/SkinGeometry.h"
#include "app/skin/SkinWindows.h"

#include "engine/base/WindowsHeaders.h"

#include <algorithm>
#include <array>

namespace {

// Two timers drive the auto-repeat of a held arrow or page area in the scroll bar. The first fires
// once after the initial wait, the second ticks until the mouse button is found up, and OnTimer
// hands over from one to the other.
constexpr UINT_PTR kRepeatDelayTimer = 1115;
constexpr UINT_PTR kRepeatTimer = 1116;

HWND Handle(void* window)
{
    return static_cast<HWND>(window);
}

// Routes a window's messages to the object stored in its user data. The object's WindowProc picks
// the way on by its return value: below zero goes to DefWindowProcW, zero ends the message with
// the value left in result, and above zero goes to the procedure the window had before Attach. A
// handler that returns 0 without setting result answers the message with 0.
LRESULT CALLBACK SkinWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* object = reinterpret_cast<CTNCustomWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (object == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    intptr_t result = 0;
    const int action = object->WindowProc(message, wParam, lParam, result);
    if (action < 0)
        return DefWindowProcW(window, message, wParam, lParam);
    if (action == 0)
        return result;
    return object->CallPrevious(message, wParam, lParam);
}

// Gives 0 by 0 for a null handle or one GDI can't describe, so callers can measure first and need
// no separate check for a failed lookup.
SIZE BitmapSize(void* bitmap)
{
    BITMAP info{};
    if (bitmap == nullptr || GetObjectW(static_cast<HBITMAP>(bitmap), sizeof info, &info) == 0)
        return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

void FillSolid(HDC dc, const RECT& box, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &box, brush);
    DeleteObject(brush);
}

// A memory image of the client size for a double-buffered paint, copied to the window once.
class PaintBuffer {
public:
    // The bitmap is made compatible with the target, not with the new memory DC, because a fresh
    // memory DC holds a monochrome bitmap and would yield another monochrome one. Sizes are raised
    // to at least 1 so that an empty client area still gets a bitmap to select; width_ and height_
    // keep the true size for the copy.
    PaintBuffer(HDC target, int width, int height)
        : target_(target), width_(width), height_(height), dc_(CreateCompatibleDC(target)),
          bitmap_(CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1)))
    {
        previous_ = SelectObject(dc_, bitmap_);
    }
    // One filled with a colour first.
    PaintBuffer(HDC target, const RECT& client, COLORREF fill) : PaintBuffer(target, client.right, client.bottom)
    {
        // The rectangle's right and bottom serve as width and height, so it has to start at 0, 0
        // as a client rectangle does.
        FillSolid(dc_, client, fill);
    }
    ~PaintBuffer()
    {
        // GDI won't properly free a bitmap that is still selected into a DC, so the original one
        // goes back in before both are deleted.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // A copy would hold the same DC and bitmap and free them a second time.
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;
    HDC Get() const { return dc_; }
    void Copy() const { BitBlt(target_, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY); }
    // Copies all but the pixels of the key colour.
    void Copy(COLORREF key) const
    {
        // Pixels still in the key colour leave the target as it was, which lets a paint keep parts
        // of the window untouched. Source and target sizes are equal, so nothing is stretched.
        TransparentBlt(target_, 0, 0, width_, height_, dc_, 0, 0, width_, height_, key);
    }

private:
    HDC target_;
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_ = nullptr;
};

RECT ClientRect(void* window)
{
    RECT client{};
    GetClientRect(Handle(window), &client);
    return client;
}

SIZE WindowSize(void* window)
{
    RECT frame{};
    GetWindowRect(Handle(window), &frame);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void Invalidate(void* window)
{
    if (window != nullptr)
        InvalidateRect(Handle(window), nullptr, FALSE);
}

// Gives the window a polygon region; the window owns it from then on and frees it with the next one.
template <size_t N>
void SetPolygonRegion(void* window, const std::array<SkinPoint, N>& points, int fillMode, bool redraw)
{
    // SetPolygonRegion copies the points into GDI's own type; CreatePolygonRgn closes the outline
    // from the last corner to the first, so the first needs no repeat at the end.
    POINT corners[N];
    for (size_t i = 0; i < N; ++i)
        corners[i] = POINT{points[i].x, points[i].y};
    HRGN region = CreatePolygonRgn(corners, static_cast<int>(N), fillMode);
    // When SetWindowRgn fails, the window has not taken the region over, so it is still ours to
    // delete. After a success it must not be touched again.
    if (region != nullptr && SetWindowRgn(Handle(window), region, redraw ? TRUE : FALSE) == 0)
        DeleteObject(region);
}

} // namespace

// --- CTNCustomWnd ---

CTNCustomWnd::~CTNCustomWnd()
{
    // Puts back the procedure and user data if the object dies while attached, since the window
    // would otherwise keep calling into freed memory. OnDetach is not run here: by now the derived
    // part is gone. That is why derived classes with something to release call Detach in their own
    // destructors.
    if (window_ != nullptr) {
        SetWindowLongPtrW(Handle(window_), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProcedure_));
        SetWindowLongPtrW(Handle(window_), GWLP_USERDATA, previousUserData_);
    }
}

// Takes over one live window per object; a null or dead handle, or an object already attached,
// gives false and changes nothing. OnAttach runs last, when window_ is set and messages already
// pass through SkinWndProc, so an override can use GetWindow and send messages.
bool CTNCustomWnd::Attach(void* window)
{
    if (window == nullptr || window_ != nullptr || !IsWindow(Handle(window)))
        return false;
    previousUserData_ = GetWindowLongPtrW(Handle(window), GWLP_USERDATA);
    // The object goes into the user data before the procedure is swapped, so SkinWndProc finds it
    // from its first message on.
    SetWindowLongPtrW(Handle(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previousProcedure_ = reinterpret_cast<void*>(
        SetWindowLongPtrW(Handle(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SkinWndProc)));
    window_ = window;
    OnAttach();
    return true;
}

void CTNCustomWnd::Detach()
{
    if (window_ == nullptr)
        return;
    // OnDetach comes first because overrides still need GetWindow to cancel tracking or remove a
    // region. Clearing window_ at the end makes a second Detach do nothing and allows a new
    // Attach.
    OnDetach();
    SetWindowLongPtrW(Handle(window_), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProcedure_));
    SetWindowLongPtrW(Handle(window_), GWLP_USERDATA, previousUserData_);
    window_ = nullptr;
}

// Passes a message to the window's earlier procedure. CallWindowProcW is needed instead of a
// direct call because the stored value may be a special handle that converts between ANSI and
// Unicode procedures.
intptr_t CTNCustomWnd::CallPrevious(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (previousProcedure_ == nullptr)
        return DefWindowProcW(Handle(window_), message, wParam, lParam);
    return CallWindowProcW(reinterpret_cast<WNDPROC>(previousProcedure_), Handle(window_), message, wParam, lParam);
}

// --- DrawBitmap ---

void DrawBitmap(void* dc, int x, int y, int width, int height, void* bitmap, int sourceX, int sourceY,
                uint32_t transparent)
{
    if (bitmap == nullptr)
        return;
    // A width or height of -1 means the rest of the image from the source offset: with a bitmap
    // 100 wide and sourceX 30, the width becomes 70. An offset at or past the edge gives zero or
    // less, and the function then draws nothing.
    const SIZE size = BitmapSize(bitmap);
    if (width == -1)
        width = size.cx - sourceX;
    if (height == -1)
        height = size.cy - sourceY;
    if (width <= 0 || height <= 0)
        return;
    HDC memory = CreateCompatibleDC(static_cast<HDC>(dc));
    HGDIOBJ previous = SelectObject(memory, static_cast<HBITMAP>(bitmap));
    // The key is read from the bitmap's own corner at 0, 0, not from the source offset, so
    // different cut-outs of one image share the same transparent colour.
    const COLORREF key = transparent == kTopLeftPixel ? GetPixel(memory, 0, 0) : transparent;
    TransparentBlt(static_cast<HDC>(dc), x, y, width, height, memory, sourceX, sourceY, width, height, key);
    SelectObject(memory, previous);
    DeleteDC(memory);
}

// --- CTNBmpWnd ---

void CTNBmpWnd::SetBackground(void* bitmap, int x, int y)
{
    // Stores the handle without copying or freeing the bitmap, so the caller has to keep it alive
    // as long as it may be drawn. No repaint is requested here.
    background_ = bitmap;
    backgroundX_ = x;
    backgroundY_ = y;
}

// Handles painting and leaves other messages to the earlier procedure. The drawing itself goes
// through OnPaint, so a derived class overrides that and keeps this bracket.
int CTNBmpWnd::WindowProc(uint32_t message, uintptr_t, intptr_t, intptr_t& result)
{
    if (message != WM_PAINT)
        return 1;
    PAINTSTRUCT paint;
    // BeginPaint also marks the window's update region as done; without the BeginPaint and
    // EndPaint pair Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(Handle(GetWindow()), &paint);
    OnPaint(dc);
    EndPaint(Handle(GetWindow()), &paint);
    result = 0;
    return 0;
}

// Draws the background from its offset at the window's top left, unstretched. The size is the
// smaller of what is left of the image and the client area: an image 300 wide with offset 50 in a
// client 200 wide gives min(250, 200) = 200.
void CTNBmpWnd::OnPaint(void* dc)
{
    if (background_ == nullptr)
        return;
    const SIZE size = BitmapSize(background_);
    const RECT client = ClientRect(GetWindow());
    const int width = std::min<int>(size.cx - backgroundX_, client.right);
    const int height = std::min<int>(size.cy - backgroundY_, client.bottom);
    DrawBitmap(dc, 0, 0, width, height, background_, backgroundX_, backgroundY_, kTopLeftPixel);
}

// Gives the window's outer size the size of the whole image; the background offset plays no part.
// Position, stacking order and activation stay as they are.
void CTNBmpWnd::SizeToBitmap()
{
    if (background_ == nullptr)
        return;
    const SIZE size = BitmapSize(background_);
    SetWindowPos(Handle(GetWindow()), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(Handle(GetWindow()), nullptr, TRUE);
}

// --- CTNBmpButton ---

bool ForwardDrawItem(intptr_t drawItem)
{
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(drawItem);
    if (item == nullptr || item->CtlType != ODT_BUTTON || item->hwndItem == nullptr)
        return false;
    return SendMessageW(item->hwndItem, kSkinDrawItemMessage, item->CtlID, drawItem) != 0;
}

CTNBmpButton::~CTNBmpButton()
{
    // Detach has to run here, while the class's own OnDetach can still be reached; the base
    // destructor comes too late for it.
    Detach();
}

void CTNBmpButton::SetImages(void* normal, void* hover, void* pressed, void* disabled, uint32_t transparent)
{
    // The array order must match the values of SkinButtonImage, because Draw uses the chosen value
    // as the index. The button doesn't own the bitmaps.
    images_[0] = normal;
    images_[1] = hover;
    images_[2] = pressed;
    images_[3] = disabled;
    transparent_ = transparent;
}

void CTNBmpButton::SetTickImages(void* enabled, void* disabled)
{
    // Index 0 is the enabled tick and 1 the disabled one, the order Draw indexes them in. Both
    // have to be set for ChooseTickImage to be told that ticks exist.
    ticks_[0] = enabled;
    ticks_[1] = disabled;
}

void CTNBmpButton::SetCorner(int n)
{
    corner_ = n;
    UpdateRegion();
}

// Fits the button's polygon region to its present outer size, so it has to run again after a size
// change. Without a window or with a corner of zero or less it does nothing, which lets SetCorner
// be called before Attach; OnAttach then applies the stored value.
void CTNBmpButton::UpdateRegion()
{
    if (GetWindow() == nullptr || corner_ <= 0)
        return;
    const SIZE size = WindowSize(GetWindow());
    SetPolygonRegion(GetWindow(), ButtonRegionPoints(size.cx, size.cy, corner_), ALTERNATE, true);
}

void CTNBmpButton::OnAttach()
{
    HWND window = Handle(GetWindow());
    // An owner-drawn button sends its parent WM_DRAWITEM instead of painting itself. The parent's
    // answer through ForwardDrawItem is what brings the drawing back to this class.
    SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | BS_OWNERDRAW);
    UpdateRegion();
}

void CTNBmpButton::OnDetach()
{
    // A pending hover or leave request is cancelled so that its message doesn't reach the window
    // after the skin is gone. Clearing both flags lets a later Attach start with no hover shown.
    if (tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_CANCEL | TME_HOVER | TME_LEAVE, Handle(GetWindow()), 0};
        TrackMouseEvent(&track);
    }
    tracking_ = false;
    hover_ = false;
}

void CTNBmpButton::SizeToBitmap()
{
    if (images_[0] == nullptr)
        return;
    const SIZE size = BitmapSize(images_[0]);
    SetWindowPos(Handle(GetWindow()), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateRegion();
    Invalidate(GetWindow());
}

// Draws in layers: background, then the image for the state, then the tick on top. It gives false
// without a normal image, and a missing image for another state just draws nothing, since
// DrawBitmap skips null.
bool CTNBmpButton::Draw(void* dc, uint32_t itemState)
{
    if (images_[0] == nullptr)
        return false;
    // Disabled and pressed come from the draw request, while hover comes from this object's own
    // mouse tracking, because ODS flags passed in are not consulted for it.
    const SkinButtonImage image =
        ChooseButtonImage((itemState & ODS_DISABLED) != 0, (itemState & ODS_SELECTED) != 0, hover_);
    CTNBmpWnd::OnPaint(dc);
    DrawBitmap(dc, 0, 0, -1, -1, images_[static_cast<int>(image)], 0, 0, transparent_);
    const int tick = ChooseTickImage(check_ != BST_UNCHECKED, ticks_[0] != nullptr && ticks_[1] != nullptr,
                                     IsWindowEnabled(Handle(GetWindow())) != FALSE);
    if (tick >= 0)
        DrawBitmap(dc, 0, 0, -1, -1, ticks_[tick], 0, 0, transparent_);
    return true;
}

int CTNBmpButton::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    HWND window = Handle(GetWindow());
    switch (message) {
    case WM_SIZE:
        UpdateRegion();
        return 0;
    // The result stays 0 and the background is not filled, so the old picture remains until the
    // new one is drawn over it, which avoids a flash.
    case WM_ERASEBKGND:
        return 0;
    case BM_GETCHECK:
        // An owner-drawn button keeps no check state of its own, so the object stores it and
        // answers for it.
        result = check_;
        return 0;
    case BM_SETCHECK:
        check_ = static_cast<intptr_t>(wParam);
        Invalidate(window);
        // The new state is stored and a repaint requested before the message also goes to the
        // earlier procedure.
        return 1;
    case WM_MOUSEMOVE:
        if (!tracking_) {
            // Windows reports hover and leave for one request at a time. The hover time of 1
            // millisecond makes the hover picture appear almost at once. tracking_ keeps later
            // moves from asking again and restarting the wait; WM_MOUSELEAVE clears it, so the
            // next entry makes a new request.
            TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, window, 1};
            tracking_ = TrackMouseEvent(&track) != FALSE;
        }
        return 1;
    case WM_MOUSEHOVER:
        hover_ = true;
        Invalidate(window);
        return 1;
    case WM_MOUSELEAVE:
        tracking_ = false;
        hover_ = false;
        Invalidate(window);
        return 1;
    case kSkinDrawItemMessage: {
        // Returning 1 without an image leaves result untouched and lets the earlier procedure
        // answer, so ForwardDrawItem isn't told that the skin drew anything.
        if (images_[0] == nullptr || lParam == 0)
            return 1;
        // Draws through a DC of the window itself and takes just the state from the structure.
        // Each GetDC must be paired with its ReleaseDC.
        HDC dc = GetDC(window);
        Draw(dc, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->itemState);
        ReleaseDC(window, dc);
        result = TRUE;
        return 0;
    }
    default:
        return 1; // WM_PAINT too: the button asks its parent to draw it
    }
}

// --- CTNBmpDlg ---

CTNBmpDlg::~CTNBmpDlg()
{
    Detach();
    // OnDetach has already freed the icon and cleared icon_ if a window was attached. This covers
    // an icon that was set while there was none.
    if (icon_ != nullptr)
        DestroyIcon(static_cast<HICON>(icon_));
}

// The button's value does double duty: less one it is the index into captionButtons_, and as a bit
// in captionMask_ it marks the button as wanted. The images are handed over when the button is
// created in OnAttach, so they have to be set before Attach.
void CTNBmpDlg::SetCaptionButtonImages(int which, void* normal, void* hover, void* pressed, void* disabled)
{
    if (which != kCloseButton && which != kMinimiseButton)
        return;
    Caption& caption = captionButtons_[which - 1];
    caption.images[0] = normal;
    caption.images[1] = hover;
    caption.images[2] = pressed;
    caption.images[3] = disabled;
    captionMask_ |= static_cast<uint32_t>(which);
}

void CTNBmpDlg::ModifyStyle(uint32_t remove, uint32_t add, bool redrawFrame)
{
    HWND window = Handle(GetWindow());
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // Bits to add go in first and bits to remove come out last, so a bit named in both ends up
    // cleared: style 0x4 with add 0x3 and remove 0x1 gives 0x6.
    SetWindowLongPtrW(window, GWL_STYLE, (style | add) & ~static_cast<LONG_PTR>(remove));
    if (redrawFrame)
        SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

// Takes ownership: the icon is destroyed when another replaces it, on detach or with the object.
// Passing the present icon again is harmless because of the comparison. The window isn't repainted
// here.
void CTNBmpDlg::SetCaptionIcon(void* icon)
{
    if (icon_ != nullptr && icon_ != icon)
        DestroyIcon(static_cast<HICON>(icon_));
    icon_ = icon;
}

void* CTNBmpDlg::GetCaptionButton(int which) const
{
    if (which != kCloseButton && which != kMinimiseButton)
        return nullptr;
    return captionButtons_[which - 1].window;
}

// The order matters: the window first gets the size of its image, then the buttons are created,
// and then they are placed by the final client width.
void CTNBmpDlg::OnAttach()
{
    SizeToBitmap();
    UpdateRegion(); // a window that has its image's size already gets no WM_SIZE from that
    CreateCaptionButtons();
    PlaceCaptionButtons();
    if (captionFont_ == nullptr) {
        LOGFONTW font{};
        // The caption font is the default GUI font made heavier, with its height worked out from
        // the screen's vertical DPI. It is created once per attachment and deleted in OnDetach.
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
        font.lfWeight = 900;
        HDC dc = GetDC(Handle(GetWindow()));
        font.lfHeight = CaptionFontHeight(font.lfHeight, GetDeviceCaps(dc, LOGPIXELSY));
        ReleaseDC(Handle(GetWindow()), dc);
        captionFont_ = CreateFontIndirectW(&font);
    }
}

void CTNBmpDlg::OnDetach()
{
    if (icon_ != nullptr)
        DestroyIcon(static_cast<HICON>(icon_));
    icon_ = nullptr;
    if (captionFont_ != nullptr)
        DeleteObject(static_cast<HFONT>(captionFont_));
    captionFont_ = nullptr;
    DestroyCaptionButtons();
    // Only a region set by this class is taken off, and only if the window still exists. Passing
    // null gives the window back its plain rectangle.
    if (hasRegion_ && IsWindow(Handle(GetWindow())))
        SetWindowRgn(Handle(GetWindow()), nullptr, FALSE);
    hasRegion_ = false;
}

// Shapes the window by the background image's size rather than the window's own, so without a
// background there is no region. The redraw is left out here, unlike for the button.
void CTNBmpDlg::UpdateRegion()
{
    if (background_ == nullptr)
        return;
    const SIZE size = BitmapSize(background_);
    SetPolygonRegion(GetWindow(), DialogRegionPoints(size.cx, size.cy), WINDING, false);
    hasRegion_ = true;
}

// Creates the wanted buttons that don't exist yet; a button that is already there or can't be
// created is passed over. They start at zero size in the corner: SizeToBitmap gives them their
// size and PlaceCaptionButtons their position.
void CTNBmpDlg::CreateCaptionButtons()
{
    for (int which : {kCloseButton, kMinimiseButton}) {
        Caption& caption = captionButtons_[which - 1];
        if ((captionMask_ & static_cast<uint32_t>(which)) == 0 || caption.window != nullptr)
            continue;
        const int id = which == kCloseButton ? kCloseButtonId : kMinimiseButtonId;
        // For a child window the menu argument carries the control ID, which comes back in
        // WM_COMMAND and tells WindowProc which button was clicked.
        caption.window = CreateWindowExW(0, L"BUTTON", which == kCloseButton ? L"Close" : L"Minimize", 0x5000000B,
                                         0, 0, 0, 0, Handle(GetWindow()), reinterpret_cast<HMENU>(intptr_t{id}),
                                         GetModuleHandleW(nullptr), nullptr);
        if (caption.window == nullptr)
            continue;
        caption.skin.SetImages(caption.images[0], caption.images[1], caption.images[2], caption.images[3],
                               kSkinTransparentColour);
        // SizeToBitmap works on the attached window and the normal image, so both SetImages and
        // Attach must come before it.
        caption.skin.Attach(caption.window);
        caption.skin.SizeToBitmap();
    }
}

// Moves the buttons by the client area's right edge and leaves their size alone. It runs on
// WM_SIZE too, so they follow when the dialog's width changes.
void CTNBmpDlg::PlaceCaptionButtons()
{
    const RECT client = ClientRect(GetWindow());
    for (int which : {kCloseButton, kMinimiseButton}) {
        const Caption& caption = captionButtons_[which - 1];
        if (caption.window == nullptr)
            continue;
        const SkinPoint at = CaptionButtonPosition(which, client.right, client.top);
        SetWindowPos(Handle(caption.window), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CTNBmpDlg::DestroyCaptionButtons()
{
    for (Caption& caption : captionButtons_) {
        if (caption.window == nullptr)
            continue;
        // The skin lets go before the window is destroyed, so no message of the destruction
        // reaches it. Clearing the handle makes the call repeatable: WM_DESTROY runs it, and
        // OnDetach may run it again.
        caption.skin.Detach();
        DestroyWindow(Handle(caption.window));
        caption.window = nullptr;
    }
}

// Cases that break fall through to CTNBmpWnd::WindowProc, which paints or passes the message on,
// so WM_SIZE and WM_DESTROY still reach the earlier procedure. Cases that return 0 end the message
// here.
int CTNBmpDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    HWND window = Handle(GetWindow());
    // The cast to short keeps the sign: a captured mouse left of the window gives a low word of
    // 0xFFFF, which must read as -1 and not 65535.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (message) {
    case WM_DESTROY:
        DestroyCaptionButtons();
        break;
    case WM_SIZE:
        UpdateRegion();
        PlaceCaptionButtons();
        break;
    case WM_SETTEXT: {
        // DefWindowProcW stores the text without the earlier procedure seeing the message; the
        // caption strip is then marked for repainting, since OnPaint reads the text afresh.
        result = DefWindowProcW(window, message, wParam, lParam);
        const RECT caption{10, 5, 280, 27}; // the text's place with an icon and without
        InvalidateRect(window, &caption, FALSE);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kCloseButtonId || LOWORD(wParam) == kMinimiseButtonId) {
            // Clicks become the system commands a normal title bar would send, so closing and
            // minimising run through the window's usual handling.
            SendMessageW(window, WM_SYSCOMMAND, LOWORD(wParam) == kCloseButtonId ? SC_CLOSE : SC_MINIMIZE, 0);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN: {
        const RECT client = ClientRect(window);
        if (StartsCaptionDrag(x, y, SkinRect{client.left, client.top, client.right, client.bottom},
                              IsZoomed(window) != FALSE)) {
            // The move that follows takes its start from the press, in screen coordinates.
            POINT at{x, y};
            ClientToScreen(window, &at);
            // A press in the client area is passed off as one on the title bar, and Windows then
            // runs its own move loop. Posting it lets this handler finish before that loop begins.
            PostMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            return 0;
        }
        break;
    }
    case WM_LBUTTONDBLCLK:
        if (ClosesByIcon(x, y, icon_ != nullptr)) {
            SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        }
        break;
    default:
        break;
    }
    return CTNBmpWnd::WindowProc(message, wParam, lParam, result);
}

void CTNBmpDlg::OnPaint(void* dc)
{
    HWND window = Handle(GetWindow());
    const RECT client = ClientRect(window);
    // The buffer starts in the transparent key colour, and the final copy leaves out pixels of
    // that colour. Wherever neither background, icon nor text has been drawn, the window therefore
    // keeps what it showed.
    PaintBuffer buffer(static_cast<HDC>(dc), client, kSkinTransparentColour);
    HDC memory = buffer.Get();
    CTNBmpWnd::OnPaint(memory);
    if (icon_ != nullptr)
        DrawIconEx(memory, 8, 8, static_cast<HICON>(icon_), 16, 16, 0, nullptr, DI_IMAGE);
    wchar_t text[79] = {};
    // The limit of 79 includes the closing zero, so at most 78 characters of the title are shown.
    GetWindowTextW(window, text, 79);
    const SkinRect place = CaptionTextRect(icon_ != nullptr);
    RECT caption{place.left, place.top, place.right, place.bottom};
    HGDIOBJ font = captionFont_ != nullptr ? captionFont_ : GetStockObject(SYSTEM_FONT);
    HGDIOBJ previousFont = SelectObject(memory, font);
    SetTextColor(memory, 0xFFFFFF);
    SetBkMode(memory, TRANSPARENT);
    DrawTextW(memory, text, -1, &caption, DT_VCENTER | DT_SINGLELINE);
    // The font is taken out of the DC before the buffer is destroyed, so OnDetach can later delete
    // captionFont_ without it being selected anywhere.
    SelectObject(memory, previousFont);
    buffer.Copy(kSkinTransparentColour);
}

// --- CTNStatic ---

static_assert(kSkinTextCenter == DT_CENTER && kSkinTextRight == DT_RIGHT && kSkinTextVCenter == DT_VCENTER &&
              kSkinTextBottom == DT_BOTTOM && kSkinTextWordBreak == DT_WORDBREAK &&
              kSkinTextSingleLine == DT_SINGLELINE && kSkinTextNoPrefix == DT_NOPREFIX &&
              kSkinTextPathEllipsis == DT_PATH_ELLIPSIS && kSkinTextEndEllipsis == DT_END_ELLIPSIS &&
              kSkinTextWordEllipsis == DT_WORD_ELLIPSIS);
// These values are mixed with real window styles and DrawTextW flags without any conversion. If
// one differed from the Windows header, text would be laid out wrongly, so the build stops
// instead.
static_assert(kSkinStaticCenter == SS_CENTER && kSkinStaticRight == SS_RIGHT && kSkinStaticSimple == SS_SIMPLE &&
              kSkinStaticLeftNoWordWrap == SS_LEFTNOWORDWRAP && kSkinStaticTypeMask == SS_TYPEMASK &&
              kSkinStaticPathEllipsis == SS_PATHELLIPSIS && kSkinStaticEllipsisMask == SS_ELLIPSISMASK);

CTNStatic::~CTNStatic()
{
    Detach();
}

void CTNStatic::OnDetach()
{
    if (underlinedFont_ != nullptr)
        DeleteObject(static_cast<HFONT>(underlinedFont_));
    underlinedFont_ = nullptr;
}

// Gives the control's font, or the default GUI font if it has none. For permanent underlining it
// makes an underlined copy on first use and keeps it until OnDetach; if that fails, the plain font
// is used. The caller must not delete what it gets.
void* CTNStatic::TextFont()
{
    auto font = reinterpret_cast<HFONT>(SendMessageW(Handle(GetWindow()), WM_GETFONT, 0, 0));
    if (font == nullptr)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (!alwaysUnderline_)
        return font;
    if (underlinedFont_ == nullptr) {
        LOGFONTW description{};
        if (GetObjectW(font, sizeof description, &description) != 0) {
            description.lfUnderline = TRUE;
            underlinedFont_ = CreateFontIndirectW(&description);
        }
    }
    return underlinedFont_ != nullptr ? underlinedFont_ : font;
}

int CTNStatic::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    HWND window = Handle(GetWindow());
    switch (message) {
    case WM_SETTEXT:
        // The text is stored by DefWindowProcW, so the control's earlier procedure gets no chance
        // to draw it in its own style. The repaint then goes through OnPaint.
        result = DefWindowProcW(window, message, wParam, lParam);
        Invalidate(window);
        return 0;
    case WM_ERASEBKGND:
        // With a background image the fill is skipped, as OnPaint covers the whole client area
        // from its buffer. Either way the answer 1 tells Windows that no more erasing is needed.
        if (background_ == nullptr) {
            const RECT client = ClientRect(window);
            FillSolid(reinterpret_cast<HDC>(wParam), client, fillColour_);
        }
        result = 1;
        return 0;
    case STM_SETICON:
        // Keeps the handle for OnPaint but does not own it. Returning 1 lets the control's earlier
        // procedure store the icon too and give the usual answer.
        icon_ = reinterpret_cast<void*>(wParam);
        if (IsWindowVisible(window))
            Invalidate(window);
        return 1;
    default:
        return CTNBmpWnd::WindowProc(message, wParam, lParam, result);
    }
}

// Builds fill, background, text and icon in that order in a buffer and copies it in one go. At
// most 511 characters of text are drawn, as the array also holds the closing zero.
void CTNStatic::OnPaint(void* dc)
{
    HWND window = Handle(GetWindow());
    const RECT client = ClientRect(window);
    PaintBuffer buffer(static_cast<HDC>(dc), client, fillColour_);
    HDC memory = buffer.Get();
    CTNBmpWnd::OnPaint(memory);

    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    SetTextColor(memory, IsWindowEnabled(window) ? textColour_ : disabledTextColour_);
    SetBkMode(memory, TRANSPARENT);
    HGDIOBJ previousFont = SelectObject(memory, static_cast<HFONT>(TextFont()));
    const UINT flags = StaticTextFlags(static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_STYLE)), drawTextFlags_);
    RECT box = client;
    if (StaticTextIsMeasured(flags)) {
        // DrawTextW ignores vertical alignment for text of several lines, so the text is measured
        // first with DT_CALCRECT, which draws nothing. The box is then moved down by the shift
        // worked out from the client height and the text height.
        RECT measured = client;
        DrawTextW(memory, text, -1, &measured, flags | DT_CALCRECT);
        OffsetRect(&box, 0, StaticTextShift(flags, client.bottom - client.top, measured.bottom - measured.top));
    }
    DrawTextW(memory, text, -1, &box, flags);
    SelectObject(memory, previousFont);
    if (icon_ != nullptr)
        DrawIconEx(memory, 0, 0, static_cast<HICON>(icon_), 0, 0, 0, nullptr, DI_NORMAL);
    buffer.Copy();
}

// --- CTNProgressBar ---

CTNProgressBar::~CTNProgressBar()
{
    Detach();
}

void CTNProgressBar::SetImages(void* fill, void* empty, int areaLeft, int areaTop, int areaRight, int areaBottom)
{
    // The area is the part of the window the bar may fill, in client coordinates. Leaving all four
    // edges at 0 makes SizeToBitmap use the whole client area. The bitmaps stay the caller's.
    fill_ = fill;
    empty_ = empty;
    areaLeft_ = areaLeft;
    areaTop_ = areaTop;
    areaRight_ = areaRight;
    areaBottom_ = areaBottom;
}

void CTNProgressBar::OnAttach()
{
    // The range and position as the bar's own procedure answers them.
    minimum_ = static_cast<int>(SendMessageW(Handle(GetWindow()), PBM_GETRANGE, TRUE, 0));
    maximum_ = static_cast<int>(SendMessageW(Handle(GetWindow()), PBM_GETRANGE, FALSE, 0));
    position_ = static_cast<int>(SendMessageW(Handle(GetWindow()), PBM_GETPOS, 0, 0));
    UpdateFillEnd();
}

// Turns the position into the x coordinate where the fill ends and repaints only if that pixel
// changed. With a range of 0 to 1000 on an area 100 pixels wide, many position steps therefore
// cost no paint.
void CTNProgressBar::UpdateFillEnd()
{
    const int end = ProgressFillEnd(areaLeft_, areaRight_, minimum_, maximum_, position_);
    if (end == fillEnd_)
        return;
    fillEnd_ = end;
    if (GetWindow() != nullptr)
        InvalidateRect(Handle(GetWindow()), nullptr, FALSE);
}

int CTNProgressBar::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    switch (message) {
    case WM_ERASEBKGND:
        result = 1;
        return 0;
    case PBM_SETRANGE:
        // The old range is packed into the answer before the new one is stored. Both limits arrive
        // as unsigned 16-bit halves: lParam 0x00640000 gives minimum 0 and maximum 100.
        result = MAKELONG(minimum_, maximum_);
        minimum_ = LOWORD(lParam);
        maximum_ = HIWORD(lParam);
        UpdateFillEnd();
        return 0;
    case PBM_SETPOS:
        // Answers with the previous position, as the standard control does. The value is stored as
        // given, without being limited to the range here.
        result = position_;
        position_ = static_cast<int>(wParam);
        UpdateFillEnd();
        return 0;
    case PBM_GETRANGE:
        if (lParam != 0) {
            auto* range = reinterpret_cast<PBRANGE*>(lParam);
            range->iLow = minimum_;
            range->iHigh = maximum_;
        }
        // A nonzero wParam asks for the lower limit and zero for the upper; the structure, if
        // given, receives both.
        result = wParam != 0 ? minimum_ : maximum_;
        return 0;
    case PBM_GETPOS:
        result = position_;
        return 0;
    default:
        return CTNBmpWnd::WindowProc(message, wParam, lParam, result);
    }
}

void CTNProgressBar::SizeToBitmap()
{
    const SIZE size = BitmapSize(empty_);
    SetWindowPos(Handle(GetWindow()), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Runs after the resize, because an unset area takes its right and bottom from the new client
    // size. The fill end is set to -1 so that UpdateFillEnd sees a change and repaints.
    if (areaLeft_ == 0 && areaTop_ == 0 && areaRight_ == 0 && areaBottom_ == 0) {
        const RECT client = ClientRect(GetWindow());
        areaRight_ = client.right;
        areaBottom_ = client.bottom;
        fillEnd_ = -1;
        UpdateFillEnd();
    }
    InvalidateRect(Handle(GetWindow()), nullptr, FALSE);
}

// Draws the empty bar whole and lays the filled part over it. Without both images nothing is
// drawn.
void CTNProgressBar::OnPaint(void* dc)
{
    if (fill_ == nullptr || empty_ == nullptr)
        return;
    const RECT client = ClientRect(GetWindow());
    PaintBuffer buffer(static_cast<HDC>(dc), client.right, client.bottom);
    CTNBmpWnd::OnPaint(buffer.Get());
    DrawBitmap(buffer.Get(), 0, 0, -1, -1, empty_, 0, 0, kTopLeftPixel);
    if (fillEnd_ > areaLeft_)
        DrawBitmap(buffer.Get(), areaLeft_, areaTop_, fillEnd_ - areaLeft_, areaBottom_ - areaTop_, fill_, areaLeft_,
                   areaTop_, kTopLeftPixel);
    buffer.Copy();
}

// --- CTNScrollBar ---

CTNScrollBar::~CTNScrollBar()
{
    Detach();
}

void CTNScrollBar::OnAttach()
{
    Layout();
}

void CTNScrollBar::SetPageSize(int page, bool redraw)
{
    page_ = page;
    Layout();
    if (redraw)
        Redraw();
}

// Refuses a maximum below the minimum. During a drag the range is put aside and applied on
// release, since changing it under the mouse would make the thumb jump; the call still gives true.
bool CTNScrollBar::SetRange(int minimum, int maximum, bool redraw)
{
    if (maximum < minimum)
        return false;
    if (dragging_) {
        rangePending_ = true;
        pendingMinimum_ = minimum;
        pendingMaximum_ = maximum;
        return true;
    }
    minimum_ = minimum;
    maximum_ = maximum;
    Layout();
    if (redraw)
        Redraw();
    return true;
}

// Gives the previous position, or 0 if the new one lies outside the range or a drag is under way.
// As the previous position may itself be 0, the caller can't tell a refusal from that by the
// value.
int CTNScrollBar::SetPos(int position, bool redraw)
{
    if (position < minimum_ || position > maximum_ || dragging_)
        return 0;
    const int previous = position_;
    position_ = position;
    Layout();
    if (redraw)
        Redraw();
    return previous;
}

// Recomputes all parts from the client area, range, position and page size, in an order where each
// step uses the last: arrows, thumb between them, page areas in the gaps. With a client height of
// 200 and arrows of 17, the track runs from 17 to 183.
void CTNScrollBar::Layout()
{
    // std::clamp needs its lower bound not above its upper one, hence the inner max. A position
    // left outside by a new range is pulled back to the nearest limit.
    position_ = std::clamp(position_, minimum_, std::max(minimum_, maximum_));
    arrowHeight_ = GetSystemMetrics(SM_CYVSCROLL);
    const RECT client = ClientRect(GetWindow());
    upArrow_ = {client.left + 1, client.top + 1, client.right - 1, client.top + arrowHeight_};
    downArrow_ = {client.left + 1, client.bottom - arrowHeight_, client.right - 1, client.bottom - 1};
    const ScrollThumb thumb =
        ComputeScrollThumb(upArrow_.bottom, downArrow_.top, minimum_, maximum_, position_, page_);
    thumbHeight_ = thumb.height;
    thumb_ = {client.left + 1, thumb.top, client.right - 1, thumb.top + thumb.height};
    pageUp_ = {client.left + 1, upArrow_.bottom, client.right - 1, thumb_.top};
    pageDown_ = {client.left + 1, thumb_.bottom, client.right - 1, downArrow_.top};
}

void CTNScrollBar::Redraw()
{
    if (GetWindow() != nullptr)
        InvalidateRect(Handle(GetWindow()), nullptr, FALSE);
}

// The parts are tried in order, so an arrow wins over the thumb and the thumb over the page areas
// should they overlap in a very small bar.
int CTNScrollBar::HitTest(int x, int y) const
{
    const std::pair<const Box*, int> parts[] = {
        {&upArrow_, kUpArrow}, {&downArrow_, kDownArrow}, {&thumb_, kThumb}, {&pageUp_, kPageUp}, {&pageDown_, kPageDown}};
    for (const auto& [box, part] : parts) {
        if (box->Contains(x, y))
            return part;
    }
    return kNone;
}

// Tells the parent of a scroll in the form a standard scroll bar control uses, with the bar's
// handle in lParam. The message is posted, so the mouse and timer handlers don't wait for the
// parent. The position travels in a 16-bit half.
void CTNScrollBar::Post(int code, int position)
{
    PostMessageW(GetParent(Handle(GetWindow())), WM_VSCROLL, MAKEWPARAM(code, position),
                 reinterpret_cast<LPARAM>(GetWindow()));
}

namespace {

// Gives -1 for the thumb and for no part. Zero can't serve as "none" because SB_LINEUP is 0, so
// callers test for code >= 0.
int CodeOfPart(int part)
{
    switch (part) {
    case CTNScrollBar::kUpArrow: return SB_LINEUP;
    case CTNScrollBar::kDownArrow: return SB_LINEDOWN;
    case CTNScrollBar::kPageUp: return SB_PAGEUP;
    case CTNScrollBar::kPageDown: return SB_PAGEDOWN;
    default: return -1;
    }
}

} // namespace

// Repeats the scroll while the button is held: one step at the press, one after 250 ms, then one
// about every 50 ms. The release doesn't stop the timers; the next tick notices it, kills its
// timer and posts SB_ENDSCROLL.
void CTNScrollBar::OnTimer(uintptr_t id)
{
    HWND window = Handle(GetWindow());
    const int code = CodeOfPart(pressed_);
    if (id == kRepeatDelayTimer) {
        // Steps pause while the pointer is off the pressed part, but the timer keeps running, so
        // they resume when it comes back.
        if (mouseDown_ && hover_ == pressed_ && code >= 0)
            Post(code);
        KillTimer(window, kRepeatDelayTimer);
        if (mouseDown_)
            SetTimer(window, kRepeatTimer, 50, nullptr);
        else
            Post(SB_ENDSCROLL);
    } else if (id == kRepeatTimer) {
        if (mouseDown_) {
            if (hover_ == pressed_ && code >= 0)
                Post(code);
        } else {
            KillTimer(window, kRepeatTimer);
            Post(SB_ENDSCROLL);
        }
    }
}

int CTNScrollBar::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    HWND window = Handle(GetWindow());
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (message) {
    case WM_SIZE:
        Layout();
        Redraw();
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_ERASEBKGND:
    case WM_NCHITTEST:
        // The same 1 answers both messages: the background counts as erased, and the point counts
        // as HTCLIENT, so mouse messages arrive as client ones.
        result = 1;
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_LBUTTONDOWN: {
        // The capture brings moves and the release here even when the pointer leaves the bar,
        // which a drag and mouseDown_ rely on.
        SetCapture(window);
        mouseDown_ = true;
        pressed_ = hover_ = HitTest(x, y);
        const int code = CodeOfPart(pressed_);
        if (code >= 0) {
            Post(code);
            SetTimer(window, kRepeatDelayTimer, 250, nullptr);
        } else if (pressed_ == kThumb) {
            dragging_ = true;
            // Remembers where the mouse and the thumb stood, so the drag keeps the grabbed point
            // under the pointer instead of jumping the thumb's top to it.
            pressY_ = y;
            pressThumbTop_ = thumb_.top;
        }
        Redraw();
        return 0;
    }
    case WM_MOUSEMOVE: {
        hover_ = HitTest(x, y);
        if (!dragging_)
            return 0;
        // The thumb moves as far as the mouse has: pressed at 50 with its top at 40 and now at 70,
        // it goes to 70 + (40 - 50) = 60. The result stays between the arrows, and the inner max
        // keeps the bounds in order when the thumb is taller than the track.
        const int top = std::clamp(y + (pressThumbTop_ - pressY_), upArrow_.bottom,
                                   std::max(upArrow_.bottom, downArrow_.top - thumbHeight_));
        const int position =
            ScrollPositionFromThumbTop(top, upArrow_.bottom, downArrow_.top, thumbHeight_, minimum_, maximum_, page_);
        // Several pixels may mean the same position, so the parent hears of it only on a change.
        // The thumb still follows by pixels below, which is why it is moved directly and not
        // through Layout.
        if (position != position_) {
            position_ = position;
            Post(SB_THUMBTRACK, position);
        }
        if (top != thumb_.top) {
            thumb_.top = top;
            thumb_.bottom = top + thumbHeight_;
            pageUp_.bottom = thumb_.top;
            pageDown_.top = thumb_.bottom;
            Redraw();
        }
        return 0;
    }
    case WM_LBUTTONUP:
        ReleaseCapture();
        mouseDown_ = false;
        if (dragging_) {
            dragging_ = false;
            // The final position is posted before a pending range takes effect, so it belongs to
            // the range the user was dragging in. Layout afterwards fits position_ to the new
            // range and puts the thumb at its exact place.
            Post(SB_THUMBPOSITION, position_);
            if (rangePending_) {
                rangePending_ = false;
                minimum_ = pendingMinimum_;
                maximum_ = pendingMaximum_;
            }
            Post(SB_ENDSCROLL);
        }
        pressed_ = kNone;
        Layout();
        Redraw();
        return 0;
    default:
        return 1;
    }
}

void CTNScrollBar::Paint()
{
    HWND window = Handle(GetWindow());
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    const RECT client = ClientRect(GetWindow());
    HPEN outline = CreatePen(PS_SOLID, 1, 0x2F2F2F);
    HPEN pressedOutline = CreatePen(PS_SOLID, 1, 0x585858);
    HBRUSH track = CreateSolidBrush(0x161616);
    HBRUSH part = CreateSolidBrush(0x585858);
    HGDIOBJ previousPen = SelectObject(dc, outline);
    HGDIOBJ previousBrush = SelectObject(dc, track);
    // Rectangle fills with the selected brush and outlines with the selected pen. The track goes
    // first, and the part brush selected next then serves for both arrows.
    Rectangle(dc, client.left, client.top, client.right, client.bottom);
    SelectObject(dc, part);
    const std::pair<const Box*, int> arrows[] = {{&upArrow_, kUpArrow}, {&downArrow_, kDownArrow}};
    for (const auto& [box, which] : arrows) {
        const bool down = mouseDown_ && pressed_ == which;
        SelectObject(dc, down ? pressedOutline : outline);
        Rectangle(dc, box->left, box->top, box->right, box->bottom);
        // A three-row triangle, pointing up or down, shifted while pressed.
        const int cx = (box->left + box->right) / 2 + (down && which == kUpArrow ? 1 : 0);
        const int cy = (box->top + box->bottom) / 2 + (down ? 1 : 0);
        SelectObject(dc, outline);
        for (int row = 0; row < 3; ++row) {
            // The half width grows for the up arrow and shrinks for the down arrow. LineTo leaves
            // out its end point, hence the + 1: with cx 10 and half 2 the row covers pixels 8 to
            // 12. SetPixel then lengthens the tip by one pixel.
            const int half = which == kUpArrow ? row : 2 - row;
            const int lineY = cy - 1 + row;
            MoveToEx(dc, cx - half, lineY, nullptr);
            LineTo(dc, cx + half + 1, lineY);
        }
        SetPixel(dc, cx, which == kUpArrow ? cy - 2 : cy + 2, 0x2F2F2F);
    }
    RECT thumb{thumb_.left, thumb_.top, thumb_.right, thumb_.bottom};
    FillRect(dc, &thumb, part);
    // The DC's own pen and brush go back before the deletions, since a selected object must not be
    // deleted.
    SelectObject(dc, previousPen);
    SelectObject(dc, previousBrush);
    DeleteObject(outline);
    DeleteObject(pressedOutline);
    DeleteObject(track);
    DeleteObject(part);
    EndPaint(window, &paint);
}

// --- CColorEdit ---

CColorEdit::~CColorEdit()
{
    Detach();
}

// Stores the setting first, because the resizes below bring WM_NCCALCSIZE, which reads it. Before
// Attach it is merely stored.
void CColorEdit::SetNoBorder(bool on)
{
    noBorder_ = on;
    if (GetWindow() == nullptr)
        return;
    const SIZE size = WindowSize(GetWindow());
    constexpr UINT keep = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    // Setting an unchanged size would not make Windows recompute the client area, so the width
    // goes down by one pixel and back.
    SetWindowPos(Handle(GetWindow()), nullptr, 0, 0, size.cx - 1, size.cy, keep);
    SetWindowPos(Handle(GetWindow()), nullptr, 0, 0, size.cx, size.cy, keep);
}

int CColorEdit::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        if (!noBorder_ || lParam == 0)
            return 1;
        // Both forms of the message start with the window's rectangle, which becomes the client's.
        auto* proposed = reinterpret_cast<RECT*>(lParam);
        const RECT whole = *proposed;
        // DefWindowProcW still runs for its return value, but it shrinks the rectangle by the
        // border. Putting the saved one back makes the client area cover the whole window.
        result = DefWindowProcW(Handle(GetWindow()), message, wParam, lParam);
        *proposed = whole;
        return 0;
    }
    // These messages end here whatever noBorder_ says, so neither the earlier procedure nor
    // Windows draws a frame or reacts to the mouse on it.
    case WM_NCPAINT:
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_PRINT:
        return 0;
    default:
        return 1;
    }
}

// --- CColorListHeader ---

namespace {

constexpr COLORREF kListHighlight = 0xC56131;
constexpr COLORREF kListLines = 0x393939;
constexpr UINT kCellTextFlags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;

void Line(HDC dc, int fromX, int fromY, int toX, int toY)
{
    MoveToEx(dc, fromX, fromY, nullptr);
    LineTo(dc, toX, toY);
}

// The control still owns its font and the fallback is a stock object, so the result must not be
// deleted.
HGDIOBJ FontOf(HWND window)
{
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
    return font != nullptr ? font : GetStockObject(SYSTEM_FONT);
}

} // namespace

CColorListHeader::~CColorListHeader()
{
    Detach();
}

void CColorListHeader::SetColours(uint32_t text, uint32_t textBackground, uint32_t fill, uint32_t lines)
{
    text_ = text;
    textBackground_ = textBackground;
    fill_ = fill;
    lines_ = lines;
    Invalidate(GetWindow());
}

int CColorListHeader::WindowProc(uint32_t message, uintptr_t, intptr_t, intptr_t& result)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Handle(GetWindow()), &paint);
        OnPaint(dc);
        EndPaint(Handle(GetWindow()), &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        result = 1; // the paint fills the whole header
        return 0;
    default:
        return 1;
    }
}

// Fills the whole header, which also covers the space right of the last column, then draws the
// items in place. Item rectangles come from the header itself, so they fit columns the user has
// moved.
void CColorListHeader::OnPaint(void* target)
{
    HWND header = Handle(GetWindow());
    HDC dc = static_cast<HDC>(target);
    FillSolid(dc, ClientRect(header), fill_);
    HPEN pen = CreatePen(PS_SOLID, 1, lines_);
    HGDIOBJ previousPen = SelectObject(dc, pen);
    HGDIOBJ previousFont = SelectObject(dc, FontOf(header));
    SetTextColor(dc, text_);
    SetBkColor(dc, textBackground_);
    SetBkMode(dc, OPAQUE);
    const int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        RECT item{};
        if (SendMessageW(header, HDM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item)) == 0)
            continue;
        FillSolid(dc, item, fill_);
        // The right and bottom edges lie outside a rectangle, so the lines run at one less to stay
        // within the item. A left line is drawn for index 0 alone, as the other items have their
        // neighbour's right line beside them.
        Line(dc, item.right - 1, item.top, item.right - 1, item.bottom);
        Line(dc, item.left, item.bottom - 1, item.right, item.bottom - 1);
        if (index == 0)
            Line(dc, item.left, item.top, item.left, item.bottom);
        wchar_t text[255] = {};
        HDITEMW description{};
        description.mask = HDI_TEXT | HDI_FORMAT;
        description.pszText = text;
        description.cchTextMax = 255;
        // The buffer is cleared for each item, so one whose text can't be fetched is drawn empty
        // rather than with the previous item's text.
        SendMessageW(header, HDM_GETITEMW, index, reinterpret_cast<LPARAM>(&description));
        RECT box{item.left + 5, item.top + 2, item.right - 5, item.bottom - 2};
        DrawTextW(dc, text, -1, &box, kCellTextFlags | ColumnTextAlignment(description.fmt));
    }
    SelectObject(dc, previousFont);
    SelectObject(dc, previousPen);
    DeleteObject(pen);
}

// --- CColorListCtrl ---

CColorListCtrl::~CColorListCtrl()
{
    Detach();
}

void CColorListCtrl::SetColours(uint32_t text, uint32_t textBackground, uint32_t background)
{
    text_ = text;
    textBackground_ = textBackground;
    background_ = background;
    // Before Attach the colours are merely stored, and OnAttach sends them.
    if (GetWindow() != nullptr)
        SendColours();
}

void CColorListCtrl::SetColours(const SkinListColours& colours)
{
    SetColours(colours.text, colours.textBackground, colours.background);
    header_.SetColours(colours.headerText, colours.headerTextBackground, colours.headerFill, colours.headerLines);
}

void CColorListCtrl::SendColours()
{
    HWND list = Handle(GetWindow());
    SendMessageW(list, LVM_SETBKCOLOR, 0, background_);
    SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, textBackground_);
    SendMessageW(list, LVM_SETTEXTCOLOR, 0, text_);
}

void CColorListCtrl::OnAttach()
{
    SendColours();
    // The header is a child window of the list and may not exist, in which case the list is
    // skinned without it.
    auto header = reinterpret_cast<HWND>(SendMessageW(Handle(GetWindow()), LVM_GETHEADER, 0, 0));
    if (header != nullptr)
        header_.Attach(header);
}

void CColorListCtrl::OnDetach()
{
    // The header's skin is taken off with the list's, since the header_ object goes away with this
    // one.
    header_.Detach();
}

int CColorListCtrl::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    switch (message) {
    case WM_ERASEBKGND:
        FillSolid(reinterpret_cast<HDC>(wParam), ClientRect(GetWindow()), background_);
        result = 1;
        return 0;
    // Windows sends this message to a control's owner, so the list sees it when the owner passes
    // it on. The checks let through only requests for this very list; others go to the earlier
    // procedure.
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item == nullptr || item->CtlType != ODT_LISTVIEW || item->hwndItem != Handle(GetWindow()))
            return 1;
        DrawRow(item);
        result = TRUE;
        return 0;
    }
    default:
        return 1;
    }
}

// Paints one row in full: the background in colours the parent may change, then a grid box and
// text for each column, and last the focus frame.
void CColorListCtrl::DrawRow(const void* drawItem)
{
    const auto& item = *static_cast<const DRAWITEMSTRUCT*>(drawItem);
    HWND list = Handle(GetWindow());
    HDC dc = item.hDC;
    const int row = static_cast<int>(item.itemID);
    const auto state = static_cast<uint32_t>(
        SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_DROPHILITED | LVIS_SELECTED | LVIS_FOCUSED));
    const bool focused = GetFocus() == list;
    const bool highlighted =
        ListRowHighlighted(state, focused, (GetWindowLongPtrW(list, GWL_STYLE) & LVS_SHOWSELALWAYS) != 0);

    // The parent sees the row's colours and may give its own.
    NMLVCUSTOMDRAW custom{};
    custom.nmcd.hdr.hwndFrom = list;
    custom.nmcd.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
    custom.nmcd.hdr.code = NM_CUSTOMDRAW;
    custom.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    custom.nmcd.hdc = dc;
    custom.nmcd.rc = item.rcItem;
    custom.nmcd.dwItemSpec = item.itemID;
    custom.nmcd.uItemState = item.itemState;
    custom.nmcd.lItemlParam = static_cast<LPARAM>(item.itemData);
    const COLORREF rowFill = highlighted ? kListHighlight : background_;
    custom.clrText = text_;
    custom.clrTextBk = rowFill;
    // An owner-drawn list leaves this notification to its drawing code, so it is sent by hand. The
    // parent may write into the structure while SendMessageW waits; its colours count only if the
    // answer contains CDRF_NEWFONT.
    const LRESULT answer =
        SendMessageW(GetParent(list), WM_NOTIFY, custom.nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&custom));
    const bool ownColours = (answer & CDRF_NEWFONT) != 0;
    FillSolid(dc, item.rcItem, ownColours ? custom.clrTextBk : rowFill);

    HPEN pen = CreatePen(PS_SOLID, 1, kListLines);
    HGDIOBJ previousPen = SelectObject(dc, pen);
    // With the empty brush, Rectangle draws just the outline and leaves the row's fill intact.
    HGDIOBJ previousBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HGDIOBJ previousFont = SelectObject(dc, FontOf(list));
    SetTextColor(dc, ownColours ? custom.clrText : text_);
    SetBkMode(dc, TRANSPARENT);
    SIZE space{};
    // Measured after the list's font is selected, as the cell margin is two spaces wide in that
    // font. A space of 4 pixels turns a cell from 0 to 100 into a text box from 8 to 92.
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    int left = item.rcItem.left;
    for (int column = 0;; ++column) {
        LVCOLUMNW description{};
        description.mask = LVCF_FMT | LVCF_WIDTH;
        // The columns aren't counted beforehand: the loop ends at the first index the list can't
        // describe. Widths add up from the row's left edge, so columns of 100 and 60 give cells
        // from 0 to 100 and 100 to 160.
        if (SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&description)) == 0)
            break;
        const RECT cell{left, item.rcItem.top, left + description.cx, item.rcItem.bottom};
        left = cell.right;
        Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
        wchar_t text[1024] = {};
        LVITEMW cellItem{};
        cellItem.iSubItem = column;
        cellItem.pszText = text;
        cellItem.cchTextMax = 1024;
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cellItem));
        RECT box{cell.left + 2 * space.cx, cell.top, cell.right - 2 * space.cx, cell.bottom};
        DrawTextW(dc, text, -1, &box, kCellTextFlags | ColumnTextAlignment(description.fmt));
    }
    SelectObject(dc, previousFont);
    SelectObject(dc, previousBrush);
    SelectObject(dc, previousPen);
    DeleteObject(pen);
    // The frame comes last because DrawFocusRect inverts the pixels beneath it, and later drawing
    // would cover it. It shows only on the focused row while the list has the keyboard focus.
    if ((state & LVIS_FOCUSED) != 0 && focused)
        DrawFocusRect(dc, &item.rcItem);
}
