// ConsolePresenter.h - the program's dialogs on the console: the progress line, messages with their
// levels, and the questions (buttons, install folder, disc, restart, agreement).
//
// On an interactive console each question is asked and answered from the input, which keeps serving
// the UI queue while it waits; otherwise each takes its default, or the answer that the options
// messageAnswer (1 or 2) and directoryAnswer (a folder or "cancel") give.
#pragma once

#include "app/Console.h"
#include "app/ProgressController.h"

#include "engine/base/Result.h"
#include "engine/base/UIQueue.h"
#include "engine/services/ShellServices.h"

#include <string>
#include <string_view>
#include <vector>

// The progress window as one line: redrawn on a terminal, else a line per new percent and per new
// status text.
class ConsoleProgressView : public ProgressView {
public:
    ConsoleProgressView(Console& console, UIQueue& queue) : console_(console), queue_(queue) {}

    void Opened(bool visible, std::string_view patchNotes) override;
    void SetTitle(std::string_view title) override;
    void SetBar(int) override {}
    void SetStatus(std::string_view text) override;
    void SetButton(std::string_view label, bool enabled) override;
    void SetVisible(bool visible) override { visible_ = visible; }
    void Finished(ProgressController& controller) override;
    void Closed() override;

private:
    void Draw();
    // A new title or status text: redraws the line on a terminal, else writes the new text as a line.
    void Update(std::string& field, std::string_view text);

    Console& console_;
    UIQueue& queue_;
    bool visible_ = false;
    std::string title_;
    std::string status_;
    std::string button_;
};

class ConsolePresenter {
public:
    ConsolePresenter(Console& console, UIQueue& queue) : console_(console), queue_(queue) {}

    // The message dialog: the title, each non-empty message with its level, then the buttons.
    // Answers 1 or 2.
    int ShowMessages(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                     const char* button2);
    // The install folder with a trailing '\', or false when the user cancels.
    bool ChooseInstallFolder(const InstallFolderRequest& request, std::string& folder);
    // The root of the drive that holds the disc, or empty when the user gives up; the drives are
    // searched before anyone is asked.
    std::string PromptForDisc(std::string_view volumeTitle, std::string_view checkFile, std::string_view discName);
    // True when the user wants to restart now; the default is No.
    bool AskForRestart(std::string_view message);
    // The agreement page without a browser: its Agree button is never enabled, so the answer is
    // Disagree (2) once the user has seen it.
    int ShowAgreement(std::string_view pagePath, std::string_view title, std::string_view disagreeLabel);

private:
    // One line of input, serving the UI queue meanwhile; false at the end of the input.
    bool Ask(std::string_view prompt, std::string& answer);

    Console& console_;
    UIQueue& queue_;
};

// The text with each full path of a mapped drive ("Z:\\tmp\\a b\\x.txt") in its host form
// ("/tmp/a b/x.txt"); on Windows the same text. A path right behind a backquote is a text quoted as
// written and stays. What the console shows goes through it; the logs keep the program's own form.
std::string HostPathsIn(std::string_view text);

// A button label as shown: without its '&' accelerator marks ("&&" shows one '&').
std::string ButtonText(std::string_view label);
