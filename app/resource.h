// SPDX-License-Identifier: GPL-3.0-or-later
// Resource IDs of Vorlund.exe: dialog templates, controls, commands, strings, the menu and icon.
#pragma once

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_VORLUND_DIALOG 102
#define IDD_OPTIONS 129
#define IDD_MOVED_FILES 130
#define IDD_FILE_INFO 134
#define IDD_CREDITS 143
#define IDD_INVALID_FILES 146

// The icon, the scan list's context menu and the About item of the system menu.
#define IDR_MAINFRAME 128
#define IDR_SCAN_LIST_MENU 133
#define IDS_ABOUTBOX 101

// Controls. 1000 is the file list of every dialog that has one (the type list in Options);
// 1018 is the destination line of the two file-list dialogs and the "Folder" radio button of
// Options.
#define IDC_FILE_LIST 1000
#define IDC_ADD_FILES 1001
#define IDC_REMOVE_ALL 1002
#define IDC_REMOVE_SELECTED 1003
#define IDC_FILE_COUNT 1004
#define IDC_ADD_FOLDERS 1005
#define IDC_DUMP_FOLDER 1013
#define IDC_BROWSE 1014
#define IDC_RECURSE 1016
#define IDC_RECYCLE_BIN 1017
#define IDC_DESTINATION 1018
#define IDC_TO_FOLDER 1018
#define IDC_PROGRESS 1020
#define IDC_STATUS 1021
#define IDC_OPTIONS 1022
#define IDC_VERSION 1026
#define IDC_CURRENT_FILE 1027
#define IDC_CREDITS 1028
#define IDC_NOTICES 1050
#define IDC_REMOVE_FROM_LIST 1030
#define IDC_PROMPT 1031
#define IDC_INFO_PATH 1032
#define IDC_INFO_SIZE 1033
#define IDC_INFO_MODIFIED 1034
#define IDC_INFO_CREATED 1035
#define IDC_STRICT_CHECK 1036
#define IDC_ALL_CORES 1037
#define IDC_LOW_PRIORITY 1038
#define IDC_SAVE_LIST 1045

// Commands of the scan list's context menu.
#define ID_SHOW_INFO 32771
#define ID_VIEW_FILES 32772
#define ID_MOVE_TO_INVALID_FOLDER 32774
#define ID_REMOVE_FROM_SCAN_LIST 32775

// Items the main dialog adds to its system menu (system commands keep the low four bits free).
#define IDM_ABOUTBOX 0x0010
#define IDM_OPTIONS 0x0020

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
