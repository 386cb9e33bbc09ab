// SkinDialogs_Win32.cpp - the skinned message and progress dialogs on their windows.
#include "app/dialogs/DialogIds.h"
#include "app/skin/SkinDialogs.h"

#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <richedit.h>

namespace {

// Dresses the message and progress dialogs when they are attached to a window and undoes it when
// they are detached. Attaching sets the locale before the first image is loaded, gives the frame
// its background and caption buttons, and then takes over the child controls. While attached, the
// message dialog keeps a skinned scroll bar and its rich-edit control in step, each one's messages
// moving the other. Each dialog has its own image manager, whose bitmaps are lent to the controls,
// so detaching frees the images last.
HWND Handle(void* window)
{
    return static_cast<HWND>(window);
}

// The frame that the skin replaces: caption, sizing frame and modal frame.
constexpr uint32_t kSkinnedFrameStyles = 0xC40080;

// The caption icon of the program's resources at 16 x 16.
void* CaptionIcon()
{
    return LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_SKIN_CAPTION), IMAGE_ICON, 16, 16, 0);
}

void SetCaptionButton(CTNBmpDlg& dialog, CSkinResMng& images, int which, const char* normal, const char* hover,
                      const char* pressed)
{
    void* normalImage = NativeBitmap(images.LoadImage(normal));
    // A caption button has only three files, so its normal image also fills the fourth place.
    dialog.SetCaptionButtonImages(which, normalImage, NativeBitmap(images.LoadImage(hover)),
                                  NativeBitmap(images.LoadImage(pressed)), normalImage);
}

void SetButtonImagesByName(CTNBmpButton& button, CSkinResMng& images, const std::array<const char*, 4>& names)
{
    button.SetImages(NativeBitmap(images.LoadImage(names[0])), NativeBitmap(images.LoadImage(names[1])),
                     NativeBitmap(images.LoadImage(names[2])), NativeBitmap(images.LoadImage(names[3])),
                     kSkinTransparentColour);
}

SkinImageSet ImageSet(CSkinResMng& images, int32_t controlId, std::initializer_list<const char*> names)
{
    // The empty braces clear the image slots, so a set with fewer names, such as the progress
    // bar's two, leaves the rest null.
    SkinImageSet set{controlId, {}};
    size_t index = 0;
    for (const char* name : names)
        set.images[index++] = images.LoadImage(name);
    return set;
}

} // namespace

SkinDialogPair& SkinDialogs()
{
    static SkinDialogPair dialogs;
    return dialogs;
}

// --- CErrorDlg ---

CErrorDlg::~CErrorDlg()
{
    // Detaching must happen here, while the members still exist: once the base destructor runs,
    // virtual calls no longer reach this class's OnDetach.
    if (GetWindow() != nullptr)
        Detach();
}

void CErrorDlg::SetButtonTexts(std::string_view first, std::string_view second)
{
    firstText_ = std::string(first);
    secondText_ = std::string(second);
}

void CErrorDlg::OnAttach()
{
    HWND dialog = Handle(GetWindow());
    // The locale comes before any LoadImage call, since images are looked up and kept under the
    // locale set at that moment.
    images_.SetLocaleCode(SkinLocaleFromLocalization());
    SetBackground(NativeBitmap(images_.LoadImage("pref_backgnd.jpg")), 0, 0);
    SetCaptionIcon(CaptionIcon());
    SetCaptionButton(*this, images_, CTNBmpDlg::kCloseButton, "btn_window_close_normal.bmp", "btn_window_close_over.bmp",
                     "btn_window_close_down.bmp");
    CTNBmpDlg::OnAttach();
    ModifyStyle(kSkinnedFrameStyles, 0, true);

    HWND edit = GetDlgItem(dialog, IDC_MESSAGE_TEXT);
    edit_ = edit;
    if (edit != nullptr) {
        const int scrollWidth = GetSystemMetrics(SM_CXVSCROLL);
        // The edit gives up the width of a system scroll bar to the skinned one. With a width of
        // 17 it spans 20 to 413 and the bar runs from 412 to 429, overlapping by one pixel.
        MoveWindow(edit, 20, 52, 410 - scrollWidth, 168, TRUE);
        HWND placeholder = GetDlgItem(dialog, IDC_MESSAGE_SCROLL);
        MoveWindow(placeholder, 429 - scrollWidth, 52, scrollWidth, 168, TRUE);
        scrollBar_.Attach(placeholder);
        scrollBar_.SetPageSize(170, false);
        editSkin_.Attach(edit);
        editSkin_.SetNoBorder(true);
        // The rich-edit control reports updates and scrolls only when asked to.
        SendMessageW(edit, EM_SETEVENTMASK, 0, SendMessageW(edit, EM_GETEVENTMASK, 0, 0) | ENM_UPDATE | ENM_SCROLL);
        // Text already in the control sent no notification that was seen here, so the bar takes
        // its first range and position now.
        ReadEditScroll(true);
    }

    HWND second = GetDlgItem(dialog, IDC_MESSAGE_SECOND);
    // An empty second text means a one-button dialog: the control is hidden and never attached to
    // its skin.
    if (!secondText_.empty()) {
        SkinButton(secondButton_, second, secondText_);
        ShowWindow(second, SW_SHOW);
    } else {
        ShowWindow(second, SW_HIDE);
    }
    HWND first = GetDlgItem(dialog, IDC_MESSAGE_FIRST);
    SkinButton(firstButton_, first, firstText_);

    RECT client{};
    // The client area is measured only now because removing the frame styles above can change its
    // size.
    GetClientRect(dialog, &client);
    // SWP_NOSIZE keeps the size that SkinButton gave each button; only the place is set, 43 pixels
    // above the bottom edge.
    SetWindowPos(second, nullptr, 200, client.bottom - 43, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(first, nullptr, 321, client.bottom - 43, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CErrorDlg::SkinButton(CTNBmpButton& button, void* control, const std::string& text)
{
    if (control == nullptr)
        return;
    button.Attach(control);
    // A text without an image set skips only this step. The size is settled last, once the images
    // are in place.
    if (const std::array<const char*, 4>* names = SkinButtonImageNames(text))
        SetButtonImagesByName(button, images_, *names);
    button.SetCorner(static_cast<int>(kSkinButtonOutline));
    button.SizeToBitmap();
}

// Copies the edit's own vertical scroll state to the skinned bar. With range false only the
// position is taken, which is enough when the text has not changed. If the edit is gone or has no
// scroll data, the bar stays as it was.
void CErrorDlg::ReadEditScroll(bool range)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (edit_ == nullptr || !GetScrollInfo(Handle(edit_), SB_VERT, &info))
        return;
    if (range)
        scrollBar_.SetRange(info.nMin, info.nMax, false);
    scrollBar_.SetPos(info.nPos, true);
}

int CErrorDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    switch (message) {
    case WM_DRAWITEM:
        if (ForwardDrawItem(lParam)) {
            result = 0;
            return 0;
        }
        break;
    case WM_COMMAND:
        // An update may change the number of lines, so the range is read again; a scroll moves
        // only the position. Both notifications depend on the event mask set in OnAttach.
        if (LOWORD(wParam) == IDC_MESSAGE_TEXT && HIWORD(wParam) == EN_UPDATE)
            ReadEditScroll(true);
        else if (LOWORD(wParam) == IDC_MESSAGE_TEXT && HIWORD(wParam) == EN_VSCROLL)
            ReadEditScroll(false);
        break;
    case WM_VSCROLL:
        // Only the skinned bar's messages are handled here; lParam names the control that sent
        // them.
        if (reinterpret_cast<void*>(lParam) != scrollBar_.GetWindow() || edit_ == nullptr)
            break;
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
        case SB_LINEDOWN:
        case SB_PAGEUP:
        // EM_SCROLL takes the same line and page codes as a scroll bar sends, so the code is
        // passed on unchanged.
        case SB_PAGEDOWN: SendMessageW(Handle(edit_), EM_SCROLL, LOWORD(wParam), 0); break;
        case SB_THUMBPOSITION:
            // The whole wParam is passed because its high word carries the thumb position.
            SendMessageW(Handle(edit_), WM_VSCROLL, wParam, 0);
            ReadEditScroll(false);
            break;
        // During a drag the edit follows, but the bar is not set from it here; that happens when
        // the thumb is let go.
        case SB_THUMBTRACK: SendMessageW(Handle(edit_), WM_VSCROLL, wParam, 0); break;
        default: break;
        }
        result = 0;
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        // An edit control that is read-only or disabled asks for its colours with
        // WM_CTLCOLORSTATIC, so both messages are served, for this control alone.
        if (reinterpret_cast<void*>(lParam) != edit_)
            break;
        SetBkMode(reinterpret_cast<HDC>(wParam), OPAQUE);
        SetBkColor(reinterpret_cast<HDC>(wParam), 0);
        SetTextColor(reinterpret_cast<HDC>(wParam), 0xCCCCCC);
        // A stock brush belongs to the system and needs no freeing.
        result = reinterpret_cast<intptr_t>(GetStockObject(BLACK_BRUSH));
        return 0;
    default: break;
    }
    return CTNBmpDlg::WindowProc(message, wParam, lParam, result);
}

void CErrorDlg::OnDetach()
{
    CTNBmpDlg::OnDetach();
    scrollBar_.Detach();
    editSkin_.Detach();
    firstButton_.Detach();
    secondButton_.Detach();
    edit_ = nullptr;
    // Freeing the images deletes their native bitmaps, so the controls drawn with them are
    // detached first.
    images_.ReleaseAll();
}

// --- CProgressDlg ---

CProgressDlg::~CProgressDlg()
{
    if (GetWindow() != nullptr)
        Detach();
}

void CProgressDlg::OnAttach()
{
    images_.SetLocaleCode(SkinLocaleFromLocalization());
    SkinBitmapHandle background = images_.LoadImage(hasNotes_ ? "main_backgnd_patchnote.jpg" : "main_backgnd.jpg");
    SetBackground(NativeBitmap(background), 0, 0);
    layout_.Reset();
    layout_.SetTable(hasNotes_ ? ProgressLayoutWithNotes() : ProgressLayoutWithoutNotes(), background);
    const SkinImageSet sets[] = {
        ImageSet(images_, 1004,
                 {"btn_cancel_normal.jpg", "btn_cancel_over.jpg", "btn_cancel_down.jpg", "btn_cancel_disabled.jpg"}),
        ImageSet(images_, 1022, {"progressbar.bmp", "progressbar_empty.bmp"}),
    };
    // The count must match the array above: a third set would need 3 here. Table and sets are both
    // in place before ApplySkinLayout uses the layout.
    layout_.AddImageSets(sets, 2);
    SetCaptionIcon(CaptionIcon());
    SetCaptionButton(*this, images_, CTNBmpDlg::kCloseButton, "btn_window_close_normal.bmp", "btn_window_close_over.bmp",
                     "btn_window_close_down.bmp");
    SetCaptionButton(*this, images_, CTNBmpDlg::kMinimiseButton, "btn_window_minimum_normal.bmp",
                     "btn_window_minimum_over.bmp", "btn_window_minimum_down.bmp");
    CTNBmpDlg::OnAttach();
    ModifyStyle(kSkinnedFrameStyles, WS_MINIMIZEBOX, true);
    layout_.ApplySkinLayout(GetWindow());
    // The cast is not checked at run time, so the layout must give this control a progress bar
    // object.
    bar_ = static_cast<CTNProgressBar*>(layout_.FindSkinObject(IDC_PROGRESS_BAR));
    // PBM_SETRANGE packs both limits into 16-bit words, which 10000 fits. One step is a hundredth
    // of a percent, so 2500 is a quarter.
    if (bar_ != nullptr && bar_->GetWindow() != nullptr)
        SendMessageW(Handle(bar_->GetWindow()), PBM_SETRANGE, 0, MAKELPARAM(0, 10000));
}

void CProgressDlg::SetOkButton()
{
    layout_.SetButtonImages(IDC_PROGRESS_BUTTON, images_.LoadImage("btn_ok_normal.jpg"),
                            images_.LoadImage("btn_ok_over.jpg"), images_.LoadImage("btn_ok_down.jpg"),
                            images_.LoadImage("btn_ok_disabled.jpg"));
}

int CProgressDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    if (message == WM_DRAWITEM && ForwardDrawItem(lParam)) {
        result = 0;
        return 0;
    }
    return CTNBmpDlg::WindowProc(message, wParam, lParam, result);
}

void CProgressDlg::OnPaint(void* dc)
{
    CTNBmpDlg::OnPaint(dc);
    // The texts are painted after the base class has painted, so they lie on top.
    layout_.PaintTexts(GetWindow(), dc);
}

void CProgressDlg::OnDetach()
{
    CTNBmpDlg::OnDetach();
    // The layout's objects go with the dialog: the windows they took over are about to be destroyed,
    // and a handle of a destroyed window may come back as another window's.
    layout_.Reset();
    // The bar belonged to the layout, so the pointer must not outlive the reset.
    bar_ = nullptr;
    images_.ReleaseAll();
}
