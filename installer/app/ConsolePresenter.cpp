// ConsolePresenter.cpp - dialogs and the progress line on the console.
#include "app/ConsolePresenter.h"

#include "app/InstallDirectory.h"
#include "app/Startup.h"
#include "app/OperatingSystem.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/OptionStore.h"
#include "engine/text/StringUtilities.h"

#include "system/file/DriveMap.h"

#include <cctype>

// Turns dialogs and progress into lines of text, and typed lines back into the answer a dialog
// would give. The progress view keeps the last title and status and redraws only when one of them
// changes. The presenter writes a question, then reads lines until one decides it; the end of the
// input decides too, so a closed input cannot keep a question open. Waiting for a line pumps the
// UI queue, so queued work, progress updates among it, can run in the middle of a question and
// write to the same console.
std::string ButtonText(std::string_view label)
{
    std::string text;
    for (size_t i = 0; i < label.size(); ++i) {
        // Skips the mark and copies the character after it unchecked, so "Save && E&xit" gives
        // "Save & Exit". A '&' at the very end marks nothing and is kept.
        if (label[i] == '&' && i + 1 < label.size())
            ++i;
        text += label[i];
    }
    return text;
}

namespace {

// Where a path that starts at `start` ("X:\") ends in the text: its folders may hold blanks, so it
// runs to the last separator before a character that no Windows path holds (the ':' of a next path
// among them), then through the name after it up to a blank or a closing mark.
size_t PathEnd(std::string_view text, size_t start)
{
    size_t region = start + 3;
    while (region < text.size() && std::string_view(":\"<>|*?\r\n\t").find(text[region]) == std::string_view::npos)
        ++region;
    // The separator at start + 2 is always found, so end is at least start + 3. In "C:\My
    // Games\a.txt, then D:\b" the region stops at the second ':', the last separator before it
    // follows "Games", and the name runs up to the blank, with the comma still on it.
    size_t end = text.rfind('\\', region - 1) + 1;
    while (end < region && text[end] != ' ')
        ++end;
    // Takes off punctuation that belongs to the sentence around the path; the bound keeps the root
    // "X:\" whole.
    while (end > start + 3 && std::string_view(".,;)'").find(text[end - 1]) != std::string_view::npos)
        --end;
    return end;
}

} // namespace

std::string HostPathsIn(std::string_view text)
{
    std::string shown;
    // The first character not yet copied to shown. Each converted path appends the stretch before
    // it, then its host form.
    size_t done = 0;
    for (size_t at = 0; at + 2 < text.size(); ++at) {
        // Behind a backquote stands a text that a message quotes as written (a line of a file), not
        // a path of the program.
        const bool starts = std::isalpha(static_cast<unsigned char>(text[at])) && text[at + 1] == ':' &&
                            text[at + 2] == '\\' &&
                            (at == 0 || (!std::isalnum(static_cast<unsigned char>(text[at - 1])) && text[at - 1] != '`'));
        if (!starts)
            continue;
        const size_t end = PathEnd(text, at);
        char host[4096];
        // A path that cannot be converted leaves done where it was, so it is copied unchanged with
        // the next stretch.
        if (!Tarnvale::DriveMap::ToHost(std::string(text.substr(at, end - at)).c_str(), host, sizeof host))
            continue;
        shown.append(text.substr(done, at - done)).append(host);
        done = end;
        // The loop's ++at then lands on end, the first character behind the path.
        at = end - 1;
    }
    return shown.append(text.substr(done));
}

void ConsoleProgressView::Opened(bool visible, std::string_view patchNotes)
{
    visible_ = visible;
    // Emptied so that Update takes the first title and status after reopening as new, even when
    // they equal the last ones.
    title_.clear();
    status_.clear();
    // The page cannot be shown here; its place is named instead.
    if (visible_ && !patchNotes.empty())
        console_.Write("Patch notes (a page for a browser, until the program ends): " +
                       HostPathsIn(ToNativePath(patchNotes)) + "\n");
}

void ConsoleProgressView::Draw()
{
    if (!visible_)
        return;
    console_.Redraw(status_.empty() ? title_ : title_ + "  " + status_);
}

// Compares the shown form, so a repeated text writes nothing. The field is stored even while the
// view is hidden, so a later draw has the current text. A terminal redraws title and status
// together; elsewhere only the changed field becomes a line.
void ConsoleProgressView::Update(std::string& field, std::string_view text)
{
    const std::string shown = HostPathsIn(text);
    if (shown == field)
        return;
    field = shown;
    if (!visible_)
        return;
    if (console_.IsTerminal())
        Draw();
    else if (!field.empty())
        console_.Redraw(field);
}

void ConsoleProgressView::SetTitle(std::string_view title)
{
    Update(title_, title);
}

void ConsoleProgressView::SetStatus(std::string_view text)
{
    Update(status_, text);
}

void ConsoleProgressView::SetButton(std::string_view label, bool)
{
    button_ = ButtonText(label);
}

void ConsoleProgressView::Finished(ProgressController& controller)
{
    if (console_.IsInteractive()) {
        console_.Write(FormatString("\n[%s] press Enter: ", button_.c_str()));
        std::string ignored;
        // The result is ignored: Enter, other text and the end of the input all lead to the button
        // press below.
        console_.ReadLine(ignored, [this] { queue_.Pump(); });
    }
    controller.PressButton();
}

void ConsoleProgressView::Closed()
{
    console_.EndLine();
}

bool ConsolePresenter::Ask(std::string_view prompt, std::string& answer)
{
    console_.Write(prompt);
    return console_.ReadLine(answer, [this] { queue_.Pump(); });
}

int ConsolePresenter::ShowMessages(const std::vector<Result>& results, std::string_view title,
                                   std::string_view button1, const char* button2)
{
    std::string text = std::string(title) + "\n";
    for (const Result& result : results)
        if (!result.message.empty())
            text += FormatString("%s: %s\n", result.Label(), result.message.c_str());
    console_.Write(HostPathsIn(text));

    const std::string first = ButtonText(button1);
    const std::string second = button2 != nullptr ? ButtonText(button2) : std::string();
    // Stays 1 for an empty line and at the end of the input, so button 1 is the default.
    int answer = 1;
    if (console_.IsInteractive()) {
        const std::string prompt = button2 != nullptr
                                       ? FormatString("[1] %s  [2] %s (Enter: %s): ", first.c_str(), second.c_str(),
                                                      first.c_str())
                                       : FormatString("[1] %s (Enter): ", first.c_str());
        // With one button any line confirms it; with two, a line that names neither asks again.
        for (;;) {
            std::string line;
            if (!Ask(prompt, line) || line.empty() || line == "1" || button2 == nullptr)
                break;
            if (line == "2") {
                answer = 2;
                break;
            }
        }
    } else {
        // A configured 2 counts only when there is a second button; any other value leaves the
        // first.
        if (GetOptionNumber("messageAnswer") == 2 && button2 != nullptr)
            answer = 2;
        console_.Write(FormatString("-> %s\n", answer == 2 ? second.c_str() : first.c_str()));
    }
    return answer;
}

// Each round checks the current path and shows the outcome. A typed path is not accepted at once:
// it becomes the current path, the next round checks and shows it, and an empty line then confirms
// it. The folder is set only when the result is true.
bool ConsolePresenter::ChooseInstallFolder(const InstallFolderRequest& request, std::string& folder)
{
    std::string path = GetDefaultInstallPath(request);
    const std::string& given = GetOption("directoryAnswer");
    if (!console_.IsInteractive() && !given.empty()) {
        if (ToLower(given) == "cancel")
            return false;
        path = given;
    }
    console_.Write(Localize("{Win32_InstallationDestinationDirectory}") + "\n");
    for (;;) {
        const DirectoryInfo info = UpdateDirectoryInfo(path, request);
        console_.Write(FormatString("%s\n  %s %s, %s %s\n", info.validation.message.c_str(),
                                    Localize("{Win32_SpaceAvailable}").c_str(), FormatSize(info.available, true).c_str(),
                                    Localize("{Win32_SpaceRequired}").c_str(),
                                    FormatSize(request.bytesNeeded, true).c_str()));
        std::string line;
        if (!console_.IsInteractive()) {
            // Gives up instead of going round again, since without a user the path would never
            // change.
            if (!info.okEnabled)
                return false;
        } else if (!Ask(FormatString("[%s] (Enter: OK, c: Cancel): ", path.c_str()), line) || line == "c") {
            return false;
        } else if (!line.empty()) {
            path = line;
            continue;
        } else if (!info.okEnabled) {
            continue;
        }
        folder = ConfirmInstallFolder(info);
        return true;
    }
}

std::string ConsolePresenter::PromptForDisc(std::string_view volumeTitle, std::string_view checkFile,
                                            std::string_view discName)
{
    std::string root;
    if (SearchDrivesForDisc(volumeTitle, checkFile, root))
        return root;
    const std::string prompt = Localize("{PleaseInsertCD%s}", std::string(discName).c_str());
    if (!console_.IsInteractive()) {
        console_.Write(prompt + "\n-> " + ButtonText(Localize("{Cancel}")) + "\n");
        return {};
    }
    // Any line but "c" searches again, so a user can insert the disc and just press Enter.
    for (;;) {
        std::string line;
        if (!Ask(prompt + " (Enter: search again, c: Cancel): ", line) || line == "c")
            return {};
        if (SearchDrivesForDisc(volumeTitle, checkFile, root))
            return root;
    }
}

bool ConsolePresenter::AskForRestart(std::string_view message)
{
    console_.Write(Localize("{Win32_RestartRequired}") + "\n" + std::string(message) + "\n");
    std::string line;
    if (!console_.IsInteractive() || !Ask("[y/N]: ", line))
        return false;
    // Anything but a single y or Y, an empty line included, means No.
    return line == "y" || line == "Y";
}

int ConsolePresenter::ShowAgreement(std::string_view pagePath, std::string_view title, std::string_view disagreeLabel)
{
    const std::string disagree = ButtonText(disagreeLabel);
    console_.Write(FormatString("%s\n  %s\n", std::string(title).c_str(), HostPathsIn(ToNativePath(pagePath)).c_str()));
    std::string ignored;
    if (console_.IsInteractive())
        Ask(FormatString("The page cannot be shown here, so it cannot be agreed to. [%s] (Enter): ", disagree.c_str()),
            ignored);
    else
        console_.Write("-> " + disagree + "\n");
    return 2;
}
