// AgreementDialog.h - the licence agreement dialog: an HTML page in the system's browser control,
// whose Agree button waits, when scrolling is required, until the page was scrolled to its end.
//
// The scroll predicate is portable; the dialog (template 101) and the browser host are Windows only
// (AgreementDialog_Win32.cpp, BrowserHost_Win32.cpp).
#pragma once

#include <string_view>

// Whether a document shows its end: its visible height reaches the scroll height below the top.
bool IsScrolledToEnd(long offsetHeight, long scrollHeight, long scrollTop);

// Windows: shows the page modally over the parent; 1 Agree, 2 Disagree, 0 closed (Escape or the
// close command). Without the browser the dialog still works, but with scroll required Agree stays
// disabled.
int ShowAgreementDialog(void* instance, void* parent, std::string_view documentPath, std::string_view title,
                        std::string_view agreeText, std::string_view disagreeText, bool scrollRequired);
