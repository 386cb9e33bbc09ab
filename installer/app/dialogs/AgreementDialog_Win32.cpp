// AgreementDialog_Win32.cpp - the agreement dialog (template 101) over the browser host.
#include "app/dialogs/AgreementDialog.h"
#include "app/dialogs/BrowserHost.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DialogLayout.h"

#include "engine/base/MessageFormatting.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <iterator>
#include <string>

namespace {

using Wide = Tarnvale::WideText::Wide;

// Shows an agreement page in a modal dialog and returns which way the user left it.
// ShowAgreementDialog fills a single static record and runs the dialog, whose procedure reads its
// texts and state from there. If scrolling is required, Agree starts disabled and a timer marks
// the page as ready after a second. From then on ScrollCheck looks at the scroll position as
// messages arrive, and enables Agree once the end is reached. The button and close commands leave
// through End, which detaches the browser first.
constexpr UINT_PTR kDocumentTimer = 1;

// The record of one showing.
struct AgreementRecord {
    std::string documentPath;
    std::string agreeText;
    std::string disagreeText;
    std::string title;
    bool scrollRequired = false;
    bool agreeEnabled = false;
    // Set by the timer, not by the browser, so it means that a second has passed rather than that
    // loading is known to be complete.
    bool documentReady = false;
};

// One record serves the whole program, so two agreement dialogs can't be open at the same time
// without overwriting each other's state.
AgreementRecord& Record()
{
    static AgreementRecord record;
    return record;
}

// Shared by the program's dialogs: whether a browser is attached.
bool& BrowserAttached()
{
    static bool attached = false;
    return attached;
}

DialogLayoutRow* LayoutRows()
{
    using F = DialogLayoutRow::Flags;
    static DialogLayoutRow rows[] = {
        {IDC_AGREEMENT_BUTTONS, 0, F::kGrowTop | F::kGrowLeft | F::kGrowRight, 0, 0, 0, 0, 0, 0},
        {IDC_AGREEMENT_AGREE, IDC_AGREEMENT_BUTTONS, 0, 0, 0, 0, 0, 0, 0},
        {IDC_AGREEMENT_DISAGREE, IDC_AGREEMENT_BUTTONS, 0, 0, 0, 0, 0, 0, 0},
        {IDC_AGREEMENT_HINT, 0, F::kGrowWidth | F::kGrowTop, 0, 0, 0, 0, 0, 0},
        {IDC_AGREEMENT_BROWSER, 0, F::kGrowWidth | F::kGrowHeight, 0, 0, 0, 0, 0, 0},
    };
    return rows;
}

void SetHint(HWND dialog, const char* key)
{
    SetDlgItemTextW(dialog, IDC_AGREEMENT_HINT, Wide(Localize(key).c_str()).Get());
}

// Enables Agree once and for good: scrolling back up does not disable it. With a visible height of
// 400 and a scroll height of 1000, a top of 600 is the end (400 >= 400), while 599 is not (400 >=
// 401 fails).
void ScrollCheck(HWND dialog)
{
    AgreementRecord& record = Record();
    if (!record.documentReady || !record.scrollRequired || record.agreeEnabled)
        return;
    // The starting values don't count as the end either: -1 >= -1 - (-1) is false.
    long offsetHeight = -1, scrollHeight = -1, scrollTop = -1;
    if (GetDocumentScroll(GetDlgItem(dialog, IDC_AGREEMENT_BROWSER), offsetHeight, scrollHeight, scrollTop) != 0 ||
        !IsScrolledToEnd(offsetHeight, scrollHeight, scrollTop))
        return;
    // Set before the calls below, because they can send messages to this dialog and so enter
    // ScrollCheck again; the flag makes that inner call return at once.
    record.agreeEnabled = true;
    EnableWindow(GetDlgItem(dialog, IDC_AGREEMENT_AGREE), TRUE);
    SetHint(dialog, "{ConfirmAgreement}");
    SetFocus(GetDlgItem(dialog, IDC_AGREEMENT_AGREE));
}

void End(HWND dialog, INT_PTR result)
{
    DetachBrowser(GetDlgItem(dialog, IDC_AGREEMENT_BROWSER));
    // Stops the dialog procedure from running ScrollCheck for messages that still arrive while the
    // dialog is being destroyed.
    BrowserAttached() = false;
    EndDialog(dialog, result);
}

void Initialize(HWND dialog)
{
    AgreementRecord& record = Record();
    CenterWindow(dialog, GetParent(dialog));
    HWND host = GetDlgItem(dialog, IDC_AGREEMENT_BROWSER);
    // Zero means success. On failure the flag stays false and the dialog opens without a page.
    if (AttachBrowser(host) == 0) {
        NavigateBrowser(host, Wide(record.documentPath.c_str()).Get());
        BrowserAttached() = true;
    }
    SetDlgItemTextW(dialog, IDC_AGREEMENT_AGREE, Wide(record.agreeText.c_str()).Get());
    SetDlgItemTextW(dialog, IDC_AGREEMENT_DISAGREE, Wide(record.disagreeText.c_str()).Get());
    SetWindowTextW(dialog, Wide(record.title.c_str()).Get());
    HWND agree = GetDlgItem(dialog, IDC_AGREEMENT_AGREE);
    HWND hint = GetDlgItem(dialog, IDC_AGREEMENT_HINT);
    // Without required scrolling no timer is started, and ScrollCheck returns early throughout the
    // showing.
    if (!record.scrollRequired) {
        EnableWindow(agree, TRUE);
        ShowWindow(hint, SW_HIDE);
        return;
    }
    record.agreeEnabled = false;
    EnableWindow(agree, FALSE);
    SetHint(dialog, "{ScrollToEnd}");
    ShowWindow(hint, SW_SHOW);
    // Gives the page time to load before its height is believed; a page still loading could report
    // a short height and pass as scrolled to its end. The timer message is handled only after this
    // function has returned, so clearing the flag below comes in time.
    SetTimer(dialog, kDocumentTimer, 1000, nullptr);
    record.documentReady = false;
}

INT_PTR CALLBACK AgreementProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    InitDialogCommon(dialog, message, wParam, lParam);
    // The 5 is the number of rows in LayoutRows and must change with them.
    DialogResizer(dialog, message, wParam, lParam, 500, 400, INT_MAX, INT_MAX, LayoutRows(), 5);
    // Nothing here reports scrolling in the page, so the position is polled on whatever message
    // reaches the dialog. ScrollCheck's early returns keep this cheap when there is nothing to
    // decide.
    if (BrowserAttached())
        ScrollCheck(dialog);
    switch (message) {
    case WM_INITDIALOG:
        Initialize(dialog);
        return TRUE;
    case WM_TIMER:
        if (wParam != kDocumentTimer)
            return FALSE;
        Record().documentReady = true;
        // The timer would repeat each second, but one tick is enough.
        KillTimer(dialog, kDocumentTimer);
        ScrollCheck(dialog);
        return TRUE;
    case WM_SIZE: {
        HWND host = GetDlgItem(dialog, IDC_AGREEMENT_BROWSER);
        RECT area{};
        GetWindowRect(host, &area);
        // Runs after DialogResizer has handled the same message. The rectangle is in screen
        // coordinates, which doesn't matter because only its width and height are used.
        SizeBrowser(host, area.right - area.left + 1, area.bottom - area.top + 1);
        ScrollCheck(dialog);
        return FALSE;
    }
    case WM_COMMAND:
        // A button click has 0 in the high word; other control notifications are left alone.
        if (HIWORD(wParam) != 0)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_AGREEMENT_AGREE: End(dialog, 1); return TRUE;
        case IDC_AGREEMENT_DISAGREE: End(dialog, 2); return TRUE;
        case IDCANCEL: End(dialog, 0); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        End(dialog, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// The record is filled before the dialog is created, because WM_INITDIALOG arrives inside the
// DialogBoxParamW call and reads it. The texts are copied since a string_view need not end in a
// zero, which the later c_str() calls rely on. If Windows can't create the dialog, its failure
// value, usually -1, is returned unchanged.
int ShowAgreementDialog(void* instance, void* parent, std::string_view documentPath, std::string_view title,
                        std::string_view agreeText, std::string_view disagreeText, bool scrollRequired)
{
    AgreementRecord& record = Record();
    record.documentPath = std::string(documentPath);
    record.title = std::string(title);
    record.agreeText = std::string(agreeText);
    record.disagreeText = std::string(disagreeText);
    record.scrollRequired = scrollRequired;
    record.agreeEnabled = false;
    record.documentReady = false;
    return static_cast<int>(DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_AGREEMENT),
                                            static_cast<HWND>(parent), AgreementProcedure, 0));
}
