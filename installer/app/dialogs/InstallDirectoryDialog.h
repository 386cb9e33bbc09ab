// InstallDirectoryDialog.h - the install-folder dialog on Windows (template 103): the path, checked
// at every change, the tree of the computer's drives and folders from the shell, the free and the
// required space, and the desktop-shortcut box. Windows only; handles are passed as void*.
#pragma once

#include "engine/services/ShellServices.h"

class InstallDirectoryDialog {
public:
    // On the UI thread: runs the dialog modally over the owner. OK (enabled only for a valid folder)
    // stores the box in InstallerState's desktop-shortcut flag and calls continuation with the folder
    // and a trailing '\'; Cancel, Escape and the close box call it with null.
    static void Show(void* instance, void* owner, const InstallFolderRequest& request, FolderContinuation continuation);
};
