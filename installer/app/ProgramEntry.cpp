// ProgramEntry.cpp - the program entry: the same flow over the console (POSIX) or the dialogs (Windows).
#include "app/ProgramEntry.h"

#include "app/Console.h"
#include "app/ConsolePresenter.h"
#include "app/MainWindow.h"
#include "app/ProgramShellServices.h"
#include "app/Shutdown.h"
#include "app/Startup.h"
#include "app/channel/HiddenChannelClient.h"

#include "engine/InstallerEngine.h"
#include "engine/base/MessageFormatting.h"
#include "engine/MessagePresentation.h"
#include "engine/OptionStore.h"

#include "system/file/DriveMap.h"
#include "system/process/Process.h"
#include "system/time/System.h"

#include <csignal>
#include <cstdlib>

namespace {

// The host folder of the registry's hives: below the folder for data shared by all users.
std::string RegistryFolder()
{
    char common[260] = {};
    char host[4096] = {};
    if (!Tarnvale::System::GetCommonAppDataDirectory(common, sizeof common))
        return {};
    const std::string folder = std::string(common) + "\\Tarnvale Entertainment\\Registry";
    return Tarnvale::DriveMap::ToHost(folder.c_str(), host, sizeof host) ? std::string(host) : std::string();
}

void ExitWithSignalNumber(int signal)
{
    std::_Exit(signal);
}

} // namespace

void InstallSignalExits()
{
    for (int signal : {SIGTERM, SIGILL, SIGINT, SIGSEGV, SIGABRT, SIGFPE})
        std::signal(signal, ExitWithSignalNumber);
}

int RunProgram()
{
    // Help and the version are answered before anything is made or read; a run goes on past what the
    // parse cannot take, which is named first.
    {
        Tarnvale::CommandLineArgs arguments;
        std::string text;
        if (ExamineCommandLine(arguments.Count(), arguments.Vector(), text) != CommandLineRequest::Run) {
            WriteToDescriptor(1, text);
            return 0;
        }
        if (!text.empty())
            WriteToDescriptor(2, text);
    }
    Console& console = Console::Standard();
    MainWindow& window = MainWindow::Get();
    ProgramShellServices services(console, window.GetQueue(), RegistryFolder());
    SetShellServices(&services);
    SetChannelClientMaker(&MakeHiddenChannelClient);

    bool installed = false;
    const bool started = RunStartup();
    if (!started && StartupCompletedPreviousInstall()) {
        installed = true;
        console.Write("ebh-updater: the previous install was interrupted and has been completed; nothing else was "
                      "installed.\n");
    } else if (!started && !GetStartupStopCause().empty()) {
        // The cause is said once on the console: by the message just shown there, else on this line.
        const bool shownHere = GetOption("errors").empty() && !InstallerEngine::Get().IsChannelConnected();
        console.Write(shownHere ? std::string("ebh-updater: start-up stopped; nothing was installed.\n")
                                : "ebh-updater: start-up stopped: " +
                                      HostPathsIn(WithoutInternalNames(GetStartupStopCause())) + "\n");
    } else if (!started) {
        console.Write(FormatString("ebh-updater: start-up stopped at step %d, %s.\n", GetStartupFailedStep(),
                                   GetStartupStepName(GetStartupFailedStep())));
    } else if (!window.Create()) {
        console.Write("ebh-updater: the main window could not be made.\n");
    } else if (GetDestinationPath().empty()) {
        // Nothing would ever end the loop: no install runs that could close the window.
        console.Write("ebh-updater: no install folder is known (option destination); nothing was installed.\n");
    } else {
        InstallerEngine::Get().Start(GetOption("conditions"));
        RunMessageLoop();
        // A trial run that would have installed ends as an install does; its message said what it did.
        installed = InstallerEngine::Get().Succeeded() || InstallerEngine::Get().TrialRunCompleted();
        // A trial run that did not install is canceled at its end: that is no user's cancel.
        if (!installed && !GetOption("nondestructive").empty())
            console.Write(InstallerEngine::Get().WasCanceledByRequest() ? "ebh-updater: the trial run was canceled.\n"
                                                                        : "ebh-updater: the trial run failed.\n");
        else if (!installed)
            console.Write(InstallerEngine::Get().IsCanceled() ? "ebh-updater: the install was canceled.\n"
                                                              : "ebh-updater: the install failed.\n");
    }

    RunShutdown();
    // The channel goes before the services it calls into from its receiver thread.
    InstallerEngine::Get().ResetHiddenProcessing();
    services.JoinWorkers();
    SetShellServices(nullptr);
    return installed ? 0 : 1;
}
