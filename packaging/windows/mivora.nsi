; The Windows setup program: a per-user install of Mivora, no administrator
; rights, under %LOCALAPPDATA%\Programs\Mivora.
;
; makensis -DVERSION=0.1.3 -DOUTFILE=setup.exe -DICON=icon.ico
;          -DDESKTOP=mivora.exe -DCLI=mivora-cli.exe -DENCODER=ffmpeg.exe
;          -DENCODER_LICENSE=GPL-3 -DENCODER_SOURCE=ffmpeg-source.txt
;          -DNOTICES=notices.txt mivora.nsi
;
; Command line of the setup program: /S installs silently, /D=FOLDER installs
; elsewhere. Of the uninstaller: /S removes silently; /REMOVEDATA also removes
; the web view's data under %LOCALAPPDATA%\Telvaro (the uninstaller's page
; offers the same choice, off by default). Neither ever removes a file it did
; not install: a folder that still holds the person's files stays.
;
; Exit codes: 0 done; 1 canceled by the person; 2 stopped because one of
; Mivora's programs in the install folder is running (nothing was changed).

; A 64-bit setup program for 64-bit programs (it also runs where Windows has no
; 32-bit subsystem).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define PRODUCT "Mivora"
!define PUBLISHER "Telvaro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define DATA_FOLDER "$LOCALAPPDATA\${PUBLISHER}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${NSISDIR}\Contrib\Graphics\Wizard\nsis3-metro.bmp"
!define MUI_FINISHPAGE_RUN "$INSTDIR\mivora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT} will be removed from your computer. Videos you converted and files you put in its folder stay. Tick the web view's data to remove it too."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The files this setup program puts into the install folder, and the only ones
; its uninstaller removes from there.
!macro FOR_EACH_PROGRAM DO
  !insertmacro ${DO} "mivora.exe"
  !insertmacro ${DO} "mivora-cli.exe"
  !insertmacro ${DO} "ffmpeg.exe"
!macroend
!macro FOR_EACH_DOCUMENT DO
  !insertmacro ${DO} "NOTICES.txt"
  !insertmacro ${DO} "ffmpeg-LICENSE.txt"
  !insertmacro ${DO} "ffmpeg-SOURCE.txt"
!macroend

; A running program cannot be replaced or removed; Windows refuses to open its
; file for writing. $R0 collects the names of those that are running.
!macro NOTE_IF_RUNNING NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $R1 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      StrCpy $R0 "$R0$\r$\n${NAME}"
    ${Else}
      FileClose $R1
    ${EndIf}
  ${EndIf}
!macroend

; Asks the person to close Mivora until nothing of it runs, or stops with exit
; code 2 before anything has changed (at once when silent).
!macro WAIT_UNTIL_CLOSED
  ${Do}
    StrCpy $R0 ""
    !insertmacro FOR_EACH_PROGRAM NOTE_IF_RUNNING
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it, then choose Retry.$\r$\n$\r$\nIn use:$R0" /SD IDCANCEL IDCANCEL`
      SetErrorLevel 2
      Abort "${PRODUCT} is running; nothing was changed."
    ${EndIf}
  ${Loop}
!macroend

!macro INSTALL_FILE NAME
  File "/oname=${NAME}" "${SOURCE_${NAME}}"
!macroend

!define SOURCE_mivora.exe "${DESKTOP}"
!define SOURCE_mivora-cli.exe "${CLI}"
!define SOURCE_ffmpeg.exe "${ENCODER}"
!define SOURCE_NOTICES.txt "${NOTICES}"
!define SOURCE_ffmpeg-LICENSE.txt "${ENCODER_LICENSE}"
!define SOURCE_ffmpeg-SOURCE.txt "${ENCODER_SOURCE}"

Section "-Install"
  SetShellVarContext current
  !insertmacro WAIT_UNTIL_CLOSED
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro FOR_EACH_PROGRAM INSTALL_FILE
  !insertmacro FOR_EACH_DOCUMENT INSTALL_FILE
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\mivora.exe" "" "$INSTDIR\mivora.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mivora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

!macro REMOVE_FILE NAME
  Delete "$INSTDIR\${NAME}"
!macroend

Section "-un.Program"
  SetShellVarContext current
  !insertmacro WAIT_UNTIL_CLOSED
  !insertmacro FOR_EACH_PROGRAM REMOVE_FILE
  !insertmacro FOR_EACH_DOCUMENT REMOVE_FILE
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever the person put there stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Web view data" un.SectionData
  SetShellVarContext current
  RMDir /r "${DATA_FOLDER}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${un.SectionData} "The window's cache and storage, in ${DATA_FOLDER}."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${un.SectionData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
