// SkinLayout_Win32.cpp - a skin layout carried out on a dialog's windows.
#include "app/skin/SkinGeometry.h"
#include "app/skin/SkinLayout.h"
#include "app/skin/SkinWindows.h"

#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

namespace {

// Carries out on real windows what the platform-neutral part of SkinLayout has planned.
// ApplySkinLayout measures the dialog, walks the planned rows, places each control and hands it to
// the Apply function for its kind, which loads a skin object and attaches it to the window.
// PaintTexts draws straight into a device context, and SetButtonImages swaps the pictures of a
// button object that exists already.
HWND Handle(void* window)
{
    return static_cast<HWND>(window);
}

// The rectangle starts zeroed, so a failed GetClientRect gives a size of 0 x 0.
SIZE ClientSize(HWND dialog)
{
    RECT client{};
    GetClientRect(dialog, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

// The object comes from a plain new, so the caller must pass it on to an owner; None gives null.
SkinObject* MakeSkinObject(SkinObjectKind kind)
{
    switch (kind) {
    case SkinObjectKind::Button: return new CTNBmpButton;
    case SkinObjectKind::Static: return new CTNStatic;
    case SkinObjectKind::ProgressBar: return new CTNProgressBar;
    case SkinObjectKind::List: return new CColorListCtrl;
    case SkinObjectKind::None: break;
    }
    return nullptr;
}

void ApplyButton(const SkinRowPlan& plan, CTNBmpButton& button, HWND control)
{
    // Without planned images the button keeps those it had, which matters when the object is
    // reused.
    if (plan.images != nullptr) {
        const SkinBitmapHandle* images = plan.images->images;
        button.SetImages(NativeBitmap(images[0]), NativeBitmap(images[1]), NativeBitmap(images[2]),
                         NativeBitmap(images[3]), plan.transparentColour);
        // Images 0 to 3 are the button states; 4 and 5, the enabled and disabled ticks, are read
        // only under this flag.
        if (plan.tickImages)
            button.SetTickImages(NativeBitmap(images[4]), NativeBitmap(images[5]));
    }
    button.Attach(control);
    // The control's position doubles as the offset into the background: a button at (20, 30) shows
    // the piece starting at (20, 30), so it blends into the dialog.
    button.SetBackground(NativeBitmap(plan.background), plan.x, plan.y);
    if (plan.outline != 0)
        button.SetCorner(static_cast<int>(plan.outline));
    // Comes last because it needs the attached window, the normal image and the corner cut, from
    // which it rebuilds the region.
    button.SizeToBitmap();
}

void ApplyStatic(const SkinRowPlan& plan, CTNStatic& text, HWND control)
{
    text.Attach(control);
    text.SetBackground(NativeBitmap(plan.background), plan.x, plan.y);
    // An empty planned text leaves the window's own text in place.
    if (plan.text[0] != '\0')
        SetWindowTextW(control, Tarnvale::WideText::Wide(plan.text).Get());
    text.SetTextColour(plan.textColour);
    text.SetFillColour(plan.fillColour);
    uint32_t drawFlags = 0;
    if (plan.centreVertically)
        drawFlags |= kSkinTextVCenter;
    if (plan.alignBottom)
        drawFlags |= kSkinTextBottom;
    text.SetDrawTextFlags(drawFlags);
    text.SetAlwaysUnderline(plan.underline);
}

void ApplyProgressBar(const SkinRowPlan& plan, CTNProgressBar& bar, HWND control)
{
    // Image 0 is the fill and image 1 the empty bar. An all-zero fill area becomes the client
    // rectangle in SizeToBitmap, so that call has to follow.
    if (plan.images != nullptr)
        bar.SetImages(NativeBitmap(plan.images->images[0]), NativeBitmap(plan.images->images[1]), plan.fillArea.left,
                      plan.fillArea.top, plan.fillArea.right, plan.fillArea.bottom);
    bar.Attach(control);
    bar.SetBackground(NativeBitmap(plan.background), plan.x, plan.y);
    bar.SizeToBitmap();
}

void ApplyList(const SkinRowPlan& plan, CColorListCtrl& list, HWND control)
{
    list.Attach(control);
    list.SetColours(plan.listColours);
}

} // namespace

void SkinLayout::ApplySkinLayout(void* dialog)
{
    const SIZE client = ClientSize(Handle(dialog));
    for (const SkinRowPlan& plan : Plan(client.cx, client.cy)) {
        HWND control = GetDlgItem(Handle(dialog), plan.item->controlId);
        if (control == nullptr)
            continue;
        // Hiding and disabling precede the apply test, so they also reach rows that are otherwise
        // left alone.
        if (plan.hide)
            ShowWindow(control, SW_HIDE);
        if (plan.disable)
            EnableWindow(control, FALSE);
        if (!plan.apply)
            continue;
        SetWindowPos(control, nullptr, plan.x, plan.y, plan.width, plan.height, SWP_NOZORDER | SWP_NOACTIVATE);
        // A row of kind None is only moved and sized.
        if (plan.kind == SkinObjectKind::None)
            continue;
        if (plan.create)
            AdoptSkinObject(*plan.item, MakeSkinObject(plan.kind));
        // Read after the adoption, since a new object is reached through the item. The casts below
        // are unchecked and rely on the object matching the planned kind.
        SkinObject* object = plan.item->skinObject;
        switch (plan.kind) {
        case SkinObjectKind::Button: ApplyButton(plan, *static_cast<CTNBmpButton*>(object), control); break;
        case SkinObjectKind::Static: ApplyStatic(plan, *static_cast<CTNStatic*>(object), control); break;
        case SkinObjectKind::ProgressBar: ApplyProgressBar(plan, *static_cast<CTNProgressBar*>(object), control); break;
        case SkinObjectKind::List: ApplyList(plan, *static_cast<CColorListCtrl*>(object), control); break;
        case SkinObjectKind::None: break;
        }
    }
}

void SkinLayout::PaintTexts(void* dialog, void* dc)
{
    const SIZE client = ClientSize(Handle(dialog));
    HDC target = static_cast<HDC>(dc);
    // Transparent mode keeps the background visible behind the letters; mode and text colour are
    // put back at the end because the device context belongs to the caller.
    const int previousMode = SetBkMode(target, TRANSPARENT);
    const COLORREF previousColour = GetTextColor(target);
    for (const SkinPaintedText& text : TextsToPaint(client.cx, client.cy)) {
        RECT area{text.rect.left, text.rect.top, text.rect.right, text.rect.bottom};
        SetTextColor(target, text.colour);
        DrawTextW(target, Tarnvale::WideText::Wide(text.text).Get(), -1, &area, DT_WORDBREAK);
    }
    SetTextColor(target, previousColour);
    SetBkMode(target, previousMode);
}

bool SkinLayout::SetButtonImages(int32_t controlId, SkinBitmapHandle normal, SkinBitmapHandle hover,
                                 SkinBitmapHandle pressed, SkinBitmapHandle disabled)
{
    auto* button = static_cast<CTNBmpButton*>(FindButtonObject(controlId));
    if (button == nullptr)
        return false;
    // Uses the standard transparent colour, not one from a plan, and does not resize the button.
    button->SetImages(NativeBitmap(normal), NativeBitmap(hover), NativeBitmap(pressed), NativeBitmap(disabled),
                      kSkinTransparentColour);
    return true;
}
