// The English texts of the kit's patch archive: "Localization.xml" with a text for every key that the
// program, the install engine, its operations and the generated install script can show, and
// "PageLocalization.xml" for the pages. Each text reads the same printf arguments, in the same order,
// as its key's own directives (the program refuses a text that does not).
#pragma once

#include <string>

namespace TarnvaleTest {

// Builds two small tagged documents as strings, one of message texts looked up by key and one for
// the pages. Both have the same shape: an opening tag line, then one line per entry, then a
// closing tag line. An entry's key runs up to the first blank and the rest of the line is its
// text, so a key must hold no blank while a text may hold many. Neither function keeps state or
// needs the other, and each call returns a new string. That string can be handed to KitBytes,
// which keeps it; KitView over the temporary would be left pointing at freed bytes.
inline std::string KitLocalization()
{
    // The literal is raw, so every character counts as data: a comment put between the tags would
    // become part of the document, "Data\common.RUZ" holds one backslash, and quotes stand
    // unescaped. A closing parenthesis directly followed by a double quote would end it early. An
    // ampersand must be written as the XML escape, so "&amp;OK" reads as "&OK". Directives must
    // agree in type as well as in number: "Path%sOnLine%uOf%s" takes a string, an unsigned number
    // and a string, and its text reads %s, %u, %s; putting the line number first in the wording
    // would make printf read a pointer as a number.
    return R"(<localization>
OK &amp;OK
Cancel &amp;Cancel
Install &amp;Install
Agree I &amp;Agree
Disagree I &amp;Disagree
RepairButton &amp;Repair
Error Error
Warning Warning
Installer Updater
ContactTechSupport If this keeps happening, please contact technical support.
TryDownloadingAgain Please download the patch again.
%.1fMB %.1f MB
%.1fGB %.1f GB
UnableToStartUp Tarnvale Updater was unable to start up.
UnableToLoadData The updater could not load its data.
InstallerCouldntInitialize The updater could not get ready to install.
PreparingToInstall Preparing to install...
Installing%s Installing %s
Installing%sInto%s Installing %s into %s
Installing%sTo%sOn%s Installing %s into %s on %s
UnknownExtension files
MeaningOfExtensionXML interface data
MeaningOfExtensionTXT texts
MeaningOfExtensionDLL program libraries
MeaningOfExtensionEXE programs
MeaningOfExtensionINI settings
MeaningOfExtensionHTML pages
MeaningOfExtensionWAV sounds
MeaningOfExtensionOGG sounds
MeaningOfExtensionBMP images
MeaningOfExtensionJPG images
MeaningOfExtensionTGA images
WaitingForFileClose Waiting for the game's files to be closed...
CleaningUp Cleaning up...
InstallSuccessful The update was installed.
InstalledWithWarnings The update was installed, with warnings.
UpdateGoesOnWithWarnings The update goes on, with warnings.
TheUpdateIsInstalledStartTheGameYourself The update is installed: start the game yourself.
InstallFailed The update could not be installed.
InstallCanceled The update was canceled.
ConflictWarning Before the update is installed
FilesMayBeLeftBehind Some files may have been left behind.
FilesMustBeClosed Some of the game's files are in use. Close the game and every program that uses its files, then try again.
ClickRepairButton Click Repair to check and mend the game's files.
InstalledFile%s Installed the file %s
InstalledFolder%s Installed the folder %s
DeletedFile%s Deleted the file %s
DeletedFolder%s Deleted the folder %s
CreatedShortcut%s Created the shortcut %s
DiskHas%sButNeeds%sToInstall%s The disk has too little space to install %s: %s free, %s needed.
CertainDiskHas%sButNeeds%sToInstall%s The system disk has too little space to install %s: %s free, %s needed.
DiskIsTooFullFor%s The disk is too full to finish installing %s.
Disk%sIsFullIt%sFreeNeeds%s The disk %s is full: it has %s free and needs at least %s more.
Disk%sIsFullIt%sFree The disk %s is full: it has %s free.
OnDisk%s (disk %s)
PreviousInstallCompleted The previous install was interrupted and has been completed.
PreviousInstallUndone The previous install was interrupted before it was complete; its changes have been undone.
InstallJournal%sOf%sIsNotTrustedRemovableBy%s The install journal %s is not trusted: it belongs to %s, and only a journal that this user, the owner of its folder or an administrator wrote and that no other user may change is followed. Nothing was changed. The journal's owner, the folder's owner (%s) or an administrator may remove it when no installer is running.
InstallJournal%sOf%sIsNotTrustedLetItsOwner%sRunTheUpdater The install journal %s is not trusted: it belongs to %s, and only a journal that this user, the owner of its folder or an administrator wrote and that no other user may change is followed. Nothing was changed. The journal records an install whose commit had begun, which only it can complete: do not remove it, but let its owner (%s) run the updater on the game, or an administrator run it as that user.
InstallJournal%sOfMode%sMayBeWrittenByOthersRemovableBy%s The install journal %s is not followed: its mode %s lets users besides its owner write it, and what another user wrote into it could make this install change what that user may not. Nothing was changed. Its owner (%s) or an administrator may remove it when no installer is running.
Link%sOf%sIsNotFollowedRemoveOrRunAs%s The entry %s is a link of the user %s that this run does not follow; removing it, or running the update as %s, lets the update go on.
File%sOf%sIsNotReadAsMissing The file %s is not read: it belongs to %s, neither the game folder's owner nor this user, so it counts as missing and is left as it was.
Journal%sOfThisPatchNotComplete The install journal %s names an install of this patch, but the game is not at the patch's target version, so that install was not complete. Nothing was changed; the patch is installed now.
Journal%sOfThisPatchNotCompleteWasCarriedOut The install journal %s names an install of this patch, but the game is not at the patch's target version, so that install was not complete. What the journal still listed was done; the patch is installed now.
PreviousInstallCleanUpLeftFiles The previous install had been completed; old files it could not delete then are still there.
PreviousInstallCleanedUp The previous install had been completed; the old files it could not delete then are deleted now.
OldFile%sIsInUse The old file %s is in use by another program, such as the game still running; once that program is closed, the next start deletes it.
File%sIs%sNotAFile %s is %s, not a file: it is not opened.
AFifo a FIFO
ASocket a socket
ADevice a device
OldFilesStayUntilTheNextStart The replaced files stay until the next start completes the install.
TheNextStartCompletesTheInstall The new files are in place; the next start completes the install.
TheNextStartTriesAgainToDeleteIt The next start tries again to delete it.
AFileInItIsInUseTheNextStartDeletesIt A file in it is in use by another program, such as the game still running; once that program is closed, the next start deletes it.
ItStaysWhereItIs It stays where it is.
TrialRunChangedNothing The update would be installed: this trial run changed nothing.
TrialRunCouldNotUndo The update would be installed, but this trial run could not undo all it did: what it left stays in the game until the next start deletes it.
NoGameIn%s No game was found in the folder %s: it has no Ebh.exe, and the registry names no other game folder.
NoGameDataIn%s No game was found in the folder %s: it has no Data\common.RUZ and no Data\interface.RUZ.
TargetVersion%sDoesNotFitLevel%d The patch's TargetVersion "%s" does not fit the installed game: its first number must be 0 or the game's data layout level, %d.
File%sHasNoVersionBlock The file %s has no version block (the version resource of a Windows program), which the patch's version test reads.
Archive%sIsNotSigned The archive %s is not signed: this updater installs only archives signed with its keys.
Archive%sHasNoStrongSignature The archive %s has no strong signature, only the weak one: this updater installs only archives that carry a strong signature made with its keys.
Archive%sSignatureDoesNotVerify The signature of the archive %s does not verify against this updater's keys: it was signed with other keys or another text, or the file was changed after signing.
Folder%sCannotBeWritten The folder %s cannot be written: it is read-only, or this user may not change it.
AnotherInstallerIsUpdatingTheGameIn%s Another installer is updating the game in %s. Start this one again when it has finished.
GameLockFile%sCannotBeWritten The game's lock file %s cannot be written by this user: another user's installer made it and is updating the game, or was stopped. Update the game as that user, or delete the file when no installer is running.
GameIn%sLockFile%sCannotBeUsed The installer cannot make sure that no other installer is updating the game in %s: its lock file %s cannot be used (it is not a plain file of this user's, or cannot be locked). When no installer is running, delete that file and start again.
%sAlreadyInstalled %s is installed in this folder already.
%sExpansionCorrupted The expansion data of the %s language was damaged and has been removed.
%sExpectedVersion%d.%d.%d.%d This patch needs %s version %d.%d.%d.%d.
%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveNewer%d.%d.%d.%d This patch updates %s version %d.%d.%d.%d, but the installed one is newer (%d.%d.%d.%d): the game is patched already.
%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d This patch updates %s version %d.%d.%d.%d, but the installed one is older (%d.%d.%d.%d): install the earlier patches first.
%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d This patch updates only %s versions lower than %d.%d.%d.%d, but the installed one is %d.%d.%d.%d.
%sNotExpectingVersion%d.%d.%d.%d This patch does not apply to %s version %d.%d.%d.%d.
PatchMissingData%s The patch holds no data for the language %s.
PatchHasNoList%s The patch holds no %s: every patch must hold this list, though it may be empty.
Path%sOnLine%uOf%sLeavesTheGameFolder The path %s on line %u of %s leaves the game folder.
Name%sOnLine%uOf%sNamesAnotherFile The name %s on line %u of %s ends a part of it in a dot or a blank, which Windows drops, so it would name another file.
Text%sOnLine%uOf%sHoldsNul The text %s on line %u of %s holds a NUL character.
Name%sOnLine%uOf%sIsASecondSpellingOf%s The name %s on line %u of %s is a second spelling of %s, listed before for the same locale: one file on the disk, but two in an archive.
Name%sOnLine%uOf%sIsTheInstallersOwn The name %s on line %u of %s names a file the installer keeps for itself in the game folder (its lock or its journal), which no patch may change.
Line%uOf%sIsNotUtf8 Line %u of %s is not UTF-8 text: the patch's lists must be saved as UTF-8.
List%sIsUtf16 %s is UTF-16 text: the patch's lists must be saved as UTF-8.
Line%uOfHdfilesNames%sFor%sButPatchListFor%s Line %u of hdfiles.lst names %s for the locale "%s", which patch.lst lists only for "%s": the file is written into an archive, not to the disk.
Line%uOfHdfilesNames%sWhichPatchListDoesNotList Line %u of hdfiles.lst names %s, which no line of patch.lst lists: the patch writes nothing for it.
GameHasNoBackupArchive%s The game has no %s, which a game without language folders holds.
GameHasNoBackupArchive%sOfLanguage%s The game has no %s, which a game with the language %s holds.
OptionalFile%sLeftAsItWas%s The optional file %s was left as it was: %s
OptionalFile%sNotInstalled%s The optional file %s was not installed, and stays missing until the patch is installed again: %s
ErrorApplyingPatch%s The patch %s could not be applied to the installed file.
CannotInstallInSystemDirectory The game cannot be installed in a system folder.
MustInstallInExistingFolder The update must be installed into the game's own folder.
PathTooLong The path is too long.
CouldntOpenFile A file could not be opened.
CouldntOpenFile%s The file %s could not be opened.
CouldntCreateFile%s The file %s could not be created.
CouldntCreateFolder%s The folder %s could not be created.
CouldntRename%sTo%s %s could not be renamed to %s.
CouldntCreateShortcut%s The shortcut %s could not be created.
CouldntCreateRegistryKey%s%s The registry value %s %s could not be written.
ErrorRemovingRegistryKey%s%s The registry value %s %s could not be removed.
ErrorReading%s %s could not be read.
ErrorWriting%s %s could not be written.
ErrorDeletingFile%s The file %s could not be deleted.
ErrorDeletingFolder%s The folder %s could not be deleted.
ErrorVerifying%sonDisk%s %s could not be verified on the disk %s.
ErrorInstallingDirectX DirectX could not be installed.
Error%dClosing%s Error %d closing %s.
Error%dCreating%sWith%dBytes Error %d creating %s with %d bytes.
Error%dGettingSizeOf%s Error %d getting the size of %s.
Error%dOpening%s Error %d opening %s.
Error%dOpening%sInArchive%s Error %d opening %s in the archive %s.
Error%dReading%s Error %d reading %s.
Error%dWriting%s Error %d writing %s.
MediaError%dReading%sonDisk%s Error %d reading %s on the disk %s.
MediaError%dReading%sin%sonDisk%s Error %d reading %s in %s on the disk %s.
File%sNotFound The file %s was not found.
File%sAlreadyExists The file %s exists already.
File%sAlreadyOpenedAs%s The file %s is open already, as %s.
File%sIsCorrupt The file %s is damaged.
File%sIsOver4GB The file %s is larger than 4 GB.
File%sIsReadOnly The file %s is read-only.
File%sIsInUse The file %s is in use by another program. Close that program and try again.
File%sWillBeOverwritten The file %s will be replaced.
Folder%sNotFound The folder %s was not found.
Folder%sAlreadyExists The folder %s exists already.
FolderContentsWillBeErased Everything in the folder will be erased.
RequiredFile%sMissing The file %s is missing.
RequiredFolder%sMissing The folder %s is missing.
UnableToAdd%sToGamesExplorer %s could not be added to the Games Explorer.
PleaseInsertCD%s Please insert the disc %s.
EndUserLicenseAgreement End User License Agreement
ConfirmAgreement Please read the agreement and confirm that you accept it.
ScrollToEnd Please scroll to the end of the agreement.
Win32_InstallationDestinationDirectory Install folder
Win32_PleaseChooseDirectory Please choose the install folder.
Win32_InvalidDirectory This is not a valid folder.
Win32_DirectoryExists The folder exists.
Win32_DirectoryDoesNotExist The folder does not exist yet; it will be made.
Win32_NotEnoughSpace There is not enough free space on this disk.
Win32_SpaceAvailable Space available:
Win32_SpaceRequired Space required:
Win32_RestoreDefault &amp;Restore default
Win32_CreateShortcutOnDesktop Create a shortcut on the &amp;desktop
Win32_CouldNotCreateAddRemoveProgramsEntry%s The entry %s could not be added to the list of installed programs.
Win32_DirectX%sRequiredFor%s DirectX %s is needed for %s. Install it now?
Win32_YesInstallDirectX &amp;Yes, install DirectX
Win32_NoButContinueInstall &amp;No, but go on with the update
Win32_CancelInstall &amp;Cancel the update
Win32_RestartRequired Restart required
Win32_GenericRestartMessage The computer must be restarted to finish the update.
Win32_SuccessfulInstall%sRestartMessage %s was updated. The computer must be restarted to finish.
</localization>
)";
}

// Gives the pages' document in the form KitLocalization uses, with a single entry: the key is
// "LanguageCode" and its text is "English". The text has no printf directive because the key has
// none. A further entry needs its own line before the closing tag, again with the key, one blank
// and the text.
inline std::string KitPageLocalization()
{
    // This literal is an ordinary one, unlike the raw literal of KitLocalization, so each line
    // break has to be written as an escape and a backslash or quote in a new text would need
    // escaping too. The three escapes give three lines, each ended by a newline, the last one
    // included. Without the break after "English" the closing tag would stand on the entry's own
    // line, right behind its text.
    return "<localization>\nLanguageCode English\n</localization>\n";
}

} // namespace TarnvaleTest
