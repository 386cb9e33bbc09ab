// DirectXPromptDialog_Posix.cpp - POSIX has no DirectX setup: the shell services' stand-in answers.
#include "app/dialogs/DirectXPromptDialogPlatform.h"

bool RunSystemDirectXSetup(uint32_t, uint32_t, std::string_view, bool&, Result&)
{
    return false;
}
