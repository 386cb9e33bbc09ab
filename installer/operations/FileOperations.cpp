// FileOperations.cpp - the factory of every operation class of this box, by the class the script
// parser asks for.

#include "operations/BeginInstall.h"
#include "operations/BeginNonfatal.h"
#include "operations/CreateFolder.h"
#include "operations/DeleteFile.h"
#include "operations/EndNonfatal.h"
#include "operations/FileOperations.h"
#include "operations/FinishInstall.h"
#include "operations/Flunk.h"
#include "operations/Log.h"
#include "operations/MustExist.h"
#include "operations/OpenPass.h"
#include "operations/PadInstallSize.h"
#include "operations/ProgressMessage.h"
#include "operations/Warn.h"
#include "operations/patch/InstallerOgg.h"
#include "operations/paths/CloseArchive.h"
#include "operations/paths/CloseBasePath.h"
#include "operations/paths/CloseCD.h"
#include "operations/paths/CloseSourcePath.h"
#include "operations/paths/CloseTargetPath.h"
#include "operations/paths/OpenArchive.h"
#include "operations/paths/OpenBasePath.h"
#include "operations/paths/OpenSourcePath.h"
#include "operations/paths/OpenTargetPath.h"
#include "operations/paths/RequestCD.h"
#include "operations/repack/CloseRepackTarget.h"
#include "operations/repack/OpenRepackTarget.h"
#include "operations/repack/Repack.h"
#include "operations/shell/CreateAddRemoveProgramsEntry.h"
#include "operations/shell/CreateRegistryKey.h"
#include "operations/shell/CreateShortcut.h"
#include "operations/shell/GamesExplorerPlayTask.h"
#include "operations/shell/GamesExplorerSupportTask.h"
#include "operations/shell/InstallDirectX.h"
#include "operations/shell/LaunchOnShutdown.h"
#include "operations/shell/RegisterInGamesExplorer.h"
#include "operations/shell/RemoveRegistryKey.h"
#include "operations/uninstall/CreateUninstallData.h"
#include "operations/uninstall/UpdateUninstallData.h"

#include "engine/files/TemporaryDataFolder.h"

// Fills the table through which the engine turns an operation class into an object: each row ties
// an OperationClass enumerator to the static Create of the class with the same name. The Create
// functions share one signature, taking the result, the slot for the new object and the attribute
// list, so one kind of function pointer serves start tags, end tags and elements with attributes.
// A new operation class needs its include above and a row here. The last call passes the Ogg
// decoder to the engine.
void RegisterFileOperations()
{
    using C = OperationClass;
    SetOperationFactory(C::BeginInstall, &BeginInstall::Create);
    // The end of an install is an operation of its own: its Create ignores attributes, its
    // ConflictCheck plans the log file and its Postflight gives the success message.
    SetOperationFactory(C::FinishInstall, &FinishInstall::Create);
    SetOperationFactory(C::OpenPass, &OpenPass::Create);
    SetOperationFactory(C::RequestCD, &RequestCD::Create);
    SetOperationFactory(C::CloseCD, &CloseCD::Create);
    SetOperationFactory(C::OpenBasePath, &OpenBasePath::Create);
    SetOperationFactory(C::CloseBasePath, &CloseBasePath::Create);
    SetOperationFactory(C::OpenTargetPath, &OpenTargetPath::Create);
    SetOperationFactory(C::CloseTargetPath, &CloseTargetPath::Create);
    SetOperationFactory(C::OpenSourcePath, &OpenSourcePath::Create);
    SetOperationFactory(C::CloseSourcePath, &CloseSourcePath::Create);
    SetOperationFactory(C::OpenArchive, &OpenArchive::Create);
    SetOperationFactory(C::CloseArchive, &CloseArchive::Create);
    SetOperationFactory(C::OpenRepackTarget, &OpenRepackTarget::Create);
    SetOperationFactory(C::CloseRepackTarget, &CloseRepackTarget::Create);
    SetOperationFactory(C::BeginNonfatal, &BeginNonfatal::Create);
    // Closing the region is a separate object because the level has to drop at this operation's
    // place in the execution, not when the tag is read.
    SetOperationFactory(C::EndNonfatal, &EndNonfatal::Create);
    SetOperationFactory(C::Repack, &Repack::Create);
    SetOperationFactory(C::Flunk, &Flunk::Create);
    SetOperationFactory(C::Warn, &Warn::Create);
    SetOperationFactory(C::Log, &Log::Create);
    SetOperationFactory(C::MustExist, &MustExist::Create);
    // Planning operations such as this one and DeleteFile do their work in ConflictCheck; their
    // Execute just returns Ok.
    SetOperationFactory(C::CreateFolder, &CreateFolder::Create);
    // The enumerator and the class share a name; the C:: prefix picks the enumerator, and the bare
    // name the class.
    SetOperationFactory(C::DeleteFile, &DeleteFile::Create);
    // This one works in two steps: ConflictCheck plans the file, and Execute later writes it at
    // the manager's working path, listing the changes collected for pass 1. Its Create may return
    // an error and still hand over the object, since attributes are parsed after the handover.
    SetOperationFactory(C::CreateUninstallData, &CreateUninstallData::Create);
    SetOperationFactory(C::UpdateUninstallData, &UpdateUninstallData::Create);
    SetOperationFactory(C::CreateShortcut, &CreateShortcut::Create);
    SetOperationFactory(C::CreateRegistryKey, &CreateRegistryKey::Create);
    SetOperationFactory(C::RemoveRegistryKey, &RemoveRegistryKey::Create);
    SetOperationFactory(C::InstallDirectX, &InstallDirectX::Create);
    SetOperationFactory(C::CreateAddRemoveProgramsEntry, &CreateAddRemoveProgramsEntry::Create);
    SetOperationFactory(C::ProgressMessage, &ProgressMessage::Create);
    SetOperationFactory(C::LaunchOnShutdown, &LaunchOnShutdown::Create);
    SetOperationFactory(C::PadInstallSize, &PadInstallSize::Create);
    SetOperationFactory(C::RegisterInGamesExplorer, &RegisterInGamesExplorer::Create);
    SetOperationFactory(C::GamesExplorerPlayTask, &GamesExplorerPlayTask::Create);
    SetOperationFactory(C::GamesExplorerSupportTask, &GamesExplorerSupportTask::Create);
    // The engine's extraction of sounds decodes them as the Ogg converter does.
    SetOggDecoder(&DecompressOggToVector);
}
