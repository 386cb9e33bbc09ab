// FileTarget.cpp - the plain file target.
#include "operations/repack/FileTarget.h"

#include "engine/InstallerEngine.h"
#include "engine/base/MessageFormatting.h"
#include "engine/conflict/ConflictManager.h"
#include "engine/services/ShellServices.h"

#include "system/process/Process.h"
#include "system/thread/Thread.h"

// Writes outputs as plain files by way of a working file. Preflight waits for a destination in
// use, Open starts the output and resets the offset, Write appends at that offset, and Close
// counts the bytes and ends the output. The file and the offset are members, so one output must be
// finished before the next is opened.
RepackTarget* FileTarget::Create(const ConflictResolution& resolution, const UninstallInfo* uninstall, std::string_view)
{
    return new FileTarget(resolution, uninstall);
}

Result& FileTarget::Preflight(Result& result, std::string_view name)
{
    const std::string path = FullPath(name);
    if (ConflictManager::Get().GetKindBefore(0, path) != kKindNothing && Tarnvale::Process::IsExecutableInUse(path.c_str())) {
        do {
            // The text is shown for half a second and cleared for half a second, so it blinks.
            // Cancelling is checked once per round and can take about a second to be noticed.
            Shell().ShowStatusText(Localize("{WaitingForFileClose}"));
            Tarnvale::Thread::Sleep(500);
            Shell().ShowStatusText("");
            Tarnvale::Thread::Sleep(500);
            if (InstallerEngine::Get().IsCanceled())
                return result = Result::Cancel(Localize("{FilesMustBeClosed}"));
        } while (Tarnvale::Process::IsExecutableInUse(path.c_str()));
        Shell().ShowStatusText(Localize("{PreparingToInstall}"));
    }
    return result = Result::Ok();
}

Result& FileTarget::Open(Result& result, std::string_view name, std::string_view, uint32_t, std::string_view options)
{
    std::string working;
    if (BeginOutput(result, name, working).IsError() || file_.Open(result, working).IsError())
        return result;
    for (const auto& [key, value] : ReadOptions(options)) {
        uint32_t type = 0;
        uint32_t creator = 0;
        Result step;
        // Other keys, and values that ReadTypeAndCreator rejects, are passed over. A failure to
        // set the pair is kept in the result, but the loop goes on.
        if (key == "type_and_creator" && ReadTypeAndCreator(value, type, creator))
            result.KeepWorst(file_.SetTypeAndCreator(step, type, creator));
    }
    writeOffset_ = 0;
    return result;
}

Result& FileTarget::Write(Result& result, const void* data, uint32_t size)
{
    file_.Overwrite(result, writeOffset_, size, data);
    // Successive pieces land end to end: after a piece of 4194304 bytes at 0, the next starts at
    // 4194304.
    writeOffset_ += size;
    return result;
}

Result& FileTarget::Close(Result& result)
{
    CountWritten(writeOffset_);
    return EndOutput(result);
}
