// DialogShellServices.h - the program's shell services on Windows: those of the console program with
// the program's own dialogs in place of the console's lines and questions. The progress dialog draws
// the progress window; messages, the agreement page, the install folder, the disc and the restart
// question are dialogs owned by the owner window (the progress dialog while it exists, else the main
// window). Windows only.
#pragma once

#include "app/ConsoleShellServices.h"
#include "app/dialogs/ProgressDialog.h"

// The progress dialog, made before the services' progress controller that draws on it.
struct ProgressDialogHolder {
    explicit ProgressDialogHolder(void* instance) : progressDialog(instance) {}
    ProgressDialogView progressDialog;
};

class DialogShellServices : private ProgressDialogHolder, public ConsoleShellServices {
public:
    // queue: the main window's; registryFolder as for the console's services.
    DialogShellServices(Console& console, UIQueue& queue, std::string registryFolder);

    ProgressDialogView& GetProgressDialog() { return progressDialog; }

    void ShowAgreementDialog(std::string_view pagePath, std::string_view title, std::string_view agreeLabel,
                             std::string_view disagreeLabel, AgreementContinuation continuation) override;
    // Under a controlling program these three show no dialog and answer as on the console.
    void ShowInstallDirectoryDialog(const InstallFolderRequest& request, FolderContinuation continuation) override;
    int ShowErrorDialog(const std::vector<Result>& results, std::string_view title, std::string_view button1,
                        const char* button2) override;
    // From any thread: the insert-disc dialog through the main window (it looks in the drives first).
    std::string PromptForDisc(std::string_view volumeLabel, std::string_view relativePath,
                              std::string_view discName) override;
    void AskForRestart(std::string_view message) override;
};
