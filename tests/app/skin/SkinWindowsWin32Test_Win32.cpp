// The skinned window classes on real windows: attaching and detaching, the button's states and images,
// the progress bar's fill end and redraws, and the scroll bar's thumb drag as its parent sees it.
#include "app/skin/SkinGeometry.h"
#include "app/skin/SkinWindows.h"

#include <gtest/gtest.h>

#include "engine/base/WindowsHeaders.h"

#include <algorithm>
#include <vector>

namespace {

// The system commands the test windows were sent; they close and minimise nothing.
std::vector<WPARAM> systemCommands;

// The text colour the test windows give a list row they are asked about (CLR_NONE: none).
COLORREF customRowText = CLR_NONE;

// The parent of the skinned controls: it hands its buttons' draw requests on, as a skinned dialog does.
LRESULT CALLBACK ParentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A request that no skinned button takes falls through to the default handling at the end.
    if (message == WM_DRAWITEM && ForwardDrawItem(lParam))
        return TRUE;
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == NM_CUSTOMDRAW && customRowText != CLR_NONE) {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
        // The colour is set at the row's own stage; the other drawing stages keep the default
        // answer.
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            draw->clrText = customRowText;
            // This return value tells the asking control that the colours in the structure were
            // changed.
            return CDRF_NEWFONT;
        }
    }
    // The system uses the low four bits of a system command for itself, so they are masked off
    // before the comparison and before the command is stored.
    if (message == WM_SYSCOMMAND && ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_MINIMIZE)) {
        systemCommands.push_back(wParam & 0xFFF0);
        // Returning without the default handling keeps the window open and in place, so a test can
        // send several commands to it.
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t* ParentClass()
{
    // The function-local static registers the class on the first call and remembers the outcome;
    // registering the same name again would fail.
    static const ATOM atom = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ParentProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TarnvaleSkinTestParent";
        return RegisterClassW(&windowClass);
    }();
    return atom != 0 ? L"TarnvaleSkinTestParent" : L"STATIC";
}

// COLORREF colours of the fixture images.
constexpr COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kGrey = 0x808080, kOrange = 0x0080FF,
                   kYellow = 0x00FFFF, kCyan = 0xFFFF00, kMagenta = 0xFF00FF;
// The fill of a highlighted list row.
constexpr COLORREF kListHighlightForTest = 0xC56131;

// Gives each test a visible parent window and owns the pictures that the controls draw with. The
// controls' objects live in the test bodies, so they are gone, and detached, before TearDown
// destroys the parent.
class SkinWindowsWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        // The window is visible because the tests read colours back from window device contexts,
        // which show nothing of a hidden window.
        parent_ = CreateWindowExW(0, ParentClass(), L"parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override
    {
        // Destroying the parent destroys its child windows too, and after that the bitmaps can be
        // deleted with no window left to draw them.
        DestroyWindow(parent_);
        for (HBITMAP bitmap : bitmaps_)
            DeleteObject(bitmap);
    }

    // A bitmap of one colour whose left `split` columns (all when -1) have the colour `left`, and
    // whose top-left pixel is `corner` when given.
    HBITMAP Bitmap(int width, int height, COLORREF colour, int split = 0, COLORREF left = 0, long corner = -1)
    {
        BITMAPINFO info{};
        // The negative height makes the rows run from top to bottom, so pixel 0 is the top-left
        // corner and y * width + x addresses a pixel as the tests count them.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // Without the system's bitmap and its pixels there is nothing to fill: the test fails naming
        // the picture, and the control gets none.
        if (bitmap == nullptr || bits == nullptr) {
            ADD_FAILURE() << "the system made no " << width << "x" << height << " bitmap";
            if (bitmap != nullptr)
                DeleteObject(bitmap);
            return nullptr;
        }
        // A COLORREF keeps red in its lowest byte, a 32-bit bitmap pixel keeps blue there, so the
        // two are swapped: kRed, 0x0000FF, becomes 0xFF0000.
        auto pixel = [](COLORREF c) { return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c); };
        auto* pixels = static_cast<uint32_t*>(bits);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[y * width + x] = pixel(x < split ? left : colour);
        // A signed parameter leaves black, which is 0, usable as a corner colour, while -1 leaves
        // the pixel as the loop filled it.
        if (corner >= 0)
            pixels[0] = pixel(static_cast<COLORREF>(corner));
        // The fixture owns the bitmap from here on. Tests pass the handle to a control and do not
        // delete it.
        bitmaps_.push_back(bitmap);
        return bitmap;
    }
    // Coordinates count from the client area's top-left corner. A point outside the visible part
    // gives CLR_INVALID, which matches none of the tests' colours.
    static COLORREF WindowPixel(HWND window, int x, int y)
    {
        HDC dc = GetDC(window);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return colour;
    }

    HWND Child(int width, int height)
    {
        return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, width, height, parent_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }
    // Whether the window has anything left to paint, after which it counts as painted.
    static bool NeedsPaint(HWND window)
    {
        // The query passes FALSE so that it does not itself send an erase request and thereby
        // change what is being asked about.
        const bool pending = GetUpdateRect(window, nullptr, FALSE) != FALSE;
        ValidateRect(window, nullptr);
        return pending;
    }
    // The WM_VSCROLL messages posted to the parent so far: (code, position).
    std::vector<std::pair<int, int>> PostedScrolls()
    {
        // Messages are taken out of the queue, so each call returns what was posted since the one
        // before. Calling it and ignoring the result empties the queue ahead of a measurement.
        std::vector<std::pair<int, int>> posted;
        MSG message;
        while (PeekMessageW(&message, parent_, WM_VSCROLL, WM_VSCROLL, PM_REMOVE))
            posted.emplace_back(LOWORD(message.wParam), static_cast<short>(HIWORD(message.wParam)));
        // The position travels in 16 bits and was widened through short above, so a negative one
        // keeps its sign.
        return posted;
    }

    HWND parent_ = nullptr;
    std::vector<HBITMAP> bitmaps_;
};

TEST_F(SkinWindowsWin32, AttachTakesOverTheProcedureAndDetachGivesItBack)
{
    HWND window = Child(50, 20);
    // The procedure and the user data are noted before attaching; 77 is an arbitrary mark that
    // shows the old value is restored and not just set to zero.
    const LONG_PTR procedure = GetWindowLongPtrW(window, GWLP_WNDPROC);
    SetWindowLongPtrW(window, GWLP_USERDATA, 77);
    {
        CTNProgressBar bar;
        ASSERT_TRUE(bar.Attach(window));
        // An object that already has a window refuses another attach, and the checks after it show
        // that the first one still holds.
        EXPECT_FALSE(bar.Attach(window));
        EXPECT_NE(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&bar));
        // A plain static control knows no progress bar messages, so the answer 100, the upper
        // bound before a range is set, can only come from the object.
        EXPECT_EQ(SendMessageW(window, PBM_GETRANGE, FALSE, 0), 100); // answered by the object
        bar.Detach();
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 77);
        // Attached once more, so that leaving the block tests the destructor's own detaching and
        // not the explicit call above.
        ASSERT_TRUE(bar.Attach(window));
    } // the destructor detaches
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 77);
    // Only the object ends here; the window belongs to its parent and has to survive.
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(SkinWindowsWin32, AButtonDrawsTheImageOfItsStateOverItsPieceOfTheBackground)
{
    HWND window = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 10, 80, 40,
                                  parent_, reinterpret_cast<HMENU>(1004), GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    CTNBmpButton button;
    // The normal image's left ten columns are the transparent colour: the background shows there.
    button.SetImages(Bitmap(60, 24, kRed, 10, kMagenta), Bitmap(60, 24, kGreen), Bitmap(60, 24, kBlue),
                     Bitmap(60, 24, kGrey), kSkinTransparentColour);
    // The last two numbers are where the button lies on the background, the same (10, 10) at which
    // the window was created.
    button.SetBackground(Bitmap(200, 100, kOrange, 0, 0, 0x010101), 10, 10);
    ASSERT_TRUE(button.Attach(window));
    // Attaching replaces the default push button type by the owner-drawn one; without it the
    // system would paint the button itself and send no draw requests.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    button.SetCorner(5);
    // The window was made 80 by 40 and has to shrink to the normal image's 60 by 24.
    button.SizeToBitmap();
    RECT frame{};
    GetWindowRect(window, &frame);
    EXPECT_EQ(frame.right - frame.left, 60);
    EXPECT_EQ(frame.bottom - frame.top, 24);
    // GetWindowRgn copies into a region that already exists, so an empty one is made first. A
    // return of 0 means that the window has no region.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(window, region), 0);
    EXPECT_FALSE(PtInRegion(region, 1, 1)); // a cut corner
    EXPECT_FALSE(PtInRegion(region, 58, 22));
    EXPECT_TRUE(PtInRegion(region, 30, 12));
    DeleteObject(region);

    // What the parent's draw request gives in each state: (item state, hovered) -> colour.
    const struct {
        UINT state;
        bool hover;
        COLORREF colour;
    } cases[] = {
        {0, false, kRed},
        {0, true, kGreen},
        {ODS_SELECTED, true, kBlue},
        {ODS_SELECTED | ODS_DISABLED, false, kGrey},
    };
    for (const auto& c : cases) {
        // The hover messages are sent directly, so the result does not depend on where the real
        // mouse pointer is.
        SendMessageW(window, c.hover ? WM_MOUSEHOVER : WM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(button.IsHovered(), c.hover);
        // The request carries no device context, yet the picture has to show in the window, so the
        // button must not rely on the one in the request.
        DRAWITEMSTRUCT item{ODT_BUTTON, 1004, 0, ODA_DRAWENTIRE, c.state, window, nullptr, {0, 0, 60, 24}, 0};
        EXPECT_TRUE(ForwardDrawItem(reinterpret_cast<LPARAM>(&item)));
        // Column 40 lies to the right of the ten transparent columns, so it shows the image's own
        // colour in all four states.
        EXPECT_EQ(WindowPixel(window, 40, 12), c.colour) << "state " << c.state << " hover " << c.hover;
    }

    // Painting goes through the parent: an invalidated button asks it, and it forwards the request.
    SendMessageW(window, WM_MOUSELEAVE, 0, 0);
    // Forces the pending paint now. The system turns it into a draw request to the parent, whose
    // procedure hands it back to the button.
    UpdateWindow(window);
    EXPECT_EQ(WindowPixel(window, 40, 12), kRed);
    EXPECT_EQ(WindowPixel(window, 5, 12), kOrange); // the background through the transparent columns
    // No explicit invalidation follows: the hover message itself must mark the button for
    // repainting, or UpdateWindow would do nothing and the pixel would stay red.
    SendMessageW(window, WM_MOUSEHOVER, 0, 0);
    UpdateWindow(window);
    EXPECT_EQ(WindowPixel(window, 40, 12), kGreen);
}

TEST_F(SkinWindowsWin32, AButtonKeepsItsCheckAndDrawsTheTickOfItsEnabledState)
{
    HWND window = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10, 30, 30,
                                  parent_, reinterpret_cast<HMENU>(1010), GetModuleHandleW(nullptr), nullptr);
    CTNBmpButton button;
    // With only a normal image given, it has to serve the disabled state as well, as the last
    // drawing of this window shows.
    button.SetImages(Bitmap(30, 30, kRed), nullptr, nullptr, nullptr, kSkinTransparentColour);
    button.SetTickImages(Bitmap(10, 10, kYellow), Bitmap(10, 10, kCyan));
    ASSERT_TRUE(button.Attach(window));
    EXPECT_EQ(SendMessageW(window, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(window, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(window, BM_GETCHECK, 0, 0), BST_CHECKED);
    // The item state stays 0 in all three drawings. The tick's colour therefore has to follow from
    // the window being enabled or not, and its presence from the check.
    DRAWITEMSTRUCT item{ODT_BUTTON, 1010, 0, ODA_DRAWENTIRE, 0, window, nullptr, {0, 0, 30, 30}, 0};
    ASSERT_TRUE(ForwardDrawItem(reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(WindowPixel(window, 5, 5), kYellow);
    // The tick is 10 by 10 and lies towards the top left, so this point is outside it and shows
    // the button's image.
    EXPECT_EQ(WindowPixel(window, 20, 20), kRed);
    EnableWindow(window, FALSE);
    ForwardDrawItem(reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(WindowPixel(window, 5, 5), kCyan);
    SendMessageW(window, BM_SETCHECK, BST_UNCHECKED, 0);
    ForwardDrawItem(reinterpret_cast<LPARAM>(&item));
    // The button is still disabled here but has no check, so the normal image shows where the tick
    // was.
    EXPECT_EQ(WindowPixel(window, 5, 5), kRed);

    // Without a normal image the button leaves its drawing to the default handling.
    CTNBmpButton bare;
    HWND other = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE, 50, 10, 30, 30, parent_, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(bare.Attach(other));
    DRAWITEMSTRUCT otherItem{ODT_BUTTON, 0, 0, ODA_DRAWENTIRE, 0, other, nullptr, {0, 0, 30, 30}, 0};
    // FALSE lets the parent's procedure pass the request on to the default handling, where TRUE
    // would leave the button undrawn.
    EXPECT_FALSE(ForwardDrawItem(reinterpret_cast<LPARAM>(&otherItem)));
}

// Where a colour shows in a window's client area: its rows from top to bottom, its columns from left
// to right (-1 when it does not show), and the longest run of it in one row.
struct ColourSpan {
    // Rows and columns are inclusive, so a colour in a single pixel gives equal bounds and a run
    // of 1.
    int top = -1, bottom = -1, left = -1, right = -1, longestRun = 0;
};

// Compares pixels exactly. Smoothed edges of letters have blended colours and do not count, which
// is why the tests of text below use loose limits.
ColourSpan FindColour(HWND window, COLORREF colour, int fromRow = 0)
{
    RECT client{};
    GetClientRect(window, &client);
    HDC dc = GetDC(window);
    ColourSpan span;
    for (int y = fromRow; y < client.bottom; ++y) {
        int run = 0;
        for (int x = 0; x < client.right; ++x) {
            if (GetPixel(dc, x, y) != colour) {
                // A different colour breaks the run. A letter gives short runs and an underline
                // gives one long run, which is how the underline test tells them apart.
                run = 0;
                continue;
            }
            span.longestRun = std::max(span.longestRun, ++run);
            if (span.top < 0)
                span.top = y;
            // Rows are visited downwards, so the latest hit is the lowest one; columns start
            // afresh in each row and need the minimum and maximum.
            span.bottom = y;
            span.left = span.left < 0 ? x : std::min(span.left, x);
            span.right = std::max(span.right, x);
        }
    }
    ReleaseDC(window, dc);
    return span;
}

TEST_F(SkinWindowsWin32, AStaticPaintsItsTextInItsColoursAlignedByStyleAndFlags)
{
    const auto staticWindow = [&](DWORD style, int height) {
        return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | style, 10, 10, 200, height, parent_,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    };
    // Sets the text and paints at once. The middle check matters on its own: without a pending
    // update UpdateWindow sends no paint message, and later pixel checks would read the old
    // picture.
    const auto paint = [](HWND window, const wchar_t* text) {
        EXPECT_NE(SetWindowTextW(window, text), FALSE);
        EXPECT_NE(GetUpdateRect(window, nullptr, FALSE), FALSE); // the new text waits to be painted
        UpdateWindow(window);
    };

    HWND left = staticWindow(SS_LEFT, 60);
    CTNStatic text;
    text.SetFillColour(kBlue);
    ASSERT_TRUE(text.Attach(left));
    paint(left, L"Installing");
    wchar_t stored[32] = {};
    GetWindowTextW(left, stored, 32);
    EXPECT_STREQ(stored, L"Installing");
    // The far bottom-right corner is away from the text, so it shows that the fill covers the
    // whole client area.
    EXPECT_EQ(WindowPixel(left, 199, 59), kBlue);
    const ColourSpan top = FindColour(left, 0xFFFFFF); // white text by default
    ASSERT_GE(top.top, 0);
    // A few pixels of room are left for the font's inner leading, so the check says at the top
    // left without fixing an exact row.
    EXPECT_LT(top.top, 6);
    EXPECT_LT(top.left, 6);
    EXPECT_LT(top.right, 100);

    // Disabled: the grey text colour.
    EnableWindow(left, FALSE);
    // The whole area is invalidated by hand, so this part tests the colour that is chosen and not
    // whether disabling causes a repaint.
    InvalidateRect(left, nullptr, FALSE);
    UpdateWindow(left);
    // White must be gone completely; a leftover would mean that the text was drawn over the old
    // one without filling first.
    EXPECT_EQ(FindColour(left, 0xFFFFFF).top, -1);
    EXPECT_GE(FindColour(left, kSkinGreyText).top, 0);
    EnableWindow(left, TRUE);

    // Centred vertically (measured: the text wraps), in the row's colour.
    text.SetDrawTextFlags(kSkinTextVCenter);
    text.SetTextColour(0xC8C8C8);
    // The same text is set again because that invalidates the window, which makes the new flags
    // and colour take effect in this paint.
    paint(left, L"Installing");
    const ColourSpan centred = FindColour(left, 0xC8C8C8);
    ASSERT_GE(centred.top, 0);
    EXPECT_GT(centred.top, 15);
    EXPECT_LT(centred.bottom, 45);
    // The free rows above and below may differ by 3 at most. In a window of 60 rows, text in rows
    // 24 to 34 leaves 24 above and 59 - 34 = 25 below.
    EXPECT_NEAR(centred.top, 59 - centred.bottom, 3);

    // SS_RIGHT: at the right edge; always underlined: a line under the text.
    HWND right = staticWindow(SS_RIGHT, 20);
    CTNStatic underlined;
    underlined.SetFillColour(kBlue);
    ASSERT_TRUE(underlined.Attach(right));
    paint(right, L"Status");
    // The text is measured without the underline first, so that the second measurement has
    // something to compare with.
    const ColourSpan plain = FindColour(right, 0xFFFFFF);
    EXPECT_GT(plain.left, 100);
    EXPECT_GT(plain.right, 190);
    underlined.SetAlwaysUnderline(true);
    paint(right, L"Status");
    const ColourSpan line = FindColour(right, 0xFFFFFF);
    EXPECT_GT(line.longestRun, plain.longestRun + 10);
    // The line must be about as wide as the text: a text 40 columns wide asks for an unbroken run
    // of at least 30.
    EXPECT_GE(line.longestRun, (plain.right - plain.left) * 3 / 4);
}

TEST_F(SkinWindowsWin32, AStaticDrawsItsIconAndItsPieceOfTheBackground)
{
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 30, parent_, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    CTNStatic text;
    // The background's piece at (40, 0): red from column 50 on, orange before it.
    text.SetBackground(Bitmap(300, 100, kRed, 50, kOrange, 0x010101), 40, 0);
    ASSERT_TRUE(text.Attach(window));
    ICONINFO info{TRUE, 0, 0, CreateBitmap(16, 16, 1, 1, nullptr), Bitmap(16, 16, kGreen)};
    // A one-bit mask row of 16 pixels takes 2 bytes, 32 for the icon. Zero bits make it opaque, so
    // the green picture shows everywhere.
    std::vector<uint8_t> opaque(2 * 16, 0);
    SetBitmapBits(info.hbmMask, static_cast<LONG>(opaque.size()), opaque.data());
    HICON icon = CreateIconIndirect(&info);
    // The icon keeps copies of both bitmaps. The mask is deleted here, while the colour bitmap
    // came from Bitmap and is deleted with the others in TearDown.
    DeleteObject(info.hbmMask);
    ASSERT_NE(icon, nullptr);
    SendMessageW(window, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    UpdateWindow(window);
    EXPECT_EQ(WindowPixel(window, 5, 5), kGreen);
    // Row 20 is below the 16-row icon. Column 5 is background column 45, which is orange, and
    // column 20 is background column 60, which is red.
    EXPECT_EQ(WindowPixel(window, 5, 20), kOrange);
    EXPECT_EQ(WindowPixel(window, 20, 20), kRed);
    // Detached before the icon is destroyed, so the object no longer takes part in painting when
    // its icon is gone.
    text.Detach();
    DestroyIcon(icon);
}

TEST_F(SkinWindowsWin32, ADialogTakesItsImagesSizeAndShapeWithCaptionButtonsAndFont)
{
    HWND window = CreateWindowExW(0, ParentClass(), L"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 30, 30,
                                  100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    CTNBmpDlg dialog;
    dialog.SetBackground(Bitmap(300, 200, kOrange, 0, 0, 0x010101), 0, 0);
    dialog.SetCaptionButtonImages(CTNBmpDlg::kCloseButton, Bitmap(17, 15, kRed), Bitmap(17, 15, kGreen),
                                  Bitmap(17, 15, kBlue), Bitmap(17, 15, kRed));
    // One image is enough for a caption button; the hovered, pressed and disabled ones may be
    // missing.
    dialog.SetCaptionButtonImages(CTNBmpDlg::kMinimiseButton, Bitmap(17, 15, kYellow), nullptr, nullptr, nullptr);
    ASSERT_TRUE(dialog.Attach(window));
    // The first argument's bits are cleared and the second's are set. 0xC40080 contains
    // WS_CAPTION, 0xC00000, so the system's title bar goes and the skin's picture takes its place.
    dialog.ModifyStyle(0xC40080, WS_MINIMIZEBOX, true);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & (WS_CAPTION | WS_MINIMIZEBOX), WS_MINIMIZEBOX);
    RECT client{};
    GetClientRect(window, &client);
    // The window was created 100 by 100. Its client area now has exactly the image's size, with
    // nothing of it lost to a frame.
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 200);

    // The caption buttons: children 255 and 254 of the image's size, placed again for the new client.
    const struct {
        int which, id;
        const wchar_t* text;
        int x;
    } buttons[] = {{CTNBmpDlg::kCloseButton, 255, L"Close", 273}, {CTNBmpDlg::kMinimiseButton, 254, L"Minimize", 250}};
    for (const auto& b : buttons) {
        HWND button = GetDlgItem(window, b.id);
        ASSERT_NE(button, nullptr) << b.id;
        EXPECT_EQ(button, dialog.GetCaptionButton(b.which));
        wchar_t text[16] = {};
        GetWindowTextW(button, text, 16);
        EXPECT_STREQ(text, b.text);
        // The whole style is compared: WS_CHILD 0x40000000, WS_VISIBLE 0x10000000 and BS_OWNERDRAW
        // 0xB. A tab stop or any other added bit would fail it.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(button, GWL_STYLE)), 0x5000000Bu);
        RECT frame{};
        GetWindowRect(button, &frame);
        // The frame comes in screen coordinates. Both of its corners are converted to the dialog's
        // client area, in which the expected places are given.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&frame), 2);
        EXPECT_EQ(frame.left, b.x) << b.id;
        EXPECT_EQ(frame.top, 4) << b.id;
        EXPECT_EQ(frame.right - frame.left, 17) << b.id;
        EXPECT_EQ(frame.bottom - frame.top, 15) << b.id;
    }

    // The shape: top corners cut in steps, bottom corners square.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(window, region), 0);
    // The points come in mirrored pairs, such as column 2 and column 299 - 2 = 297 in row 1. The
    // points (5, 0) and (0, 5) set the limit of how far the cut may reach.
    const struct {
        int x, y;
        bool inside;
    } points[] = {{0, 0, false}, {2, 1, false},   {297, 1, false}, {299, 2, false}, {150, 100, true},
                  {0, 199, true}, {299, 199, true}, {5, 0, true},    {0, 5, true}};
    for (const auto& p : points)
        EXPECT_EQ(PtInRegion(region, p.x, p.y) != FALSE, p.inside) << p.x << "," << p.y;
    DeleteObject(region);

    // The caption font: the default GUI font one point larger, black weight.
    LOGFONTW gui{}, caption{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
    ASSERT_NE(dialog.GetCaptionFont(), nullptr);
    GetObjectW(static_cast<HFONT>(dialog.GetCaptionFont()), sizeof caption, &caption);
    HDC screen = GetDC(window);
    // The expected height depends on the screen's resolution, so it is computed by the same
    // function and not written as a number.
    EXPECT_EQ(caption.lfHeight, CaptionFontHeight(gui.lfHeight, GetDeviceCaps(screen, LOGPIXELSY)));
    ReleaseDC(window, screen);
    EXPECT_EQ(caption.lfWeight, 900);

    // A new text repaints the caption only; the paint shows the image, the white caption text, the
    // caption buttons' images.
    UpdateWindow(window);
    EXPECT_NE(SetWindowTextW(window, L"Emberholt Update"), FALSE);
    RECT update{};
    ASSERT_NE(GetUpdateRect(window, &update, FALSE), FALSE);
    EXPECT_EQ(update.left, 10);
    EXPECT_EQ(update.top, 5);
    EXPECT_EQ(update.right, 280);
    EXPECT_EQ(update.bottom, 27);
    // The caption buttons are windows of their own, so they have to be named in the flags to be
    // painted along with the dialog before the pixels are read.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_EQ(WindowPixel(window, 150, 100), kOrange);
    const ColourSpan title = FindColour(window, 0xFFFFFF, 5); // above row 5 lie the cut corners
    ASSERT_GE(title.top, 0);
    EXPECT_GE(title.left, 10);
    EXPECT_LT(title.right, 260);
    EXPECT_LT(title.bottom, 27);
    // The point (8, 7) is the middle of a 17 by 15 button, away from its corners.
    EXPECT_EQ(WindowPixel(GetDlgItem(window, 255), 8, 7), kRed);
    EXPECT_EQ(WindowPixel(GetDlgItem(window, 254), 8, 7), kYellow);

    // Detaching takes the buttons and the shape away.
    dialog.Detach();
    EXPECT_EQ(GetDlgItem(window, 255), nullptr);
    EXPECT_EQ(GetDlgItem(window, 254), nullptr);
    region = CreateRectRgn(0, 0, 0, 0);
    // Here 0 is the wanted answer: no region is set on the window any more.
    EXPECT_EQ(GetWindowRgn(window, region), 0);
    DeleteObject(region);
    DestroyWindow(window);
}

TEST_F(SkinWindowsWin32, ADialogClosesAndMinimisesFromItsCaptionAndIsDraggedByIt)
{
    HWND window = CreateWindowExW(0, ParentClass(), L"", WS_POPUP | WS_VISIBLE, 30, 30, 300, 200, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    CTNBmpDlg dialog;
    dialog.SetBackground(Bitmap(300, 200, kOrange), 0, 0);
    dialog.SetCaptionButtonImages(CTNBmpDlg::kCloseButton, Bitmap(17, 15, kRed), nullptr, nullptr, nullptr);
    dialog.SetCaptionButtonImages(CTNBmpDlg::kMinimiseButton, Bitmap(17, 15, kRed), nullptr, nullptr, nullptr);
    ASSERT_TRUE(dialog.Attach(window));
    // The list is a global that other windows of this class write to as well, so it is emptied
    // just before the commands that are to be counted.
    systemCommands.clear();
    // The button is clicked as a user would do it, while the next line sends the command that a
    // click ends in. Both have to arrive at the parent's procedure as system commands.
    SendMessageW(GetDlgItem(window, 255), BM_CLICK, 0, 0);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(254, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 254)));
    SendMessageW(window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(10, 10)); // no icon yet: nothing
    // Mask bits of 1 with black colour bits make an icon that shows nothing; the test needs only
    // its handle and its place. The temporary vectors live until the call has returned.
    HICON icon = CreateIcon(nullptr, 16, 16, 1, 1, std::vector<BYTE>(32, 0xFF).data(), std::vector<BYTE>(32, 0).data());
    ASSERT_NE(icon, nullptr);
    dialog.SetCaptionIcon(icon);
    SendMessageW(window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(30, 10)); // beside the icon
    SendMessageW(window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(10, 10));
    // Three commands from five actions: the double clicks without an icon and beside the icon add
    // nothing, and the one on the icon closes like the button.
    EXPECT_EQ(systemCommands, (std::vector<WPARAM>{SC_CLOSE, SC_MINIMIZE, SC_CLOSE}));

    // A press on the painted caption starts a move from that point on the screen; below it, nothing.
    const auto caption = [&](int x, int y) {
        MSG message;
        // Removes leftovers of an earlier press, so that a message found below was caused by this
        // one.
        while (PeekMessageW(&message, window, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE)) {}
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        // The message is removed and not dispatched; dispatching it would start the system's move
        // loop, which waits for the mouse and would hold the test up.
        const bool posted = PeekMessageW(&message, window, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE) != FALSE;
        return posted ? std::make_pair(static_cast<int>(message.wParam), message.lParam) : std::make_pair(0, LPARAM{0});
    };
    // The window stands at (30, 30) and has no frame, so client point (100, 20) is screen point
    // (130, 50), the form in which the message wants it.
    EXPECT_EQ(caption(100, 20), std::make_pair(static_cast<int>(HTCAPTION), MAKELPARAM(130, 50)));
    EXPECT_EQ(caption(100, 40).first, 0);
    ShowWindow(window, SW_MAXIMIZE);
    ASSERT_TRUE(IsZoomed(window));
    EXPECT_EQ(caption(100, 20).first, 0); // a maximised dialog is not dragged
    dialog.Detach();
    DestroyWindow(window);
}

TEST_F(SkinWindowsWin32, AnEditWithoutBorderHasTheWholeWindowAsItsClientArea)
{
    HWND window = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                                  ES_MULTILINE, 10, 10, 200, 100, parent_, nullptr, GetModuleHandleW(nullptr), nullptr);
    const auto clientSize = [&] {
        RECT client{};
        GetClientRect(window, &client);
        return std::make_pair(static_cast<int>(client.right), static_cast<int>(client.bottom));
    };
    // Shows that the frame and the scroll bar take room before the change; without that the full
    // size below would prove nothing.
    ASSERT_LT(clientSize().first, 190); // frame and scroll bar
    CColorEdit edit;
    ASSERT_TRUE(edit.Attach(window));
    edit.SetNoBorder(true);
    EXPECT_EQ(clientSize(), std::make_pair(200, 100));
    EXPECT_EQ(SendMessageW(window, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(205, 50)), 0);
    // The setting works in both directions: the frame and the scroll bar have to get their room
    // back at once, without another resize.
    edit.SetNoBorder(false);
    EXPECT_LT(clientSize().first, 190);
}

TEST_F(SkinWindowsWin32, AListDrawsItsRowsAndItsHeaderInItsColours)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    // The list view class does not exist in the process until the common controls are initialised,
    // and creating the window would fail.
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    HWND window = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED,
                                  0, 0, 300, 150, parent_, reinterpret_cast<HMENU>(1050), GetModuleHandleW(nullptr),
                                  nullptr);
    ASSERT_NE(window, nullptr);
    // The widths place the cells at columns 0 to 99 and 100 to 179 of the list, and the pixel
    // checks below rest on these numbers.
    const struct {
        const wchar_t* title;
        int format, width;
    } columns[] = {{L"Name", LVCFMT_LEFT, 100}, {L"Size", LVCFMT_RIGHT, 80}};
    for (int index = 0; index < 2; ++index) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
        column.pszText = const_cast<wchar_t*>(columns[index].title);
        column.fmt = columns[index].format;
        column.cx = columns[index].width;
        SendMessageW(window, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
    }
    LVITEMW row{};
    row.mask = LVIF_TEXT;
    row.pszText = const_cast<wchar_t*>(L"alpha");
    SendMessageW(window, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
    // The same structure is used again for the second column's text; the row's number goes in the
    // message's first parameter.
    row.iSubItem = 1;
    row.pszText = const_cast<wchar_t*>(L"12");
    SendMessageW(window, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&row));

    CColorListCtrl list;
    ASSERT_TRUE(list.Attach(window));
    EXPECT_EQ(SendMessageW(window, LVM_GETBKCOLOR, 0, 0), 0xFFFFFF); // the colours after construction
    EXPECT_EQ(SendMessageW(window, LVM_GETTEXTCOLOR, 0, 0), 0);
    HWND header = reinterpret_cast<HWND>(SendMessageW(window, LVM_GETHEADER, 0, 0));
    // The header is a window of its own inside the list. Attaching the list has to attach its
    // header object as well.
    EXPECT_EQ(GetWindowLongPtrW(header, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&list.GetHeader()));
    list.SetColours(SkinListColours{}); // the skin layout's
    EXPECT_EQ(SendMessageW(window, LVM_GETBKCOLOR, 0, 0), 0);
    EXPECT_EQ(SendMessageW(window, LVM_GETTEXTBKCOLOR, 0, 0), 0);
    EXPECT_EQ(SendMessageW(window, LVM_GETTEXTCOLOR, 0, 0), 0xFFFFFF);

    // A row drawn into an image of its own: fill, cell outlines, each column's text where it aligns.
    HDC dc = CreateCompatibleDC(nullptr);
    // The image starts grey, a colour the list does not use, so a part of the row that is left
    // unpainted shows up as a wrong colour.
    HGDIOBJ previous = SelectObject(dc, Bitmap(300, 20, kGrey));
    const auto drawRow = [&] {
        // The request goes to the list itself and claims no selection. The highlight therefore has
        // to come from the list's own row state, which the loop below sets.
        DRAWITEMSTRUCT item{ODT_LISTVIEW, 1050, 0, ODA_DRAWENTIRE, 0, window, dc, {0, 0, 300, 20}, 0};
        EXPECT_EQ(SendMessageW(window, WM_DRAWITEM, 1050, reinterpret_cast<LPARAM>(&item)), TRUE);
    };
    const auto textSpan = [&](COLORREF colour) {
        ColourSpan span;
        // Columns are walked from left to right, so the first hit is the left bound and the last
        // hit is the right one.
        for (int x = 0; x < 300; ++x)
            for (int y = 0; y < 20; ++y)
                if (GetPixel(dc, x, y) == colour) {
                    span.left = span.left < 0 ? x : span.left;
                    span.right = x;
                }
        return span;
    };
    const struct {
        bool selected, showAlways;
        COLORREF fill;
    } cases[] = {{false, false, 0}, {true, false, 0}, {true, true, kListHighlightForTest}};
    for (const auto& c : cases) {
        ListView_SetItemState(window, 0, c.selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
        SetWindowLongPtrW(window, GWL_STYLE,
                          (GetWindowLongPtrW(window, GWL_STYLE) & ~LVS_SHOWSELALWAYS) | (c.showAlways ? LVS_SHOWSELALWAYS : 0));
        drawRow();
        EXPECT_EQ(GetPixel(dc, 90, 2), c.fill) << c.selected << c.showAlways;
        EXPECT_EQ(GetPixel(dc, 250, 10), c.fill); // right of the last column
        EXPECT_EQ(GetPixel(dc, 0, 10), 0x393939u);
        // The outline is the last column inside a cell: 99 for the first, which is 100 wide, and
        // 100 + 80 - 1 = 179 for the second.
        EXPECT_EQ(GetPixel(dc, 99, 10), 0x393939u);
        EXPECT_EQ(GetPixel(dc, 179, 10), 0x393939u);
    }
    // This reads what the last case left in the image, the highlighted row, whose text is white as
    // well.
    const ColourSpan white = textSpan(0xFFFFFF);
    ASSERT_GE(white.left, 2);   // "alpha", indented
    EXPECT_LT(white.left, 20);
    EXPECT_GT(white.right, 150); // "12" at the right of its column, indented
    EXPECT_LT(white.right, 178);
    customRowText = kGreen; // the parent's own text colour
    drawRow();
    // Put back at once, since the parent's procedure reads this global for the windows of the
    // later tests too.
    customRowText = CLR_NONE;
    EXPECT_EQ(textSpan(0xFFFFFF).left, -1);
    EXPECT_GE(textSpan(kGreen).left, 2);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one is
    // selected again before TearDown deletes the row's image.
    SelectObject(dc, previous);
    DeleteDC(dc);

    // The header: flat items in the fill colour, lines at their right and bottom edges, white text.
    list.GetHeader().SetColours(0xFFFFFF, 0, kBlue, kYellow);
    UpdateWindow(header);
    // The header's height depends on the system's font, so the rows to check are derived from the
    // first item's rectangle.
    RECT first{};
    SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    ASSERT_GT(first.bottom, 4);
    EXPECT_EQ(WindowPixel(header, 0, first.bottom / 2), kYellow);
    EXPECT_EQ(WindowPixel(header, 99, first.bottom / 2), kYellow);
    EXPECT_EQ(WindowPixel(header, 50, first.bottom - 1), kYellow);
    EXPECT_EQ(WindowPixel(header, 3, 1), kBlue);
    EXPECT_EQ(WindowPixel(header, 250, 3), kBlue); // beyond the items
    const ColourSpan titles = FindColour(header, 0xFFFFFF);
    EXPECT_GE(titles.left, 5);
    EXPECT_GT(titles.right, 150); // "Size" right-aligned
    // The second item ends at column 180, so the title keeps a distance of at least 5 from its
    // right edge, as the first title does from the left.
    EXPECT_LT(titles.right, 175);
    list.Detach();
    // The header object has to let go together with the list, or the window would keep a pointer
    // to an object that ends with this test.
    EXPECT_EQ(GetWindowLongPtrW(header, GWLP_USERDATA), 0);
}

TEST_F(SkinWindowsWin32, ProgressBarFillsHalfAtHalfTheRangeAndRedrawsOnlyOnAChange)
{
    HWND window = Child(200, 20);
    CTNProgressBar bar;
    // The fill area spans columns 10 to 210, 200 wide. No images are needed, because only the
    // computed fill end is examined.
    bar.SetImages(nullptr, nullptr, 10, 2, 210, 18);
    ASSERT_TRUE(bar.Attach(window));
    EXPECT_EQ(bar.GetFillEnd(), 10);
    SendMessageW(window, PBM_SETRANGE, 0, MAKELPARAM(0, 10000));
    // Called for its effect: it marks the window as painted, so the next query reports what the
    // position message caused.
    NeedsPaint(window);
    // The message returns the position before the change, which is 0 here and 5000 when it is sent
    // again below.
    EXPECT_EQ(SendMessageW(window, PBM_SETPOS, 5000, 0), 0);
    // Half of the 200 columns, counted from the area's left: 10 + 200 * 5000 / 10000 = 110.
    EXPECT_EQ(bar.GetFillEnd(), 110);
    EXPECT_TRUE(NeedsPaint(window));
    EXPECT_EQ(SendMessageW(window, PBM_SETPOS, 5000, 0), 5000);
    EXPECT_FALSE(NeedsPaint(window)); // the same position: no redraw
    PBRANGE range{};
    // With TRUE the lower bound is returned, and both bounds are written to the structure; the
    // attach test above asks with FALSE for the upper one.
    EXPECT_EQ(SendMessageW(window, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
    EXPECT_EQ(range.iHigh, 10000);
    EXPECT_EQ(SendMessageW(window, PBM_GETPOS, 0, 0), 5000);
    // Equal bounds: the fill ends at the area's left.
    SendMessageW(window, PBM_SETRANGE, 0, MAKELPARAM(7, 7));
    EXPECT_EQ(bar.GetFillEnd(), 10);
}

TEST_F(SkinWindowsWin32, AProgressBarPaintsItsFillUpToTheFillEnd)
{
    HWND window = Child(100, 10);
    CTNProgressBar bar;
    // All-zero fill area: the client rectangle once the bar has its empty image's size.
    bar.SetImages(Bitmap(200, 20, kGreen, 0, 0, 0x010101), Bitmap(200, 20, kGrey, 0, 0, 0x010102), 0, 0, 0, 0);
    ASSERT_TRUE(bar.Attach(window));
    // The window grows from 100 by 10 to 200 by 20. The fill has to follow this new size, so that
    // half the range ends at 100 and not at 50.
    bar.SizeToBitmap();
    SendMessageW(window, PBM_SETRANGE, 0, MAKELPARAM(0, 10000));
    SendMessageW(window, PBM_SETPOS, 5000, 0);
    EXPECT_EQ(bar.GetFillEnd(), 100);
    UpdateWindow(window);
    EXPECT_EQ(WindowPixel(window, 50, 10), kGreen);
    // The fill end is exclusive: with an end of 100, column 99 is the last green one and column
    // 100 the first grey one.
    EXPECT_EQ(WindowPixel(window, 99, 10), kGreen);
    EXPECT_EQ(WindowPixel(window, 100, 10), kGrey);
    EXPECT_EQ(WindowPixel(window, 190, 10), kGrey);
}

TEST_F(SkinWindowsWin32, AThumbDragReleasedOutsideTheBarEndsWithPositionAndEndScroll)
{
    HWND window = Child(20, 220);
    CTNScrollBar bar;
    ASSERT_TRUE(bar.Attach(window));
    ASSERT_TRUE(bar.SetRange(0, 100, false));
    bar.SetPageSize(20, false);
    // A range whose upper bound is below its lower one is refused, and the old range stays, as the
    // maximum of 100 further down confirms.
    EXPECT_FALSE(bar.SetRange(10, 5, false));
    const CTNScrollBar::Box thumb = bar.GetThumb();
    ASSERT_GT(thumb.bottom, thumb.top);
    // The middle of the thumb is used, so the press hits it whatever the arrow size of the system
    // is.
    const int x = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    EXPECT_EQ(bar.HitTest(x, y), CTNScrollBar::kThumb);
    // Throws away whatever the setup may have posted, so the counts below start from an empty
    // queue.
    PostedScrolls();

    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    EXPECT_TRUE(PostedScrolls().empty()); // the thumb posts nothing on the press
    // During a drag the mouse decides the position; a change from outside would make the thumb
    // jump away under the pointer.
    EXPECT_EQ(bar.SetPos(50, false), 0);  // refused while dragged
    EXPECT_TRUE(bar.SetRange(0, 200, false)); // waits for the release
    // The new range is accepted but held back, so the position and the thumb keep their scale
    // until the button is let go.
    EXPECT_EQ(bar.GetMaximum(), 100);
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 60));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 300, y + 1000)); // far below the bar
    const int position = bar.GetPos();
    // The range ends at 100 and a page covers 20, so the last position is 100 - 20 = 80, however
    // far the mouse goes.
    EXPECT_EQ(position, 80); // clamped at the down arrow: maximum - page
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x + 300, static_cast<WORD>(y + 1000)));

    const auto posted = PostedScrolls();
    // At least one tracking message, then the final position and the end of scrolling. The number
    // of tracking messages is left open, and the order of the last two is fixed.
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(posted[0].first, SB_THUMBTRACK);
    EXPECT_EQ(posted[posted.size() - 2], std::make_pair(static_cast<int>(SB_THUMBPOSITION), position));
    EXPECT_EQ(posted.back().first, SB_ENDSCROLL);
    EXPECT_EQ(bar.GetMaximum(), 200); // the pending range applies at the release
    // The mouse capture taken for the drag must be given back, or later clicks anywhere would
    // still go to this bar.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(SkinWindowsWin32, APageAsLargeAsTheRangeGivesAFullThumbAtPositionZero)
{
    HWND window = Child(20, 220);
    CTNScrollBar bar;
    ASSERT_TRUE(bar.Attach(window));
    bar.SetRange(0, 100, false);
    // A page of 100 in a range of 0 to 100 leaves 100 - 100 = 0 positions to scroll, a case in
    // which a division by the remaining travel has to be avoided.
    bar.SetPageSize(100, false);
    const CTNScrollBar::Box thumb = bar.GetThumb();
    const int arrow = GetSystemMetrics(SM_CYVSCROLL);
    EXPECT_EQ(thumb.top, arrow);
    // The thumb fills the whole track between the arrows; with arrows 17 pixels high it would run
    // from 17 to 220 - 17 = 203.
    EXPECT_EQ(thumb.bottom, 220 - arrow);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 100));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, 150));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(10, 150));
    EXPECT_EQ(bar.GetPos(), 0);
    const auto posted = PostedScrolls();
    // Moving the mouse changes no position, so no tracking message is posted, but the release
    // still reports the position and the end to the parent.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], std::make_pair(static_cast<int>(SB_THUMBPOSITION), 0));
    EXPECT_EQ(posted[1].first, SB_ENDSCROLL);
}

} // namespace
