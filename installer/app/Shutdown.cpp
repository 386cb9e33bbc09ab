// Shutdown.cpp - the last step of the program entry.
#include "app/Shutdown.h"

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/replacement/ReplacementInstaller.h"

#include "engine/InstallerEngine.h"
#include "engine/base/MessageFormatting.h"
#include "engine/files/TemporaryDataFolder.h"
#include "engine/conflict/GameLock.h"

#include "system/process/Process.h"
#include "system/streaming/Streaming.h"

namespace {

// The program to start at the end could not be started. After an install that succeeded that is a
// warning, headed as one: the update is in place, and the game can be started by hand. (The install's
// log is written by then and the game's lock let go: the run writes nothing more into the game.)
void LauncherNotStarted(const std::string& program)
{
    if (!InstallerEngine::Get().Succeeded()) {
        ShowStatus(Result::Error(Localize("{CouldntOpenFile%s}", program.c_str())), Localize("{UnableToLoadData}"),
                   Localize("{OK}"), nullptr, 1);
        return;
    }
    ShowStatus(Result::Warning(Localize(("{CouldntOpenFile%s} " +
                                         KeyOrDefault("TheUpdateIsInstalledStartTheGameYourself",
                                                      "The update is installed: start the game yourself."))
                                            .c_str(),
                                        program.c_str())),
               Localize("{InstalledWithWarnings}"), Localize("{OK}"), nullptr, 1);
}

} // namespace

void RunShutdown()
{
    // The background download of a replacement installer ends before the libraries go.
    StopReplacementInstallerDownload();

    // 1. The background streaming downloads stop; storage and the manifests go when the file interface
    // shuts down.
    if (IsStreamingActive())
        Tarnvale::ShutdownStreamingDownloads();

    // 2. The program the install script asked to start at the end, unless a controlling program drives
    // the run without toolsPatching; the installer does not wait for it.
    const std::string program = GetLaunchOnShutdown();
    const InstallerEngine& engine = InstallerEngine::Get();
    const bool mayLaunch = !engine.IsChannelConnected() || engine.GetToolsPatching();
    if (!program.empty() && mayLaunch && !Tarnvale::Process::LaunchNoArguments(program.c_str(), nullptr, nullptr))
        LauncherNotStarted(program);

    // 3. The temporary data folder with everything in it; a link inside is removed, never followed,
    // and a run that never made the folder deletes nothing. Failures are not reported.
    DeleteTemporaryDataFolder();

    // 4. The locks go last: another installer may start once this one has left the game.
    ReleaseGameLocks();
    ReleaseRunningInstance();
}
