// ProgressDialog_Win32.cpp - the progress dialog's window over the progress controller.
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/dialogs/BrowserHost.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/ProgressDialog.h"
#include "app/skin/SkinDialogs.h"

#include "engine/base/SymbolTable.h"
#include "engine/text/TextFormat.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <climits>

namespace {

using Wide = Tarnvale::WideText::Wide;

HWND Window(void* window)
{
    return static_cast<HWND>(window);
}

DialogLayoutRow* LayoutRows()
{
    using F = DialogLayoutRow::Flags;
    // Handle passes the row count as a separate 4, which has to follow any change to this table.
    static DialogLayoutRow rows[] = {
        {IDC_PROGRESS_NOTES, 0, F::kGrowWidth | F::kGrowHeight, 0, 0, 0, 0, 0, 0},
        {IDC_PROGRESS_BUTTON, 0, F::kGrowTop | F::kGrowLeft, 0, 0, 0, 0, 0, 0},
        {IDC_PROGRESS_STATUS, 0, F::kGrowWidth | F::kGrowTop, 0, 0, 0, 0, 0, 0},
        {IDC_PROGRESS_BAR, 0, F::kGrowWidth | F::kGrowTop, 0, 0, 0, 0, 0, 0},
    };
    return rows;
}

INT_PTR CALLBACK ProgressProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The parameter of WM_INITDIALOG is the view that Opened gave to CreateDialogParamW. Keeping
    // it in the window lets each later message find its view.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* view = reinterpret_cast<ProgressDialogView*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Windows sends some messages, such as WM_SETFONT, before WM_INITDIALOG. The slot is still
    // zero then, and they get the default handling.
    if (view == nullptr)
        return FALSE;
    return view->Handle(dialog, message, wParam, lParam);
}

} // namespace

void ProgressDialogView::Opened(bool visible, std::string_view patchNotes)
{
    // These fields are set before the window is created because WM_INITDIALOG arrives during
    // CreateDialogParamW and Initialize reads them. For the same reason window_ is still unset in
    // Initialize, which works on the handle it is passed.
    notesPath_ = std::string(patchNotes);
    notesShown_ = !notesPath_.empty();
    // Finished leaves 1 here, so a view opened again needs the full second restored.
    reenableDelay_ = 1000;
    skinned_ = SkinEnabled();
    HWND dialog = CreateDialogParamW(static_cast<HINSTANCE>(instance_),
                                     MAKEINTRESOURCEW(skinned_ ? IDD_PROGRESS_SKINNED : IDD_PROGRESS), nullptr,
                                     ProgressProcedure, reinterpret_cast<LPARAM>(this));
    window_ = dialog;
    if (dialog == nullptr)
        return;
    // SetVisible does nothing while window_ is null, so it has to follow the assignment above.
    SetVisible(visible);
    RegisterModelessDialog(dialog);
}

void ProgressDialogView::Initialize(void* dialog)
{
    HWND window = Window(dialog);
    CenterWindowOnWorkArea(window);
    HWND notes = GetDlgItem(window, IDC_PROGRESS_NOTES);
    if (notesShown_) {
        // A nonzero result means the browser could not be attached. The dialog then goes on as if
        // no notes had been given, and the code below picks the small form.
        if (AttachBrowser(notes) != 0) {
            notesShown_ = false;
        } else {
            const std::string locale = InstallerProductData::Get().Substitute("{ProductLocaleCode}");
            // The locale code becomes the query of the notes address: notes.html with a code of
            // enUS is opened as notes.html?enUS.
            NavigateBrowser(notes, Wide(FormatString("%s?%s", notesPath_.c_str(), locale.c_str()).c_str()).Get());
        }
    }
    if (skinned_) {
        CProgressDlg& skin = SkinDialogs().progress;
        // The skin is told of the notes only here, once it is known whether the browser could be
        // attached.
        skin.SetHasNotes(notesShown_);
        skin.Attach(dialog);
        if (notesShown_) {
            // Measured after Attach, so the browser gets the size the notes control has under the
            // skin. The WM_SIZE case leaves the skinned form out, which makes this its sizing.
            RECT area{};
            GetClientRect(notes, &area);
            SizeBrowser(notes, area.right, area.bottom);
        }
    } else if (!notesShown_) {
        // Only the bar area: the frame around a client of the fixed height.
        RECT frame{}, client{};
        GetWindowRect(window, &frame);
        GetClientRect(window, &client);
        // A client rectangle starts at 0, so its bottom is its height. A window 115 high with a
        // client of 86 has a frame of 29 and is resized to 76 + 29 = 105.
        const int frameHeight = (frame.bottom - frame.top) - client.bottom;
        MoveWindow(window, frame.left, frame.top, frame.right - frame.left, kProgressHeightWithoutNotes + frameHeight,
                   TRUE);
    }
    // SetBar's positions are on this scale: 10000 is a full bar and 2500 a quarter.
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 10000));
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
    // Centred a second time because the height may have changed since the first.
    CenterWindowOnWorkArea(window);
}

intptr_t ProgressDialogView::Handle(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    InitDialogCommon(dialog, message, wParam, lParam);
    HWND window = Window(dialog);
    // Without notes the smallest and largest height are both 76, which leaves only the width
    // adjustable. With notes the height starts at 300 and has no upper bound.
    const int minimumHeight = notesShown_ ? 300 : kProgressHeightWithoutNotes;
    const int maximumHeight = notesShown_ ? INT_MAX : kProgressHeightWithoutNotes;
    if (!skinned_)
        DialogResizer(dialog, message, wParam, lParam, 400, minimumHeight, INT_MAX, maximumHeight, LayoutRows(), 4);
    HWND button = GetDlgItem(window, IDC_PROGRESS_BUTTON);
    switch (message) {
    case WM_INITDIALOG:
        Initialize(dialog);
        return FALSE;
    case WM_ACTIVATE:
        // The button is never usable at the moment the dialog becomes active.
        if (wParam == WA_ACTIVE || wParam == WA_CLICKACTIVE) {
            EnableWindow(button, FALSE);
            // The wait is 1000 ms while work is running and 1 ms after Finished. Setting the same
            // timer again restarts it, so quick repeated activations each begin a new wait.
            SetTimer(window, kProgressCancelTimer, reenableDelay_, nullptr);
        } else if (wParam == WA_INACTIVE) {
            EnableWindow(button, FALSE);
        }
        return TRUE;
    case WM_TIMER:
        if (wParam != kProgressCancelTimer)
            return FALSE;
        // A window timer repeats until it is killed; this one is meant to fire once for each
        // activation.
        KillTimer(window, kProgressCancelTimer);
        // The controller is asked when the wait ends, not when it began, so a change in between is
        // respected. Without a controller the button stays disabled.
        EnableWindow(button, controller_ != nullptr && controller_->IsCancelAllowed());
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDC_PROGRESS_BUTTON || HIWORD(wParam) != BN_CLICKED || controller_ == nullptr)
            return FALSE;
        return controller_->PressButton() ? TRUE : FALSE;
    case WM_CLOSE:
        // TRUE ends the handling here; FALSE leaves the message to the dialog's default handling.
        return controller_ != nullptr && controller_->OnClose() ? TRUE : FALSE;
    case WM_DESTROY:
        if (!skinned_)
            return FALSE;
        SkinDialogs().progress.Detach();
        return TRUE;
    case WM_SIZE:
        // DialogResizer has already seen this message above, so the notes control is measured
        // after it and the browser is fitted to the result.
        if (notesShown_ && !skinned_) {
            HWND notes = GetDlgItem(window, IDC_PROGRESS_NOTES);
            RECT area{};
            GetClientRect(notes, &area);
            SizeBrowser(notes, area.right, area.bottom);
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// Like the other setters, this does nothing before Opened, after a failed creation and after
// Closed. The view is copied into a string first because a string_view need not end in a zero,
// which c_str() guarantees.
void ProgressDialogView::SetTitle(std::string_view title)
{
    if (window_ != nullptr)
        SetWindowTextW(Window(window_), Wide(std::string(title).c_str()).Get());
}

void ProgressDialogView::SetBar(int position)
{
    if (window_ != nullptr)
        SendDlgItemMessageW(Window(window_), IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void ProgressDialogView::SetStatus(std::string_view text)
{
    if (window_ != nullptr)
        SetDlgItemTextW(Window(window_), IDC_PROGRESS_STATUS, Wide(std::string(text).c_str()).Get());
}

// The enabled state lasts until the next activation: WM_ACTIVATE disables the button, and the
// timer then sets it from the controller's IsCancelAllowed.
void ProgressDialogView::SetButton(std::string_view label, bool enabled)
{
    if (window_ == nullptr)
        return;
    SetDlgItemTextW(Window(window_), IDC_PROGRESS_BUTTON, Wide(std::string(label).c_str()).Get());
    EnableWindow(GetDlgItem(Window(window_), IDC_PROGRESS_BUTTON), enabled);
}

void ProgressDialogView::SetVisible(bool visible)
{
    if (window_ == nullptr)
        return;
    HWND window = Window(window_);
    if (!visible) {
        ShowWindow(window, SW_HIDE);
        return;
    }
    ShowWindow(window, SW_SHOW);
    // Coming to the front activates the dialog, so showing it also starts the button's wait in
    // WM_ACTIVATE.
    SetForegroundWindow(window);
    SetFocus(window);
}

void ProgressDialogView::Finished(ProgressController&)
{
    // The OK button waits for the user; it comes back one millisecond after an activation.
    reenableDelay_ = 1;
    if (window_ == nullptr)
        return;
    HWND button = GetDlgItem(Window(window_), IDC_PROGRESS_BUTTON);
    if (skinned_)
        SkinDialogs().progress.SetOkButton();
    // Enabled before SetFocus below, since a disabled window cannot take the keyboard focus.
    EnableWindow(button, TRUE);
    SendMessageW(button, BM_SETSTYLE, (GetWindowLongW(button, GWL_STYLE) & 0xFFFF) | BS_DEFPUSHBUTTON, TRUE);
    // The style above only draws the button as the default one; this makes the Enter key press it.
    SendMessageW(Window(window_), DM_SETDEFID, IDC_PROGRESS_BUTTON, 0);
    SetFocus(button);
}

void ProgressDialogView::Closed()
{
    if (window_ == nullptr)
        return;
    HWND window = Window(window_);
    // The browser is detached while the notes control still exists, because DestroyWindow takes
    // the child windows with it.
    if (notesShown_) {
        DetachBrowser(GetDlgItem(window, IDC_PROGRESS_NOTES));
        notesShown_ = false;
    }
    UnregisterModelessDialog(window);
    DestroyWindow(window);
    // Cleared last, so a second Closed or a late setter finds no window and does nothing.
    window_ = nullptr;
}
