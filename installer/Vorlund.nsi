; SPDX-License-Identifier: GPL-3.0-or-later
; The Vorlund installer: puts Vorlund.exe, Kelvash.dll with its worker program KelvashWorker.exe
; (which the library starts from its own folder), Ferrow.exe and Tolvane.dll into one folder,
; registers the Explorer command, and writes the uninstaller that takes all of it away again. On
; 64-bit Windows it installs the 64-bit edition (Vorlund.exe, Kelvash.dll, KelvashWorker.exe and
; Ferrow.exe built for x86-64, into the 64-bit Program Files) and the x86-64 Tolvane64.dll beside the 32-bit
; Tolvane.dll; on 32-bit Windows the 32-bit edition. Both editions keep their settings in the same
; place (the 32-bit registry view), so switching edition loses nothing. Built by
; installer/CMakeLists.txt:
;
;   makensis -DVERSION=1.0.4.0 -DBIN=<folder of the 32-bit files> -DBIN64=<folder of the 64-bit
;            files> -DICON=<the program's icon> -DOUTFILE=<setup.exe> Vorlund.nsi
;
; BIN holds, beside the programs, LICENSE.txt (the GNU GPL, shown on the licence page) and
; THIRD-PARTY-NOTICES.txt (the linked libraries' licences); both are installed with the programs.
;
; /S runs the installer and the uninstaller silently. The user's settings (the "Defaults" key) and
; any folder the program moved files into belong to the user and are never touched.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION | BIN | BIN64 | OUTFILE | ICON
    !error "Vorlund.nsi needs -DVERSION, -DBIN, -DBIN64, -DICON and -DOUTFILE"
!endif

!define PRODUCT "Vorlund"
!define PUBLISHER "The Vorlund developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlund"
!define PROGRAM_INFO_KEY "SOFTWARE\Halvern\Vorlund\Program Info"
!define VORLUND_KEY "SOFTWARE\Halvern\Vorlund"
!define HALVERN_KEY "SOFTWARE\Halvern"
!define LOCATION_VALUE "Vorlund Location"
!define FILE_HANDLER_KEY "*\shellex\ContextMenuHandlers\Vorlund"
!define FOLDER_HANDLER_KEY "Folder\shellex\ContextMenuHandlers\Vorlund"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"

; The installer's files are copied whatever version lies in the folder: a set is installed whole.
!define LIBRARY_IGNORE_VERSION
!define LIBRARY_SHELL_EXTENSION

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include Library.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"

; Setup, the uninstaller and the shortcut show the program's own icon.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION}, which finds damaged image files and moves them out of your way, with its Explorer command, its validation library and the console validator Ferrow.$\r$\n$\r$\nSetup needs administrator rights: the Explorer command is registered for every user.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The GPL is shown for the user to read, not to accept: it sets no terms for using the program.
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "${PRODUCT} is free software. Please read its licence."
!define MUI_LICENSEPAGE_TEXT_TOP "Press Page Down to read the rest of the licence."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "${PRODUCT} is free software under the GNU General Public License, version 3 or later. The licences of the libraries it contains are in THIRD-PARTY-NOTICES.txt in its folder."
!insertmacro MUI_PAGE_LICENSE "${BIN}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The finish page offers to start the program (checked); a silent install shows no page and so
; starts nothing.
!define MUI_FINISHPAGE_RUN "$INSTDIR\Vorlund.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT}, its Explorer command, its Start-menu shortcut and its entries in the registry will be removed.$\r$\n$\r$\nYour settings (HKLM\${VORLUND_KEY}\Defaults) and any folder that ${PRODUCT} moved invalid files into are kept."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

; Setup and the uninstaller stop unless they run with administrator rights (Windows without UAC
; does not elevate them).
!macro RequireAdmin
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} Setup needs administrator rights. Run it again as an administrator." /SD IDOK
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
    ${EndIf}
!macroend

Function .onInit
    !insertmacro RequireAdmin
    SetShellVarContext all
    SetRegView 32
    ; The 64-bit edition goes into the 64-bit Program Files: there by default, and where a 32-bit
    ; edition lay in the 32-bit one (that installation is then moved, as into any other folder).
    ; A folder the user chose stays.
    ${If} ${RunningX64}
    ${AndIf} $INSTDIR == "$PROGRAMFILES\${PRODUCT}"
        StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
FunctionEnd

Function un.onInit
    !insertmacro RequireAdmin
    SetShellVarContext all
    SetRegView 32
FunctionEnd

; $0 := "1" when the shell finds the handler under key $1 (view set by the caller) as a class
; whose in-process server is the file $2; else "0".
Function CheckHandler
    StrCpy $0 0
    ReadRegStr $3 HKCR "$1" ""
    ${If} $3 != ""
        ReadRegStr $4 HKCR "CLSID\$3\InProcServer32" ""
        ${If} $4 == $2
            StrCpy $0 1
        ${EndIf}
    ${EndIf}
FunctionEnd

; Says so when the shell would not find one of the two handlers of the DLL $2 in the current view.
Function VerifyRegistration
    IfRebootFlag 0 +3
        DetailPrint "The Explorer command is registered when Windows restarts."
        Return
    Push $0
    StrCpy $1 "${FILE_HANDLER_KEY}"
    Call CheckHandler
    StrCpy $5 $0
    StrCpy $1 "${FOLDER_HANDLER_KEY}"
    Call CheckHandler
    ${If} $5 != 1
    ${OrIf} $0 != 1
        DetailPrint "Registering $2 failed."
        MessageBox MB_OK|MB_ICONEXCLAMATION "The Explorer command could not be registered ($2). ${PRODUCT} itself is installed." /SD IDOK
        SetErrorLevel 1
    ${EndIf}
    Pop $0
FunctionEnd

Section "Vorlund" SecMain
    SectionIn RO

    ; An installation in another folder is taken away first (by its own uninstaller, in place and
    ; waited for): one installation, with one entry and one registration, is there afterwards.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
    ${AndIf} ${FileExists} "$0\Uninstall.exe"
        DetailPrint "Removing the installation in $0"
        ExecWait '"$0\Uninstall.exe" /S _?=$0' $1
        ${If} $1 == 0
            Delete "$0\Uninstall.exe"
            RMDir "$0"
        ${EndIf}
    ${EndIf}

    SetOutPath "$INSTDIR"

    ; The uninstaller and its entry come first: whatever happens further on can be taken away.
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Vorlund.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; A file in use (a running Vorlund, an Explorer holding Tolvane.dll) is replaced when Windows
    ; restarts; the installer then asks for the restart (silently: exit code 3010). The programs
    ; and the library are the edition of this Windows.
    ${If} ${RunningX64}
        DetailPrint "Installing the 64-bit edition"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN64}\Kelvash.dll" "$INSTDIR\Kelvash.dll" "$INSTDIR"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN64}\KelvashWorker.exe" "$INSTDIR\KelvashWorker.exe" "$INSTDIR"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN64}\Vorlund.exe" "$INSTDIR\Vorlund.exe" "$INSTDIR"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN64}\Ferrow.exe" "$INSTDIR\Ferrow.exe" "$INSTDIR"
    ${Else}
        DetailPrint "Installing the 32-bit edition"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN}\Kelvash.dll" "$INSTDIR\Kelvash.dll" "$INSTDIR"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN}\KelvashWorker.exe" "$INSTDIR\KelvashWorker.exe" "$INSTDIR"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN}\Vorlund.exe" "$INSTDIR\Vorlund.exe" "$INSTDIR"
        !insertmacro InstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "${BIN}\Ferrow.exe" "$INSTDIR\Ferrow.exe" "$INSTDIR"
    ${EndIf}
    File "${BIN}\LICENSE.txt"
    File "${BIN}\THIRD-PARTY-NOTICES.txt"

    ; The shell extension registers itself (DllRegisterServer): the 32-bit build in the 32-bit
    ; view, for 32-bit programs' file dialogs and a 32-bit Explorer ...
    !insertmacro InstallLib REGDLL NOTSHARED REBOOT_NOTPROTECTED "${BIN}\Tolvane.dll" "$INSTDIR\Tolvane.dll" "$INSTDIR"
    StrCpy $2 "$INSTDIR\Tolvane.dll"
    Call VerifyRegistration
    ; ... and the x86-64 build, which the 64-bit Explorer loads, in the 64-bit view.
    ${If} ${RunningX64}
        !define LIBRARY_X64
        !insertmacro InstallLib REGDLL NOTSHARED REBOOT_NOTPROTECTED "${BIN64}\Tolvane.dll" "$INSTDIR\Tolvane64.dll" "$INSTDIR"
        !undef LIBRARY_X64
        SetRegView 64
        StrCpy $2 "$INSTDIR\Tolvane64.dll"
        Call VerifyRegistration
        SetRegView 32
    ${EndIf}

    ; Where the Explorer command looks for the program (both builds of it read the 32-bit view,
    ; where either edition of the program writes), so that it works before the program has ever
    ; run; the program writes the same value when it ends.
    WriteRegStr HKLM "${PROGRAM_INFO_KEY}" "${LOCATION_VALUE}" "$INSTDIR\Vorlund.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Vorlund.exe" "" "$INSTDIR\Vorlund.exe" 0 \
        SW_SHOWNORMAL "" "Find damaged image files"

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
    ; The conventional "restart needed" code for administrators' scripts.
    IfRebootFlag 0 +2
        SetErrorLevel 3010
FunctionEnd

; Deletes the class key of $3 in the current view when its server is still the file $2: what the
; DLL's own unregistration left behind (it stops at the first key that another view's
; unregistration already removed), and only if it is this installation's.
Function un.RemoveLeftClass
    ${If} $3 == ""
        Return
    ${EndIf}
    ReadRegStr $4 HKCR "CLSID\$3\InProcServer32" ""
    ${If} $4 == $2
        DeleteRegKey HKCR "CLSID\$3"
    ${EndIf}
    ReadRegStr $4 HKLM "${APPROVED_KEY}" "$3"
    ${If} $4 == "${PRODUCT}"
        DeleteRegValue HKLM "${APPROVED_KEY}" "$3"
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ; The classes, as the shell finds them, before the DLLs unregister.
    ReadRegStr $5 HKCR "${FILE_HANDLER_KEY}" ""
    ReadRegStr $6 HKCR "${FOLDER_HANDLER_KEY}" ""

    ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\Tolvane64.dll"
        SetRegView 64
        ReadRegStr $7 HKCR "${FILE_HANDLER_KEY}" ""
        ReadRegStr $8 HKCR "${FOLDER_HANDLER_KEY}" ""
        !define LIBRARY_X64
        !insertmacro UnInstallLib REGDLL NOTSHARED REBOOT_NOTPROTECTED "$INSTDIR\Tolvane64.dll"
        !undef LIBRARY_X64
        StrCpy $2 "$INSTDIR\Tolvane64.dll"
        StrCpy $3 $7
        Call un.RemoveLeftClass
        StrCpy $3 $8
        Call un.RemoveLeftClass
        SetRegView 32
    ${EndIf}
    !insertmacro UnInstallLib REGDLL NOTSHARED REBOOT_NOTPROTECTED "$INSTDIR\Tolvane.dll"
    StrCpy $2 "$INSTDIR\Tolvane.dll"
    StrCpy $3 $5
    Call un.RemoveLeftClass
    StrCpy $3 $6
    Call un.RemoveLeftClass

    !insertmacro UnInstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "$INSTDIR\Ferrow.exe"
    !insertmacro UnInstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "$INSTDIR\Vorlund.exe"
    ; A worker a running Vorlund keeps for its next scan goes at the restart, like the program.
    !insertmacro UnInstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "$INSTDIR\KelvashWorker.exe"
    !insertmacro UnInstallLib DLL NOTSHARED REBOOT_NOTPROTECTED "$INSTDIR\Kelvash.dll"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\Uninstall.exe"
    ; The tool that registered a DLL replaced at a restart stays until the restart after.
    Delete /REBOOTOK "$INSTDIR\${REGTOOL_KEY}.*.exe"
    ; Only an empty folder goes: a dump folder (or anything else of the user's) inside stays.
    RMDir /REBOOTOK "$INSTDIR"

    ; The program's location goes when it names this installation; the settings stay, and with
    ; them the keys above them.
    ReadRegStr $0 HKLM "${PROGRAM_INFO_KEY}" "${LOCATION_VALUE}"
    ${If} $0 == "$INSTDIR\Vorlund.exe"
        DeleteRegValue HKLM "${PROGRAM_INFO_KEY}" "${LOCATION_VALUE}"
    ${EndIf}
    DeleteRegKey /ifempty /ifnovalues HKLM "${PROGRAM_INFO_KEY}"
    DeleteRegKey /ifempty /ifnovalues HKLM "${VORLUND_KEY}"
    DeleteRegKey /ifempty /ifnovalues HKLM "${HALVERN_KEY}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
