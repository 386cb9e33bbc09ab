// SkinDialogs.h - the skins of the message dialog (template 108) and the progress dialog (template
// 107): each attaches to the dialog's window while it lives and dresses it from the skin archive.
//
// The classes are Windows only (SkinDialogs_Win32.cpp); the choice of a button's images by its text
// is portable (SkinDialogs.cpp).
#pragma once

#include "app/skin/CSkinResMng.h"
#include "app/skin/SkinLayout.h"
#include "app/skin/SkinWindows.h"

#include <array>
#include <string>
#include <string_view>

// The images of a message-dialog button by its text: OK for the localized "{OK}" or "{Install}",
// Cancel for "{Cancel}", Repair for "{RepairButton}" (normal, hover, pressed, disabled; compared
// exactly); null for any other text.
const std::array<const char*, 4>* SkinButtonImageNames(std::string_view text);

// The message dialog's skin.
class CErrorDlg : public CTNBmpDlg {
public:
    ~CErrorDlg() override;
    // The dialog's two button texts (UTF-8; an empty second text: one button); set before Attach.
    void SetButtonTexts(std::string_view first, std::string_view second);
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    const CTNScrollBar& GetScrollBar() const { return scrollBar_; }

protected:
    void OnAttach() override;
    void OnDetach() override;

private:
    void ReadEditScroll(bool range);
    void SkinButton(CTNBmpButton& button, void* control, const std::string& text);

    CSkinResMng images_;
    void* edit_ = nullptr;
    CColorEdit editSkin_;
    CTNScrollBar scrollBar_;
    CTNBmpButton firstButton_;
    CTNBmpButton secondButton_;
    std::string firstText_;
    std::string secondText_;
};

// The progress dialog's skin.
class CProgressDlg : public CTNBmpDlg {
public:
    ~CProgressDlg() override;
    // Whether the dialog shows patch notes; set before Attach.
    void SetHasNotes(bool hasNotes) { hasNotes_ = hasNotes; }
    // The button takes the OK images (the install ended and Cancel became OK).
    void SetOkButton();
    int WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override;
    void OnPaint(void* dc) override;

    CTNProgressBar* GetProgressBar() const { return bar_; }
    const CSkinResMng& GetImages() const { return images_; }
    const SkinLayout& GetLayout() const { return layout_; }

protected:
    void OnAttach() override;
    void OnDetach() override;

private:
    SkinLayout layout_;
    CSkinResMng images_;
    CTNProgressBar* bar_ = nullptr;
    bool hasNotes_ = false;
};

// The two skins of the run, built on first use; the progress skin goes first at exit.
struct SkinDialogPair {
    CErrorDlg message;
    CProgressDlg progress;
};
SkinDialogPair& SkinDialogs();
