// InstallDirectoryDialog_Win32.cpp - the install-folder dialog (template 103): the path checked at
// every change, and the tree of the computer's drives and folders over the shell's folder objects.
#include "app/InstallDirectory.h"
#include "app/dialogs/DialogIds.h"
#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/InstallDirectoryDialog.h"
#include "app/dialogs/ShellItems.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/text/StringUtilities.h"
#include "system/string/WideText.h"

#include "engine/base/WindowsHeaders.h"

namespace {

using Wide = Tarnvale::WideText::Wide;

// The longest path the edit control takes from the keyboard.
constexpr int kPathLimit = 128;

// The record of one showing, kept in the dialog's user data.
struct DirectoryDialog {
    const InstallFolderRequest* request = nullptr;
    std::string chosen;           // the last valid path, without trailing separators
    bool valid = false;           // whether the path shown now is valid (OK enabled)
    IMalloc* allocator = nullptr; // the shell's; without it the tree stays empty
    void* computer = nullptr;
};

// What each tree item carries, in the shell's memory: its parent folder (one reference held), its
// list relative to that folder and its absolute list.
struct TreeItemData {
    IShellFolder* parent;
    LPITEMIDLIST relative;
    LPITEMIDLIST absolute;
};

void SetText(HWND dialog, int control, const std::string& text)
{
    SetDlgItemTextW(dialog, control, Wide(text.c_str()).Get());
}

void ShowDirectoryInfo(HWND dialog, DirectoryDialog& record, std::string_view path)
{
    const DirectoryInfo info = UpdateDirectoryInfo(path, *record.request);
    SetText(dialog, IDC_DIRECTORY_STATUS, info.validation.message);
    EnableWindow(GetDlgItem(dialog, IDC_DIRECTORY_OK), info.okEnabled);
    SetText(dialog, IDC_DIRECTORY_AVAILABLE, FormatSize(info.available, true));
    record.valid = info.okEnabled;
    if (info.okEnabled)
        record.chosen = info.chosen;
}

void FreeItemData(const DirectoryDialog& record, TreeItemData* data)
{
    data->parent->Release();
    record.allocator->Free(data->relative);
    record.allocator->Free(data->absolute);
    record.allocator->Free(data);
}

int SmallIcon(LPCITEMIDLIST absolute, UINT extra)
{
    SHFILEINFOW info{};
    SHGetFileInfoW(reinterpret_cast<LPCWSTR>(absolute), 0, &info, sizeof info,
                   SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | extra);
    return info.iIcon;
}

void FillChildren(HWND dialog, DirectoryDialog& record, const TreeItemData& data, HTREEITEM item);

// Whether the tree shows the item: at the root only the computer; below it folders of the file
// system or above it, not hidden, and no removable item that cannot be copied.
bool IsShown(const DirectoryDialog& record, bool root, LPCITEMIDLIST item, ULONG attributes)
{
    if (root)
        return AreItemIdListsEqual(item, record.computer);
    if ((attributes & SFGAO_FOLDER) == 0 || (attributes & SFGAO_HIDDEN) != 0)
        return false;
    if ((attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)) == 0)
        return false;
    return (attributes & SFGAO_REMOVABLE) == 0 || (attributes & SFGAO_CANCOPY) != 0;
}

// Adds one enumerated item below the parent item; the item's list is the tree's from here on (or
// freed when it is not shown).
void AddItem(HWND dialog, DirectoryDialog& record, IShellFolder* folder, LPCITEMIDLIST folderAbsolute,
             HTREEITEM parentItem, bool root, LPITEMIDLIST item)
{
    ULONG attributes = SFGAO_FOLDER | SFGAO_HIDDEN | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_REMOVABLE |
                       SFGAO_CANCOPY | SFGAO_HASSUBFOLDER;
    LPCITEMIDLIST items[] = {item};
    if (FAILED(folder->GetAttributesOf(1, items, &attributes)) || !IsShown(record, root, item, attributes)) {
        record.allocator->Free(item);
        return;
    }
    auto* data = static_cast<TreeItemData*>(record.allocator->Alloc(sizeof(TreeItemData)));
    auto* absolute = static_cast<LPITEMIDLIST>(CombineItemIdLists(folderAbsolute, item));
    if (data == nullptr || absolute == nullptr) {
        record.allocator->Free(data);
        record.allocator->Free(absolute);
        record.allocator->Free(item);
        return;
    }
    folder->AddRef();
    *data = TreeItemData{folder, item, absolute};

    const Wide name(GetShellItemDisplayName(folder, item, SHGDN_NORMAL).c_str());
    TVINSERTSTRUCTW insert{};
    insert.hParent = parentItem;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
    insert.item.pszText = const_cast<LPWSTR>(name.Get());
    insert.item.iImage = SmallIcon(absolute, 0);
    insert.item.iSelectedImage = SmallIcon(absolute, SHGFI_OPENICON);
    insert.item.cChildren = (attributes & SFGAO_HASSUBFOLDER) != 0 ? 1 : 0;
    insert.item.lParam = reinterpret_cast<LPARAM>(data);
    HWND tree = GetDlgItem(dialog, IDC_DIRECTORY_TREE);
    auto* inserted = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    if (inserted == nullptr) {
        FreeItemData(record, data);
        return;
    }
    // The computer opens at once on its drives; its expanding notification fills it. Should the
    // tree refuse to expand it, its level is filled here.
    if (root && SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(inserted)) == 0 &&
        SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(inserted)) == 0)
        FillChildren(dialog, record, *data, inserted);
}

// One level of the tree: the folder's items below the parent item, with the wait cursor.
void FillLevel(HWND dialog, DirectoryDialog& record, IShellFolder* folder, LPCITEMIDLIST folderAbsolute,
               HTREEITEM parentItem, bool root)
{
    SetCapture(dialog);
    const HCURSOR previous = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    IEnumIDList* items = nullptr;
    if (SUCCEEDED(folder->EnumObjects(dialog, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_STORAGE, &items)) &&
        items != nullptr) {
        LPITEMIDLIST item = nullptr;
        ULONG fetched = 0;
        while (items->Next(1, &item, &fetched) == S_OK && fetched == 1 && item != nullptr)
            AddItem(dialog, record, folder, folderAbsolute, parentItem, root, item);
        items->Release();
    }
    SetCursor(previous);
    ReleaseCapture();
}

int CALLBACK CompareItems(LPARAM first, LPARAM second, LPARAM folder)
{
    const HRESULT order = reinterpret_cast<IShellFolder*>(folder)->CompareIDs(
        0, reinterpret_cast<const TreeItemData*>(first)->relative, reinterpret_cast<const TreeItemData*>(second)->relative);
    return FAILED(order) ? 0 : static_cast<short>(HRESULT_CODE(order));
}

// Binds to the item's folder, fills its level and sorts it in the folder's own order.
void FillChildren(HWND dialog, DirectoryDialog& record, const TreeItemData& data, HTREEITEM item)
{
    IShellFolder* folder = nullptr;
    if (FAILED(data.parent->BindToObject(data.relative, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder))) ||
        folder == nullptr)
        return;
    FillLevel(dialog, record, folder, data.absolute, item, false);
    TVSORTCB sort{item, &CompareItems, reinterpret_cast<LPARAM>(folder)};
    SendDlgItemMessageW(dialog, IDC_DIRECTORY_TREE, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
    folder->Release();
}

void FillTree(HWND dialog, DirectoryDialog& record)
{
    HWND tree = GetDlgItem(dialog, IDC_DIRECTORY_TREE);
    SHFILEINFOW info{};
    const auto images = SHGetFileInfoW(L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, static_cast<LPARAM>(images));
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    if (record.allocator == nullptr || record.computer == nullptr)
        return;
    IShellFolder* desktop = GetDesktopShellFolder();
    if (desktop == nullptr)
        return;
    FillLevel(dialog, record, desktop, nullptr, TVI_ROOT, true);
    desktop->Release();
}

// A tree item chosen: its path (a shell object without one: its name), a separator and the folder
// to append go into the path field, which checks them.
void Select(HWND dialog, DirectoryDialog& record, const TreeItemData* data)
{
    if (data == nullptr || AreItemIdListsEqual(data->absolute, record.computer))
        return;
    std::string name = GetShellItemDisplayName(data->parent, data->relative, SHGDN_FORPARSING);
    if (name.starts_with("::"))
        name = GetShellItemDisplayName(data->parent, data->relative, SHGDN_NORMAL);
    if (!name.empty())
        SetText(dialog, IDC_DIRECTORY_PATH, WithTrailingSeparator(name, '\\') + record.request->appendToLocation);
}

// The tree's notifications; the ANSI forms carry the same fields as the wide ones.
void OnTreeNotice(HWND dialog, DirectoryDialog& record, const NMTREEVIEWW& notice)
{
    switch (notice.hdr.code) {
    case TVN_ITEMEXPANDINGW:
    case TVN_ITEMEXPANDINGA:
        if ((notice.action & TVE_EXPAND) != 0 && (notice.itemNew.state & TVIS_EXPANDEDONCE) == 0 &&
            notice.itemNew.lParam != 0)
            FillChildren(dialog, record, *reinterpret_cast<const TreeItemData*>(notice.itemNew.lParam),
                         notice.itemNew.hItem);
        break;
    case TVN_DELETEITEMW:
    case TVN_DELETEITEMA:
        if (notice.itemOld.lParam != 0)
            FreeItemData(record, reinterpret_cast<TreeItemData*>(notice.itemOld.lParam));
        break;
    case TVN_SELCHANGEDW:
    case TVN_SELCHANGEDA:
        Select(dialog, record, reinterpret_cast<const TreeItemData*>(notice.itemNew.lParam));
        break;
    default:
        break;
    }
}

void Initialize(HWND dialog, DirectoryDialog& record)
{
    CenterWindow(dialog, GetParent(dialog));
    SetText(dialog, IDC_DIRECTORY_OK, Localize("{OK}"));
    SetText(dialog, IDC_DIRECTORY_CANCEL, Localize("{Cancel}"));
    SetText(dialog, IDC_DIRECTORY_AVAILABLE_LABEL, Localize("{Win32_SpaceAvailable}"));
    SetText(dialog, IDC_DIRECTORY_REQUIRED_LABEL, Localize("{Win32_SpaceRequired}"));
    SetText(dialog, IDC_DIRECTORY_SHORTCUT, Localize("{Win32_CreateShortcutOnDesktop}"));
    SetText(dialog, IDC_DIRECTORY_RESTORE, Localize("{Win32_RestoreDefault}"));
    SetText(dialog, IDC_DIRECTORY_STATUS, Localize("{Win32_PleaseChooseDirectory}"));
    SetWindowTextW(dialog, Wide(Localize("{Win32_InstallationDestinationDirectory}").c_str()).Get());
    CheckDlgButton(dialog, IDC_DIRECTORY_SHORTCUT, BST_CHECKED);
    if (!record.request->canCreateDesktopShortcut)
        ShowWindow(GetDlgItem(dialog, IDC_DIRECTORY_SHORTCUT), SW_HIDE);
    const std::string defaultPath = GetDefaultInstallPath(*record.request);
    SetText(dialog, IDC_DIRECTORY_PATH, defaultPath);
    SendDlgItemMessageW(dialog, IDC_DIRECTORY_PATH, EM_LIMITTEXT, kPathLimit, 0);
    FillTree(dialog, record);
    SetText(dialog, IDC_DIRECTORY_REQUIRED, FormatSize(record.request->bytesNeeded, true));
    ShowDirectoryInfo(dialog, record, defaultPath);
}

void OnCommand(HWND dialog, DirectoryDialog& record, WPARAM wParam)
{
    switch (LOWORD(wParam)) {
    case IDC_DIRECTORY_PATH:
        if (HIWORD(wParam) == EN_CHANGE) {
            wchar_t text[MAX_PATH + 1] = L"";
            GetDlgItemTextW(dialog, IDC_DIRECTORY_PATH, text, MAX_PATH + 1);
            char utf8[4 * MAX_PATH + 1] = "";
            Tarnvale::WideText::ToUtf8(text, utf8, sizeof utf8);
            ShowDirectoryInfo(dialog, record, utf8);
        }
        break;
    case IDC_DIRECTORY_RESTORE:
        SetText(dialog, IDC_DIRECTORY_PATH, GetDefaultInstallPath(*record.request));
        SendDlgItemMessageW(dialog, IDC_DIRECTORY_TREE, TVM_SELECTITEM, TVGN_CARET, 0);
        break;
    case IDC_DIRECTORY_OK: {
        // Never with an invalid folder, whatever sent the command.
        if (!record.valid)
            break;
        uint32_t& flags = InstallerState::Get().flags;
        if (IsDlgButtonChecked(dialog, IDC_DIRECTORY_SHORTCUT) == BST_CHECKED)
            flags |= InstallerState::kFlagDesktopShortcut;
        else
            flags &= ~InstallerState::kFlagDesktopShortcut;
        EndDialog(dialog, 1);
        break;
    }
    case IDC_DIRECTORY_CANCEL:
    case IDCANCEL:
        EndDialog(dialog, 0);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK DirectoryProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    InitDialogCommon(dialog, message, wParam, lParam);
    auto* record = static_cast<DirectoryDialog*>(DialogRecord(dialog, message, lParam));
    if (record == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        Initialize(dialog, *record);
        return TRUE;
    case WM_COMMAND:
        OnCommand(dialog, *record, wParam);
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IDC_DIRECTORY_TREE)
            OnTreeNotice(dialog, *record, *reinterpret_cast<const NMTREEVIEWW*>(lParam));
        return FALSE; // expanding is allowed
    }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        // The items' records are freed by their deletion notices while the dialog still exists.
        SendDlgItemMessageW(dialog, IDC_DIRECTORY_TREE, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void InstallDirectoryDialog::Show(void* instance, void* owner, const InstallFolderRequest& request,
                                  FolderContinuation continuation)
{
    DirectoryDialog record;
    record.request = &request;
    record.allocator = GetShellAllocator();
    if (record.allocator != nullptr)
        record.computer = GetComputerItemIdList();
    const INT_PTR answer = DialogBoxParamW(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEW(IDD_INSTALL_DIRECTORY),
                                           static_cast<HWND>(owner), DirectoryProcedure,
                                           reinterpret_cast<LPARAM>(&record));
    if (record.allocator != nullptr) {
        record.allocator->Free(record.computer);
        record.allocator->Release();
    }
    if (answer != 1) {
        continuation(nullptr);
        return;
    }
    const std::string folder = record.chosen + "\\";
    continuation(folder.c_str());
}
