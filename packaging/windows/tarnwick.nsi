; Tarnwick's Windows installer: Tarnwick for all users in Program Files, Start menu shortcuts to the
; updater (Tarnwick) and to the station window (Tarnwick Station), and
; an entry in Windows' list of installed programs, whose uninstaller takes away exactly what this put
; there. scripts/windows builds it with Debian's makensis:
;
;   makensis -DBUILD_INFO=<build>/windows/buildinfo.nsh -DINSTALL_FILES=<list> -DUNINSTALL_FILES=<list>
;            -DOUTFILE=<setup.exe> tarnwick.nsi
;
; BUILD_INFO names the program, its version, publisher, copyright and icon (written by CMake from
; project(... VERSION) and LICENSE); the two file lists are made from the folder the zip holds, so the
; installer and the zip carry the same files and the uninstaller deletes each of them by name.
; Silent: Tarnwick-<version>-win64-setup.exe /S [/D=C:\Some\Folder]; Uninstall.exe /S.
Unicode true
Target amd64-unicode

!include "${BUILD_INFO}"
!include MUI2.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define STATION_SHORTCUT "$SMPROGRAMS\${PRODUCT} Station.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A new version goes where the user put the one before.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${COPYRIGHT}"

; Removes the folders an install made above its own, listed deepest first as "A\B|A|", each only
; when it is empty. Uses $R0 and $R2; empties the list.
!macro RemoveCreatedFolders list
    ${Do}
        ${WordFind} "${list}" "|" "+1" $R0
        ${If} $R0 == "${list}"
        ${OrIf} $R0 == ""
            ${ExitDo}
        ${EndIf}
        RMDir "$R0"
        StrLen $R2 "$R0|"
        StrCpy ${list} "${list}" "" $R2
    ${Loop}
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} needs a 64-bit version of Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "${PRODUCT}"
    SectionIn RO

    ; An earlier installation goes first, wherever it was put: its own uninstaller knows its files.
    ; Run in place (_?=) so that ExecWait waits for it; its uninstaller, its folder and the folders
    ; it made above that one are then left for this installer to remove.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "CreatedFolders"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\Uninstall.exe"
        ExecWait '"$0\Uninstall.exe" /S _?=$0'
        Delete "$0\Uninstall.exe"
        RMDir "$0"
        !insertmacro RemoveCreatedFolders $R1
    ${EndIf}

    ; The folders above $INSTDIR that this install makes (/D= may name a new tree) are the
    ; uninstaller's to remove too, and no others: it finds them listed in the uninstall entry.
    StrCpy $R0 "$INSTDIR"
    StrCpy $R1 ""
    ${Do}
        ${GetParent} "$R0" $R0
        ${If} $R0 == ""
        ${OrIf} ${FileExists} "$R0\*.*"
            ${ExitDo}
        ${EndIf}
        StrCpy $R1 "$R1$R0|"
    ${Loop}

    !include "${INSTALL_FILES}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\${PRODUCT}.exe" "" "$INSTDIR\${PRODUCT}.exe" 0
    CreateShortcut "${STATION_SHORTCUT}" "$INSTDIR\${PRODUCT}Station.exe" "" "$INSTDIR\${PRODUCT}Station.exe" 0

    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolders" "$R1"
SectionEnd

Section "Uninstall"
    ; By name, never the whole folder: whatever the user keeps there stays, and so does the folder.
    !include "${UNINSTALL_FILES}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "CreatedFolders"
    !insertmacro RemoveCreatedFolders $R1
    Delete "${SHORTCUT}"
    Delete "${STATION_SHORTCUT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
