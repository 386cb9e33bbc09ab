// The skinned window classes on real windows: attaching and detaching, the progress bar's fill end
// and redraws, and the scroll bar's thumb drag as its parent sees it.
#include "app/SkinGeometry.h"
#include "app/SkinWindows.h"

#include <gtest/gtest.h>

#include "engine/WindowsHeaders.h"

#include <vector>

namespace {

// Puts CTNProgressBar and CTNScrollBar on real STATIC child windows, sends them the messages a
// user or a parent would, and checks the object's state against what the windows and the parent
// received. SetUp makes the popup parent, Child hangs a window on it, and each test attaches a
// skin object to that window. NeedsPaint and PostedScrolls use up what they report, so a test also
// calls them once beforehand to drop what its own preparation left behind.
class SkinWindowsWin32 : public testing::Test {
protected:
    void SetUp() override
    {
        parent_ = CreateWindowExW(0, L"STATIC", L"parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    // Destroying the parent also destroys its child windows, so no test destroys what Child
    // returned. This runs after the test body, when the skin objects declared there are already
    // gone.
    void TearDown() override { DestroyWindow(parent_); }

    HWND Child(int width, int height)
    {
        return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, width, height, parent_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }
    // Whether the window has anything left to paint, after which it counts as painted.
    static bool NeedsPaint(HWND window)
    {
        const bool pending = GetUpdateRect(window, nullptr, FALSE) != FALSE;
        // No message loop runs here, so the update region would stay until something validates it.
        // Clearing it makes the next call report only what was invalidated since this one.
        ValidateRect(window, nullptr);
        return pending;
    }
    // The WM_VSCROLL messages posted to the parent so far: (code, position).
    std::vector<std::pair<int, int>> PostedScrolls()
    {
        std::vector<std::pair<int, int>> posted;
        MSG message;
        // PM_REMOVE returns each message once, so a second call sees only newer ones. The position
        // is the high word of wParam, cast to short so that a negative one would keep its sign.
        while (PeekMessageW(&message, parent_, WM_VSCROLL, WM_VSCROLL, PM_REMOVE))
            posted.emplace_back(LOWORD(message.wParam), static_cast<short>(HIWORD(message.wParam)));
        return posted;
    }

    HWND parent_ = nullptr;
};

TEST_F(SkinWindowsWin32, AttachTakesOverTheProcedureAndDetachGivesItBack)
{
    HWND window = Child(50, 20);
    const LONG_PTR procedure = GetWindowLongPtrW(window, GWLP_WNDPROC);
    // 77 is a marker for data the window held before. The attached object keeps its own address in
    // this slot, so Detach has to put the old value back along with the procedure.
    SetWindowLongPtrW(window, GWLP_USERDATA, 77);
    {
        CTNProgressBar bar;
        ASSERT_TRUE(bar.Attach(window));
        EXPECT_FALSE(bar.Attach(window));
        EXPECT_NE(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&bar));
        // With FALSE the message asks for the upper limit. A plain STATIC window has no answer for
        // it and would return 0, so 100 can only come from the attached bar.
        EXPECT_EQ(SendMessageW(window, PBM_GETRANGE, FALSE, 0), 100); // answered by the object
        bar.Detach();
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
        EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 77);
        // Attaching again after Detach has to work, and it leaves the destructor something to
        // undo.
        ASSERT_TRUE(bar.Attach(window));
    } // the destructor detaches
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), procedure);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 77);
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(SkinWindowsWin32, ProgressBarFillsHalfAtHalfTheRangeAndRedrawsOnlyOnAChange)
{
    HWND window = Child(200, 20);
    CTNProgressBar bar;
    // The fill area runs from x = 10 to x = 210, so it is 200 wide. At position 0 the fill ends at
    // its left edge, 10; at 5000 of 10000 it ends at 10 + 200 * 5000 / 10000 = 110.
    bar.SetImages(nullptr, nullptr, 10, 2, 210, 18);
    ASSERT_TRUE(bar.Attach(window));
    EXPECT_EQ(bar.GetFillEnd(), 10);
    SendMessageW(window, PBM_SETRANGE, 0, MAKELPARAM(0, 10000));
    // Drops the painting still due from creation and the new range, so that the check after
    // PBM_SETPOS sees only what that message invalidated.
    NeedsPaint(window);
    // PBM_SETPOS returns the position it replaces: 0 here, and 5000 when the same position is sent
    // again.
    EXPECT_EQ(SendMessageW(window, PBM_SETPOS, 5000, 0), 0);
    EXPECT_EQ(bar.GetFillEnd(), 110);
    EXPECT_TRUE(NeedsPaint(window));
    EXPECT_EQ(SendMessageW(window, PBM_SETPOS, 5000, 0), 5000);
    EXPECT_FALSE(NeedsPaint(window)); // the same position: no redraw
    PBRANGE range{};
    EXPECT_EQ(SendMessageW(window, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
    EXPECT_EQ(range.iHigh, 10000);
    EXPECT_EQ(SendMessageW(window, PBM_GETPOS, 0, 0), 5000);
    // Equal bounds: the fill ends at the area's left.
    SendMessageW(window, PBM_SETRANGE, 0, MAKELPARAM(7, 7));
    // The range is now zero wide, and a proportional fill would divide by that width.
    EXPECT_EQ(bar.GetFillEnd(), 10);
}

TEST_F(SkinWindowsWin32, AThumbDragReleasedOutsideTheBarEndsWithPositionAndEndScroll)
{
    HWND window = Child(20, 220);
    CTNScrollBar bar;
    ASSERT_TRUE(bar.Attach(window));
    ASSERT_TRUE(bar.SetRange(0, 100, false));
    bar.SetPageSize(20, false);
    EXPECT_FALSE(bar.SetRange(10, 5, false));
    const CTNScrollBar::Box thumb = bar.GetThumb();
    ASSERT_GT(thumb.bottom, thumb.top);
    // The middle of the thumb leaves the press well clear of its edges, where HitTest could name
    // another part.
    const int x = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    EXPECT_EQ(bar.HitTest(x, y), CTNScrollBar::kThumb);
    PostedScrolls();

    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    EXPECT_TRUE(PostedScrolls().empty()); // the thumb posts nothing on the press
    EXPECT_EQ(bar.SetPos(50, false), 0);  // refused while dragged
    EXPECT_TRUE(bar.SetRange(0, 200, false)); // waits for the release
    EXPECT_EQ(bar.GetMaximum(), 100);
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 60));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 300, y + 1000)); // far below the bar
    const int position = bar.GetPos();
    // The limit comes from the range in force during the drag, 100 - 20 = 80. Had the range 0 to
    // 200 been applied at once, the thumb could have gone on to 180.
    EXPECT_EQ(position, 80); // clamped at the down arrow: maximum - page
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x + 300, static_cast<WORD>(y + 1000)));

    const auto posted = PostedScrolls();
    // The number of SB_THUMBTRACK messages is left open, so only the first message and the last
    // two are pinned down.
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(posted[0].first, SB_THUMBTRACK);
    EXPECT_EQ(posted[posted.size() - 2], std::make_pair(static_cast<int>(SB_THUMBPOSITION), position));
    EXPECT_EQ(posted.back().first, SB_ENDSCROLL);
    EXPECT_EQ(bar.GetMaximum(), 200); // the pending range applies at the release
    // A bar that kept the capture after the release would go on taking the mouse input meant for
    // other windows.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(SkinWindowsWin32, APageAsLargeAsTheRangeGivesAFullThumbAtPositionZero)
{
    HWND window = Child(20, 220);
    CTNScrollBar bar;
    ASSERT_TRUE(bar.Attach(window));
    bar.SetRange(0, 100, false);
    // The last position is maximum minus page, 100 - 100 = 0, so the thumb fills the whole track
    // between the arrows and has no way to travel.
    bar.SetPageSize(100, false);
    const CTNScrollBar::Box thumb = bar.GetThumb();
    const int arrow = GetSystemMetrics(SM_CYVSCROLL);
    EXPECT_EQ(thumb.top, arrow);
    EXPECT_EQ(thumb.bottom, 220 - arrow);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 100));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, 150));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(10, 150));
    EXPECT_EQ(bar.GetPos(), 0);
    const auto posted = PostedScrolls();
    // The move of 50 pixels posts no SB_THUMBTRACK because the position cannot change, yet the
    // release still reports the final position and the end.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], std::make_pair(static_cast<int>(SB_THUMBPOSITION), 0));
    EXPECT_EQ(posted[1].first, SB_ENDSCROLL);
}

} // namespace
