// SkinWindows.h - the skinned window classes (Windows only): objects that attach to an existing
// window, take over its window procedure and paint it from skin bitmaps. They own only the GDI
// objects they make themselves; the bitmaps come from the skin manager and are borrowed.
//
// Window handles, device contexts and bitmaps are passed as void*, so that this header needs no
// system header; the arithmetic lives in SkinGeometry.h.
#pragma once

#include "app/SkinLayout.h"

#include <cstdint>

// The base: Attach replaces the window procedure and the user data, Detach restores both.
class CTNCustomWnd : public SkinObject {
public:
    CTNCustomWnd() = default;
    CTNCustomWnd(const CTNCustomWnd&) = delete;
    CTNCustomWnd& operator=(const CTNCustomWnd&) = delete;
    // Restores the procedure when still attached; the window itself stays.
    ~CTNCustomWnd() override;

    bool Attach(void* window);
    void Detach();
    void* GetWindow() const { return window_; }

    // Below 0: the message goes to DefWindowProcW; 0: result is returned as set (0 unless set);
    // above 0: the message goes to the procedure that was replaced.
    virtual int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) = 0;

    // The procedure that was replaced, for a message that a handler passes on after its own work.
    intptr_t CallPrevious(uint32_t message, uintptr_t wParam, intptr_t lParam);

protected:
    virtual void OnAttach() {}
    virtual void OnDetach() {}

private:
    void* window_ = nullptr;
    intptr_t previousUserData_ = 0;
    void* previousProcedure_ = nullptr;
};

// A window painted from its piece of a background bitmap shared with its dialog.
class CTNBmpWnd : public CTNCustomWnd {
public:
    void SetBackground(void* bitmap, int x, int y);
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    // Draws the window's piece of the background at the client origin.
    virtual void OnPaint(void* dc);
    // Sizes the window to the background bitmap (position and z-order kept) and invalidates it.
    virtual void SizeToBitmap();

protected:
    void* background_ = nullptr;
    int backgroundX_ = 0;
    int backgroundY_ = 0;
};

// The colour value that stands for the source bitmap's top-left pixel.
inline constexpr uint32_t kTopLeftPixel = 0xFFFF;
// Draws the bitmap at (x, y) from (sourceX, sourceY) with a transparent colour; a width or height of
// -1 is the bitmap's size minus the source offset.
void DrawBitmap(void* dc, int x, int y, int width, int height, void* bitmap, int sourceX, int sourceY,
                uint32_t transparent);

// A progress bar drawn from an empty and a fill image; the fill grows across the fill area.
class CTNProgressBar : public CTNBmpWnd {
public:
    ~CTNProgressBar() override;
    // The fill area in bar coordinates; all zero makes it the client rectangle at SizeToBitmap.
    void SetImages(void* fill, void* empty, int areaLeft, int areaTop, int areaRight, int areaBottom);
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    void OnPaint(void* dc) override;
    void SizeToBitmap() override;
    int GetFillEnd() const { return fillEnd_; }

protected:
    void OnAttach() override;

private:
    // Recomputes the fill end and invalidates the bar (without erasing) only when it moved.
    void UpdateFillEnd();

    void* fill_ = nullptr;
    void* empty_ = nullptr;
    int areaLeft_ = 0, areaTop_ = 0, areaRight_ = 0, areaBottom_ = 0;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    int fillEnd_ = -1;
};

// A vertical scroll bar drawn by itself in solid colours; it posts WM_VSCROLL to its parent.
class CTNScrollBar : public CTNCustomWnd {
public:
    enum Part { kNone = 0, kUpArrow = 1, kDownArrow = 2, kThumb = 3, kPageUp = 4, kPageDown = 5 };
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    };

    ~CTNScrollBar() override;
    void SetPageSize(int page, bool redraw);
    // False when maximum < minimum; during a thumb drag the range waits for the release.
    bool SetRange(int minimum, int maximum, bool redraw);
    // The previous position; 0 and nothing changed outside the range or during a thumb drag.
    int SetPos(int position, bool redraw);
    int GetPos() const { return position_; }
    int GetMinimum() const { return minimum_; }
    int GetMaximum() const { return maximum_; }
    const Box& GetThumb() const { return thumb_; }
    int HitTest(int x, int y) const;

    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

protected:
    void OnAttach() override;

private:
    void Layout();
    void Redraw();
    void Post(int code, int position = 0);
    void Paint();
    void OnTimer(uintptr_t id);

    int arrowHeight_ = 0;
    int thumbHeight_ = 0;
    Box upArrow_, downArrow_, pageUp_, pageDown_, thumb_;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    int page_ = -1;
    bool dragging_ = false;
    int pressed_ = kNone;
    int hover_ = kNone;
    bool mouseDown_ = false;
    int pressY_ = 0;
    int pressThumbTop_ = 0;
    bool rangePending_ = false;
    int pendingMinimum_ = 0;
    int pendingMaximum_ = 0;
};
