// ProgressController.cpp - the progress window's rules.
#include "app/ProgressController.h"

#include "engine/InstallerEngine.h"
#include "engine/base/MessageFormatting.h"
#include "engine/base/SymbolTable.h"

#include "system/file/File.h"

// Keeps the window's state in plain members and pushes each change to the view only while the
// window exists. Create opens the view and puts progress at zero; SetProgress and SetStatusText
// then feed both the view and the controlling program's channel. The single button leads to
// PressButton, which calls the cancel callback until SetFinished has run and signals the stored
// event afterwards. Destroy clears the existence flag, after which updates change members but no
// longer reach the view.
ProgressController::ProgressController(ProgressView& view, std::function<void()> cancel)
    : view_(view), cancel_(std::move(cancel))
{
}

int ProgressController::BarPosition(double fraction)
{
    return static_cast<int>(fraction * 10000);
}

// The addend is just under one half, so an exact half goes down: 0.125 gives 12.5 + 0.499999, cut
// to 12.
int ProgressController::Percent(double fraction)
{
    // Rounds to the nearest whole percent, as the window always has.
    return static_cast<int>(fraction * 100 + 0.4999989867210388);
}

void ProgressController::Create(std::string_view patchNotesPath)
{
    cancelAllowed_ = true;
    finished_ = false;
    finishEvent_ = nullptr;
    exists_ = true;
    // A controlling program shows the window only when it asks for it.
    visible_ = !InstallerEngine::Get().IsChannelConnected();
    const std::string notes(patchNotesPath);
    view_.Opened(visible_, !notes.empty() && Tarnvale::File::Exists(notes.c_str()) ? notes : std::string());
    view_.SetButton(Localize("{Cancel}"), true);
    SetProgress(0);
}

void ProgressController::Destroy()
{
    if (!exists_)
        return;
    exists_ = false;
    visible_ = false;
    view_.Closed();
}

// Members are updated before the existence check, so the getters stay current without a window.
// The channel gets the rounded percent, not the fraction: 0.125 is sent as 120000 of 1000000.
void ProgressController::SetProgress(double fraction)
{
    bar_ = BarPosition(fraction);
    percent_ = Percent(fraction);
    title_ = FormatString("%d%% - %s", percent_, GetInstallerTitle().c_str());
    if (!exists_)
        return;
    view_.SetBar(bar_);
    view_.SetTitle(title_);
    InstallerEngine::Get().SendProgress(percent_ * 10000, 1000000);
}

void ProgressController::SetStatusText(std::string_view text)
{
    if (!exists_)
        return;
    view_.SetStatus(text);
    InstallerEngine::Get().SendStatusText(text);
}

void ProgressController::EnableCancel(bool enabled)
{
    cancelAllowed_ = enabled;
    if (exists_)
        view_.SetButton(finished_ ? Localize("{OK}") : Localize("{Cancel}"), enabled);
}

void ProgressController::SetFinished(Tarnvale::Event* event)
{
    finished_ = true;
    finishEvent_ = event;
    if (!exists_) {
        SignalFinish();
        return;
    }
    // Undoes an earlier EnableCancel(false); otherwise PressButton would refuse the OK click and
    // the event would stay unsignalled.
    cancelAllowed_ = true;
    view_.SetButton(Localize("{OK}"), true);
    if (InstallerEngine::Get().IsChannelConnected()) {
        // The controlling program is told, and the install thread goes on without a user.
        InstallerEngine::Get().NotifyChannelDone();
        SignalFinish();
        return;
    }
    view_.Finished(*this);
}

void ProgressController::Show(bool toggle)
{
    if (!exists_)
        return;
    visible_ = toggle ? !visible_ : true;
    view_.SetVisible(visible_);
}

// With a channel connected, closing never reaches PressButton, so it can neither cancel nor finish
// the install.
bool ProgressController::OnClose()
{
    if (!InstallerEngine::Get().IsChannelConnected())
        return PressButton();
    Show(true);
    return exists_;
}

bool ProgressController::PressButton()
{
    if (!cancelAllowed_)
        return false;
    if (finished_)
        SignalFinish();
    else if (cancel_)
        cancel_();
    return true;
}

void ProgressController::SignalFinish()
{
    // Signalled once: the reference goes with the signal.
    if (finishEvent_ != nullptr)
        Tarnvale::EventSignal(finishEvent_);
    finishEvent_ = nullptr;
}
