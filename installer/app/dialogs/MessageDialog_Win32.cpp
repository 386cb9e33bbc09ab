// MessageDialog_Win32.cpp - the message dialog (template 106, skinned 108) with its rich-text list.
#include "app/Startup.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/MessageDialog.h"
#include "app/skin/SkinDialogs.h"

#include "engine/base/SymbolTable.h"
#include "engine/text/TextFormat.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

#include <climits>
#include <richedit.h>
#include <richole.h>
#include <string>

namespace {

using Wide = Tarnvale::WideText::Wide;

// The record of one showing.
struct MessageRecord {
    bool skinned = false;
    std::string firstButton;
    std::string secondButton;
    std::string title;
    std::vector<Result> messages;
};

// Holds one showing at a time. ShowMessageDialog fills it before the window exists and the dialog
// procedure reads it with each message, so it must stay unchanged until DialogBoxParamW has
// returned.
MessageRecord& Record()
{
    static MessageRecord record;
    return record;
}

// A level picture from the program's resources, loaded on first use and kept to the end.
class CachedBitmap {
public:
    explicit CachedBitmap(int id) : id_(id) {}
    ~CachedBitmap()
    {
        if (bitmap_ != nullptr)
            DeleteObject(bitmap_);
    }
    // Two copies would hold the same handle and both delete it, so copying is ruled out.
    CachedBitmap(const CachedBitmap&) = delete;
    CachedBitmap& operator=(const CachedBitmap&) = delete;
    // The handle stays this object's and must not be deleted by the caller. A failed load leaves
    // null behind, so the next call tries again.
    HBITMAP Get(HINSTANCE instance)
    {
        if (bitmap_ == nullptr)
            bitmap_ = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(id_), IMAGE_BITMAP, 0, 0, 0));
        return bitmap_;
    }

private:
    int id_;
    HBITMAP bitmap_ = nullptr;
};

// The pictures are those of the form (plain or skinned) shown when a level is first needed.
HBITMAP LevelPicture(HINSTANCE instance, ResultLevel level)
{
    const bool skinned = Record().skinned;
    static CachedBitmap error(skinned ? IDB_SKIN_LEVEL_ERROR : IDB_LEVEL_ERROR),
        warning(skinned ? IDB_SKIN_LEVEL_WARNING : IDB_LEVEL_WARNING),
        other(skinned ? IDB_SKIN_LEVEL_MESSAGE : IDB_LEVEL_MESSAGE);
    if (level == ResultLevel::ERROR)
        return error.Get(instance);
    if (level == ResultLevel::WARNING)
        return warning.Get(instance);
    // A level that is neither an error nor a warning gets the plain message picture.
    return other.Get(instance);
}

DialogLayoutRow* LayoutRows()
{
    using F = DialogLayoutRow::Flags;
    // MessageProcedure passes the number of rows as a plain 4, so adding or removing a row here
    // means changing that number too.
    static DialogLayoutRow rows[] = {
        {IDC_MESSAGE_HEADING, 0, F::kGrowWidth | F::kGrowBottom, 0, 0, 0, 0, 0, 0},
        {IDC_MESSAGE_TEXT, 0, F::kGrowWidth | F::kGrowHeight, 0, 0, 0, 0, 0, 0},
        {IDC_MESSAGE_FIRST, 0, F::kGrowTop | F::kGrowLeft, 0, 0, 0, 0, 0, 0},
        {IDC_MESSAGE_SECOND, 0, F::kGrowTop | F::kGrowLeft, 0, 0, 0, 0, 0, 0},
    };
    return rows;
}

void InsertText(HWND edit, const std::string& text)
{
    // Code page 1200 announces UTF-16 text, which is what Wide produces. ST_SELECTION replaces
    // just the selection instead of the whole content, so the pictures and lines inserted earlier
    // stay.
    SETTEXTEX how{ST_SELECTION, 1200};
    SendMessageW(edit, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(Wide(text.c_str()).Get()));
}

// The skinned form's rich text: light grey on black, the heading as its first line.
void DressSkinnedText(HWND dialog, HWND edit)
{
    SendMessageW(edit, EM_SETBKGNDCOLOR, 0, 0);
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    // The current default format is read first, so that the size and weight written back below are
    // the control's own and the colour is what changes.
    SendMessageW(edit, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    format.dwMask |= CFM_SIZE | CFM_COLOR | CFM_BOLD;
    // With the automatic colour left on, the control would ignore crTextColor and use the system's
    // text colour.
    format.dwEffects &= ~static_cast<DWORD>(CFE_AUTOCOLOR);
    format.crTextColor = 0xCCCCCC;
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    CHARFORMAT2W selection{};
    selection.cbSize = sizeof selection;
    selection.dwMask = CFM_COLOR;
    // A COLORREF is laid out as 0x00BBGGRR, so 0xC0FF is red 255, green 192, blue 0: an amber
    // heading.
    selection.crTextColor = 0xC0FF;
    // Nothing is selected yet, so the colour applies at the insertion point and is taken by the
    // heading inserted next.
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&selection));
    wchar_t heading[257] = L"";
    // Initialize must have set the heading control's text before this runs. The buffer takes 256
    // characters and the ending zero; a longer heading is cut.
    GetDlgItemTextW(dialog, IDC_MESSAGE_HEADING, heading, 257);
    SETTEXTEX how{ST_SELECTION, 1200};
    SendMessageW(edit, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(heading));
    SendMessageW(edit, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(L"\n"));
    // A start of -1 drops any selection, so the first picture does not replace the heading.
    SendMessageW(edit, EM_SETSEL, -1, -1);
}

void Initialize(HWND dialog)
{
    const MessageRecord& record = Record();
    CenterWindow(dialog, GetParent(dialog));
    SetWindowTextW(dialog, Wide(GetInstallerTitle().c_str()).Get());
    SetDlgItemTextW(dialog, IDC_MESSAGE_HEADING, Wide(record.title.c_str()).Get());
    SetDlgItemTextW(dialog, IDC_MESSAGE_FIRST, Wide(record.firstButton.c_str()).Get());
    HWND second = GetDlgItem(dialog, IDC_MESSAGE_SECOND);
    // An empty second text means a dialog with one button; the template's second button is then
    // hidden, not destroyed.
    if (!record.secondButton.empty()) {
        SetWindowTextW(second, Wide(record.secondButton.c_str()).Get());
        ShowWindow(second, SW_SHOW);
    } else {
        ShowWindow(second, SW_HIDE);
    }
    HWND edit = GetDlgItem(dialog, IDC_MESSAGE_TEXT);
    IRichEditOle* editOle = nullptr;
    // The control hands out its interface with a reference, released after the loop. If it gives
    // none, editOle stays null, InsertBitmapIntoRichEdit returns at once and the messages appear
    // without pictures.
    SendMessageW(edit, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(&editOle));
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
    if (record.skinned)
        DressSkinnedText(dialog, edit);
    for (const Result& result : record.messages) {
        // A result without text adds neither a picture nor an empty line.
        if (result.message.empty())
            continue;
        InsertBitmapIntoRichEdit(editOle, LevelPicture(instance, result.level));
        // The space parts the text from its picture and the line end puts the next picture on a
        // new line: "Disk full" is inserted as " Disk full\n".
        InsertText(edit, FormatString(" %s\n", result.message.c_str()));
    }
    if (editOle != nullptr)
        editOle->Release();
    HWND first = GetDlgItem(dialog, IDC_MESSAGE_FIRST);
    // The button's own style bits are the low 16 of the window style, and BM_SETSTYLE takes just
    // those; the default-button bit is added to them.
    SendMessageW(first, BM_SETSTYLE, (GetWindowLongW(first, GWL_STYLE) & 0xFFFF) | BS_DEFPUSHBUTTON, TRUE);
    SetFocus(first);
    if (record.skinned) {
        CErrorDlg& skin = SkinDialogs().message;
        skin.SetButtonTexts(record.firstButton, record.secondButton);
        skin.Attach(dialog);
        // The heading is already the first line of the rich text, so its control would show it
        // twice. It can be hidden only after DressSkinnedText has read its text.
        ShowWindow(GetDlgItem(dialog, IDC_MESSAGE_HEADING), SW_HIDE);
    }
}

INT_PTR CALLBACK MessageProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    InitDialogCommon(dialog, message, wParam, lParam);
    if (!Record().skinned)
        DialogResizer(dialog, message, wParam, lParam, 480, 150, INT_MAX, INT_MAX, LayoutRows(), 4);
    // Escape arrives as IDCANCEL and the close box as WM_CLOSE; both use this value, so dismissing
    // a one-button dialog counts as pressing that button.
    const INT_PTR cancelAnswer = Record().secondButton.empty() ? 1 : 2;
    switch (message) {
    case WM_INITDIALOG:
        Initialize(dialog);
        return FALSE; // the focus is set
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_MESSAGE_FIRST: EndDialog(dialog, 1); return TRUE;
        case IDC_MESSAGE_SECOND: EndDialog(dialog, 2); return TRUE;
        case IDCANCEL: EndDialog(dialog, cancelAnswer); return TRUE;
        default: return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, cancelAnswer);
        return TRUE;
    case WM_DESTROY:
        if (!Record().skinned)
            return FALSE;
        // Undoes the Attach made in Initialize, which happens for the skinned form alone.
        SkinDialogs().message.Detach();
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

int ShowMessageDialog(void* instance, void* owner, std::string_view title, const std::vector<Result>& messages,
                      std::string_view firstButton, const char* secondButton)
{
    // The rich-edit class of the template.
    static const HMODULE richEdit = LoadLibraryW(L"riched20.dll");
    (void)richEdit;
    // The record has to be complete before DialogBoxParamW, because WM_INITDIALOG is handled
    // inside that call.
    MessageRecord& record = Record();
    record.skinned = SkinEnabled();
    record.title = std::string(title);
    record.messages = messages;
    record.firstButton = std::string(firstButton);
    record.secondButton = secondButton != nullptr ? secondButton : "";
    // Blocks until the procedure calls EndDialog and returns the value given there. If the dialog
    // cannot be created, the system's 0 or -1 comes back instead of an answer.
    return static_cast<int>(DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(record.skinned ? IDD_MESSAGE_SKINNED : IDD_MESSAGE),
                                            static_cast<HWND>(owner), MessageProcedure, 0));
}
