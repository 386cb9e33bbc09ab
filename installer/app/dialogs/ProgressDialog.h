// ProgressDialog.h - the progress dialog on Windows (template 105, skinned 107): the modeless window that draws
// the progress controller, with the patch notes in the browser host above the status line, the bar
// and the one button. Windows only; handles are passed as void*.
#pragma once

#include "app/ProgressController.h"

// The timer that gives the button back after the dialog became active ("Cncl").
inline constexpr uintptr_t kProgressCancelTimer = 0x436E636C;
// The dialog's client height without notes: only the bar area.
inline constexpr int kProgressHeightWithoutNotes = 76;

class ProgressDialogView : public ProgressView {
public:
    // instance: the module whose resources hold template 105.
    explicit ProgressDialogView(void* instance) : instance_(instance) {}
    // The controller the window's button and close box go to; set before the window opens.
    void SetController(ProgressController* controller) { controller_ = controller; }
    // The dialog's window, null when none exists.
    void* GetWindow() const { return window_; }
    bool AreNotesShown() const { return notesShown_; }
    // Whether the window has the skinned form (template 107), chosen when it opens.
    bool IsSkinned() const { return skinned_; }

    void Opened(bool visible, std::string_view patchNotes) override;
    void SetTitle(std::string_view title) override;
    void SetBar(int position) override;
    void SetStatus(std::string_view text) override;
    void SetButton(std::string_view label, bool enabled) override;
    void SetVisible(bool visible) override;
    void Finished(ProgressController& controller) override;
    void Closed() override;

    // The dialog procedure's work, with the dialog's window as void*.
    intptr_t Handle(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

private:
    void Initialize(void* dialog);

    void* instance_;
    ProgressController* controller_ = nullptr;
    void* window_ = nullptr;
    std::string notesPath_;
    bool notesShown_ = false;
    bool skinned_ = false;
    unsigned reenableDelay_ = 1000;
};
