// ProgressController.h - the progress window's behaviour, apart from how it is drawn: the bar and
// its rounding, the title "<percent>% - <installer title>", whether its one button may cancel, what
// the button does, and the finish event the install thread waits on.
//
// Every call runs on the UI thread; the install thread reaches it through the UI queue. A view draws
// it: the console's on POSIX. Under a controlling program (hidden processing) the window opens hidden,
// progress and status texts also go to the controller, and the finish needs no user.
#pragma once

#include "system/thread/Mutex.h"

#include <functional>
#include <string>
#include <string_view>

class ProgressController;

class ProgressView {
public:
    virtual ~ProgressView() = default;
    // patchNotes: the page to show beside the bar, empty when there is none.
    virtual void Opened(bool visible, std::string_view patchNotes) = 0;
    virtual void SetTitle(std::string_view title) = 0;
    virtual void SetBar(int position) = 0; // 0 to 10000
    virtual void SetStatus(std::string_view text) = 0;
    virtual void SetButton(std::string_view label, bool enabled) = 0;
    virtual void SetVisible(bool visible) = 0;
    // The install has finished and the button says OK: the view presses it (PressButton) once the
    // user confirms, at once where nobody can.
    virtual void Finished(ProgressController& controller) = 0;
    virtual void Closed() = 0;
};

class ProgressController {
public:
    // cancel: the install's cancel request, the button's action during the install.
    ProgressController(ProgressView& view, std::function<void()> cancel);

    // The bar position and the rounded percent of a fraction 0..1.
    static int BarPosition(double fraction);
    static int Percent(double fraction);

    void Create(std::string_view patchNotesPath);
    void Destroy();
    bool Exists() const { return exists_; }

    void SetProgress(double fraction);
    void SetStatusText(std::string_view text);
    void EnableCancel(bool enabled);
    // The finished state: the button says OK and signals the event once pressed. Without a window
    // the event is signalled at once, so that the install thread never waits for nobody.
    void SetFinished(Tarnvale::Event* event);
    // With toggle, hides a visible window and shows a hidden one; without, shows it.
    void Show(bool toggle);
    // The button clicked: runs the button's action when cancel is allowed; true when it ran.
    bool PressButton();
    // The close box: the button, or under a controlling program hiding and showing the window.
    bool OnClose();

    int GetBarPosition() const { return bar_; }
    int GetPercent() const { return percent_; }
    const std::string& GetTitle() const { return title_; }
    bool IsCancelAllowed() const { return cancelAllowed_; }
    bool IsVisible() const { return visible_; }

private:
    void SignalFinish();

    ProgressView& view_;
    std::function<void()> cancel_;
    bool exists_ = false;
    bool visible_ = false;
    bool cancelAllowed_ = false;
    bool finished_ = false; // the button signals the finish event instead of canceling
    Tarnvale::Event* finishEvent_ = nullptr;
    std::string title_;
    int bar_ = 0;
    int percent_ = 0;
};
