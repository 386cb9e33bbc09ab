// DirectXPromptDialogPlatform.h - what the platform serves of the DirectX check.
#pragma once

#include "app/dialogs/DirectXPromptDialog.h"

// Windows: the check over "dsetup.dll" and dialog 102, owned by GetDialogOwnerWindow();
// result holds its answer and the call returns true. POSIX has no setup of its own: false, and the
// shell services' stand-in answers.
bool RunSystemDirectXSetup(uint32_t minimumVersion, uint32_t minimumRevision, std::string_view versionText,
                           bool& restart, Result& result);

// Windows: the setup library of the redistributable folder, loaded for each call.
DirectXSetupLibrary& SystemDirectXSetupLibrary();
