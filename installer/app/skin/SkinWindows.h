// SkinWindows.h - the skinned window classes (Windows only): objects that attach to an existing
// window, take over its window procedure and paint it from skin bitmaps. They own only the GDI
// objects they make themselves; the bitmaps come from the skin manager and are borrowed.
//
// Window handles, device contexts and bitmaps are passed as void*, so that this header needs no
// system header; the arithmetic and the decisions live in SkinGeometry.h, whose draw-text flags the
// static takes.
#pragma once

#include "app/skin/SkinGeometry.h"
#include "app/skin/SkinLayout.h"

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

// The message a skinned dialog sends a skinned button to draw it: wParam the control id, lParam the
// DRAWITEMSTRUCT of WM_DRAWITEM. The answer is non-zero when the button drew.
inline constexpr uint32_t kSkinDrawItemMessage = 0x83E8;
// For a dialog's WM_DRAWITEM (lParam): asks an owner-drawn button to draw itself; true when it drew.
bool ForwardDrawItem(intptr_t drawItem);

// A push button drawn from four state images and optional tick images, over its piece of the
// background. It does not draw its text: the images carry the caption.
class CTNBmpButton : public CTNBmpWnd {
public:
    ~CTNBmpButton() override;
    void SetImages(void* normal, void* hover, void* pressed, void* disabled, uint32_t transparent);
    void SetTickImages(void* enabled, void* disabled);
    // An octagonal window region with the corners cut by n pixels; 0 leaves the window rectangular.
    void SetCorner(int n);
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    // Sizes the window to the normal image and rebuilds the region.
    void SizeToBitmap() override;
    // Draws the button for the item state of its draw request (ODS_ flags) into the device context;
    // false, drawing nothing, without a normal image.
    bool Draw(void* dc, uint32_t itemState);
    bool IsHovered() const { return hover_; }

protected:
    void OnAttach() override;
    void OnDetach() override;

private:
    void UpdateRegion();

    void* images_[4] = {};
    void* ticks_[2] = {};
    bool tracking_ = false;
    bool hover_ = false;
    intptr_t check_ = 0;
    int corner_ = 0;
    uint32_t transparent_ = kSkinTransparentColour;
};

// A static text drawn over its piece of the background, or over its fill colour without one.
class CTNStatic : public CTNBmpWnd {
public:
    ~CTNStatic() override;
    void SetTextColour(uint32_t colour) { textColour_ = colour; }
    void SetFillColour(uint32_t colour) { fillColour_ = colour; }
    // Draw-text flags (SkinTextFlag) added to those of the static's style: kSkinTextVCenter centres
    // the text vertically, kSkinTextBottom puts it at the bottom.
    void SetDrawTextFlags(uint32_t flags) { drawTextFlags_ = flags; }
    // Draws the text always underlined, in an underlined copy of the window's font.
    void SetAlwaysUnderline(bool on) { alwaysUnderline_ = on; }
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    void OnPaint(void* dc) override;

protected:
    void OnDetach() override;

private:
    void* TextFont();

    uint32_t textColour_ = 0xFFFFFF;
    uint32_t disabledTextColour_ = kSkinGreyText;
    uint32_t fillColour_ = SkinLayout::kDefaultFillColour;
    uint32_t drawTextFlags_ = 0;
    bool alwaysUnderline_ = false;
    void* underlinedFont_ = nullptr;
    void* icon_ = nullptr;
};

// A skinned dialog frame: the window takes the size of its background image and its shape (top
// corners cut in steps); the caption (icon, text, close and minimise buttons) is painted on it, and
// pressing the painted caption drags the window.
class CTNBmpDlg : public CTNBmpWnd {
public:
    // The caption buttons (bits of the caption-button mask) and their control ids.
    enum CaptionButton { kCloseButton = 1, kMinimiseButton = 2 };
    static constexpr int kCloseButtonId = 255;
    static constexpr int kMinimiseButtonId = 254;

    ~CTNBmpDlg() override;
    // Images of the close or the minimise button, which the dialog then has.
    void SetCaptionButtonImages(int which, void* normal, void* hover, void* pressed, void* disabled);
    // style := (style | add) & ~remove; with redrawFrame the frame is recomputed.
    void ModifyStyle(uint32_t remove, uint32_t add, bool redrawFrame);
    // The 16 x 16 caption icon; the dialog owns it from here on and destroys it when it detaches.
    void SetCaptionIcon(void* icon);
    void* GetCaptionButton(int which) const;
    void* GetCaptionFont() const { return captionFont_; }

    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    // The background, the caption icon and the caption text, copied to the window once.
    void OnPaint(void* dc) override;

protected:
    // Sizes the window to its background, creates the caption buttons and the caption font.
    void OnAttach() override;
    void OnDetach() override;

private:
    struct Caption {
        void* window = nullptr;
        CTNBmpButton skin;
        void* images[4] = {};
    };

    void CreateCaptionButtons();
    void PlaceCaptionButtons();
    void DestroyCaptionButtons();
    void UpdateRegion();

    void* icon_ = nullptr;
    bool hasRegion_ = false;
    Caption captionButtons_[2]; // close, minimise
    uint32_t captionMask_ = 0;
    void* captionFont_ = nullptr;
};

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

// The message dialog's rich-edit control without a frame: with the no-border flag its client area is
// the whole window; its non-client area is neither painted nor answers the mouse.
class CColorEdit : public CTNCustomWnd {
public:
    ~CColorEdit() override;
    // Sets the flag and has the frame computed again.
    void SetNoBorder(bool on);
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

private:
    bool noBorder_ = false;
};

// The header of a skinned list: flat items filled with the fill colour, lined in the line colour.
class CColorListHeader : public CTNCustomWnd {
public:
    ~CColorListHeader() override;
    void SetColours(uint32_t text, uint32_t textBackground, uint32_t fill, uint32_t lines);
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    virtual void OnPaint(void* dc);

private:
    uint32_t text_ = 0;
    uint32_t textBackground_ = 0xFFFFFF;
    uint32_t fill_ = 0xFFFFFF;
    uint32_t lines_ = 0x393939;
};

// A report list in its own colours whose rows it draws itself when their draw request (WM_DRAWITEM)
// reaches it; its header is skinned with it.
class CColorListCtrl : public CTNCustomWnd {
public:
    ~CColorListCtrl() override;
    void SetColours(uint32_t text, uint32_t textBackground, uint32_t background);
    // The list's and its header's colours at once.
    void SetColours(const SkinListColours& colours);
    CColorListHeader& GetHeader() { return header_; }
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;

protected:
    // Gives the list its colours and skins its header.
    void OnAttach() override;
    void OnDetach() override;

private:
    void SendColours();
    void DrawRow(const void* drawItem);

    uint32_t text_ = 0;
    uint32_t textBackground_ = 0xFFFFFF;
    uint32_t background_ = 0xFFFFFF;
    CColorListHeader header_;
};
