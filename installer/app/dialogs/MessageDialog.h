// MessageDialog.h - the message dialog on Windows (template 106): the title line, the messages in a
// rich-text list each after the picture of its level, and one or two buttons. Windows only.
#pragma once

#include "engine/base/Result.h"

#include <vector>

// 1 when the dialog ended through the first button, 2 through the second. Without a second button
// Escape and the close box answer 1, with one 2.
int ShowMessageDialog(void* instance, void* owner, std::string_view title, const std::vector<Result>& messages,
                      std::string_view firstButton, const char* secondButton);

// Inserts a copy of the bitmap as a static picture at the rich-edit control's selection (richEdit:
// its IRichEditOle*); on any failure nothing is inserted. The caller keeps the bitmap.
void InsertBitmapIntoRichEdit(void* richEdit, void* bitmap);
