// DialogIds.h - the resource ids of the program's dialogs and their controls, shared by the dialog
// code and the resource script (plain defines, which the resource compiler reads too).
#pragma once

#define IDD_DIRECTX_PROMPT 102

#define IDC_DIRECTX_YES 1004
#define IDC_DIRECTX_NO 1005
#define IDC_DIRECTX_CANCEL 1011
#define IDC_DIRECTX_MESSAGE 1025

#define IDD_AGREEMENT 101
#define IDC_AGREEMENT_AGREE 1004
#define IDC_AGREEMENT_DISAGREE 1005
#define IDC_AGREEMENT_HINT 1046
#define IDC_AGREEMENT_BROWSER 1067
#define IDC_AGREEMENT_BUTTONS 1070

#define IDD_PROGRESS 105
#define IDC_PROGRESS_BUTTON 1004
#define IDC_PROGRESS_BAR 1022
#define IDC_PROGRESS_STATUS 1024
#define IDC_PROGRESS_NOTES 1067

#define IDD_MESSAGE 106
#define IDC_MESSAGE_FIRST 1004
#define IDC_MESSAGE_SECOND 1005
#define IDC_MESSAGE_HEADING 1026
#define IDC_MESSAGE_TEXT 1032

// The level pictures of the message dialog, plain and skinned.
#define IDB_LEVEL_MESSAGE 120
#define IDB_LEVEL_WARNING 121
#define IDB_LEVEL_ERROR 122

// The skinned forms of the progress and message dialogs (same control ids as the plain forms).
#define IDD_PROGRESS_SKINNED 107
#define IDD_MESSAGE_SKINNED 108
#define IDC_MESSAGE_SCROLL 1094

// The level pictures of the skinned message dialog and the skinned dialogs' caption icon.
#define IDB_SKIN_LEVEL_MESSAGE 170
#define IDB_SKIN_LEVEL_WARNING 171
#define IDB_SKIN_LEVEL_ERROR 172
#define IDI_SKIN_CAPTION 174

#define IDD_INSTALL_DIRECTORY 103
#define IDC_DIRECTORY_OK 1004
#define IDC_DIRECTORY_CANCEL 1005
#define IDC_DIRECTORY_AVAILABLE 1017
#define IDC_DIRECTORY_REQUIRED 1018
#define IDC_DIRECTORY_AVAILABLE_LABEL 1019
#define IDC_DIRECTORY_REQUIRED_LABEL 1020
#define IDC_DIRECTORY_TREE 1021
#define IDC_DIRECTORY_PATH 1028
#define IDC_DIRECTORY_STATUS 1029
#define IDC_DIRECTORY_SHORTCUT 1042
#define IDC_DIRECTORY_RESTORE 1045

#define IDD_INSERT_DISC 104
#define IDC_DISC_OK 1004
#define IDC_DISC_CANCEL 1005
#define IDC_DISC_PROMPT 1016
#define IDC_DISC_ICON 1048
