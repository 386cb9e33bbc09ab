// InsertDiscDialog.h - the insert-disc dialog on Windows (template 104): it looks for the disc in the
// drives first and asks for it only when no drive holds it; a disc arriving while it is open ends it.
// Windows only; handles are passed as void*.
#pragma once

#include <string>
#include <string_view>

// On the UI thread. The root ("D:\") of the first drive whose volume label is the title (any drive
// for an empty title) and which holds the check file: at once without a dialog when the disc is
// there, else after the user's OK or the disc's arrival. Empty when the user cancels or closes it.
std::string ShowInsertDiscDialog(void* instance, void* owner, std::string_view volumeTitle, std::string_view checkFile,
                                 std::string_view discName);

// From any thread: sends WM_APP+1 to the main window, whose procedure runs ShowInsertDiscDialog
// owned by GetDialogOwnerWindow(), and waits for the answer. Before the main window exists the
// dialog runs through the UI queue instead (at once on the UI thread).
std::string PromptForDisc(std::string_view volumeTitle, std::string_view checkFile, std::string_view discName);
