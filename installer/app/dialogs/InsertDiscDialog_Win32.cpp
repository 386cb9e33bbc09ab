// InsertDiscDialog_Win32.cpp - the insert-disc dialog (template 104) over the drives' search.
#include "app/OperatingSystem.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/InsertDiscDialog.h"

#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <dbt.h>

namespace {

using Wide = Tarnvale::WideText::Wide;

// The record of one showing, kept in the dialog's user data (a prompt sent while one is open gets
// its own).
struct DiscPromptDialog {
    std::string volumeTitle;
    std::string checkFile;
    // Filled by Search; ShowInsertDiscDialog reads it only when the dialog ended with 1.
    std::string root;
    std::string prompt;
    std::string okText;
    std::string cancelText;
    HICON icon = nullptr; // extracted for this showing, destroyed with the dialog
};

bool Search(DiscPromptDialog& record)
{
    return SearchDrivesForDisc(record.volumeTitle, record.checkFile, record.root);
}

void Initialize(HWND dialog, DiscPromptDialog& record)
{
    CenterWindow(dialog, GetParent(dialog));
    SetWindowTextW(dialog, Wide(GetInstallerTitle().c_str()).Get());
    record.okText = Localize("{OK}");
    record.cancelText = Localize("{Cancel}");
    // The shell's disc picture; ExtractIconW answers 1 for a file that is no program.
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    HICON icon = ExtractIconW(instance, L"shell32.dll", 11);
    // The 1 is an error code and no handle, so it becomes null before it can be shown or
    // destroyed.
    if (icon == reinterpret_cast<HICON>(1))
        icon = nullptr;
    // Stored before the fallback is chosen: WM_DESTROY destroys what is recorded here, and the
    // stock icon from LoadIconW is shared and must not be destroyed.
    record.icon = icon;
    if (icon == nullptr)
        icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    SendDlgItemMessageW(dialog, IDC_DISC_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    SetDlgItemTextW(dialog, IDC_DISC_OK, Wide(record.okText.c_str()).Get());
    SetDlgItemTextW(dialog, IDC_DISC_CANCEL, Wide(record.cancelText.c_str()).Get());
    SetDlgItemTextW(dialog, IDC_DISC_PROMPT, Wide(record.prompt.c_str()).Get());
}

// Tells a disc put into a drive from other device events. The common header is checked first,
// because only a volume record has the flags read last; a volume arriving without DBTF_MEDIA, such
// as a newly attached drive, gives false.
bool IsMediaArrival(WPARAM event, LPARAM data)
{
    if (event != DBT_DEVICEARRIVAL || data == 0)
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype != DBT_DEVTYP_VOLUME)
        return false;
    return (reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data)->dbcv_flags & DBTF_MEDIA) != 0;
}

INT_PTR CALLBACK DiscProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    InitDialogCommon(dialog, message, wParam, lParam);
    auto* record = static_cast<DiscPromptDialog*>(DialogRecord(dialog, message, lParam));
    // Messages such as WM_SETFONT can reach the procedure before WM_INITDIALOG brings the record,
    // so they are left to the default handling.
    if (record == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        Initialize(dialog, *record);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_DISC_OK:
            // The dialog steps aside while the drives are read; it stays for a wrong disc.
            ShowWindow(dialog, SW_HIDE);
            if (Search(*record)) {
                // 1 is the only end code that means a disc was found, and Search has filled the
                // root by then. The button's 2 and the close box's 0 both lead to an empty answer.
                EndDialog(dialog, 1);
                return TRUE;
            }
            ShowWindow(dialog, SW_SHOW);
            return TRUE;
        case IDC_DISC_CANCEL: EndDialog(dialog, 2); return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE; // Escape, as the close box
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DEVICECHANGE:
        // Another disc's arrival fails the search and leaves the dialog open for the next one.
        if (IsMediaArrival(wParam, lParam) && Search(*record))
            EndDialog(dialog, 1);
        return TRUE;
    case WM_DESTROY:
        // This runs before DialogBoxParamW returns, while the record on ShowInsertDiscDialog's
        // stack still exists. A null icon means the stock one was shown and there is nothing to
        // free.
        if (record->icon != nullptr) {
            DestroyIcon(record->icon);
            record->icon = nullptr;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

std::string ShowInsertDiscDialog(void* instance, void* owner, std::string_view volumeTitle, std::string_view checkFile,
                                 std::string_view discName)
{
    std::string root;
    if (SearchDrivesForDisc(volumeTitle, checkFile, root))
        return root;
    DiscPromptDialog record;
    record.volumeTitle = std::string(volumeTitle);
    record.checkFile = std::string(checkFile);
    // The copy gives the "%s" a text ending in zero, which a string_view does not promise; it
    // lasts until the statement ends.
    record.prompt = Localize("{PleaseInsertCD%s}", std::string(discName).c_str());
    // The call is modal and returns only after the dialog has ended, so the procedure can use the
    // local record through this pointer.
    const INT_PTR answer = DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_INSERT_DISC),
                                           static_cast<HWND>(owner), DiscProcedure,
                                           reinterpret_cast<LPARAM>(&record));
    // The end code decides, not the root: 0, 2 and the -1 of a dialog that could not be created
    // all give an empty string.
    return answer == 1 ? record.root : std::string();
}
