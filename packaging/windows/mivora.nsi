; The Windows setup program: a per-user install of Mivora, no administrator
; rights, under %LOCALAPPDATA%\Programs\Mivora.
;
; makensis -WX -DVERSION=0.1.3 -DOUTFILE=setup.exe -DICON=icon.ico -DHOMEPAGE=https://…
;          -DDESKTOP=mivora.exe -DCLI=mivora-cli.exe -DENCODER=ffmpeg.exe
;          -DENCODER_LICENSE=GPL-3 -DENCODER_SOURCE=ffmpeg-source.txt
;          -DNOTICES=notices.txt -DLICENSE=LICENSE.txt -DREADME=README-Windows.txt
;          -DCOPYRIGHTS=FOLDER mivora.nsi
; (FOLDER holds copyright-<package>.txt for each source package whose code
; ships, which go beside NOTICES.txt.)
; Optional: -DSIGN_TOOL=windows-sign -DSIGN_SETTINGS=FILE signs the setup
; program and its uninstaller and verifies them (scripts/windows-sign's
; settings; packaging/windows/make-setup.cmake passes them), and
; -DPLUGINS=FOLDER takes the plug-ins from there (signed ones);
; -DEXTRA=FILE -DEXTRA_NAME=NAME installs one more file; -DUNCOMPRESSED stores
; the files as they are.
;
; Command line of the setup program: /S installs silently, /D=FOLDER (last)
; installs elsewhere (into FOLDER\Mivora when FOLDER already holds files that
; are not an install of Mivora's), /ALLOWELEVATED lets a silent install run for
; another account than the desktop's, or as SYSTEM. Of the uninstaller: /S
; removes silently; /REMOVEDATA also removes the web view's data under
; %LOCALAPPDATA%\Telvaro (the uninstaller's page offers the same choice, off by
; default); _?=FOLDER runs it in place, so that it ends only when it is done and
; its caller gets its exit code (it then moves itself out of the folder). Neither
; ever removes a file it did not install: a folder that still holds the
; person's files stays.
;
; Exit codes, of both (with 2 to 6 and 8 nothing was changed; with 7 the
; install that was there before stays as it was):
;   0 done
;   1 canceled by the person
;   2 Mivora is running: one of the programs in the install folder
;   3 a file in the install folder is in use by another program
;   4 the install folder cannot be created or written
;   5 a newer version is installed (a silent downgrade is refused)
;   6 run for another account than the desktop's (an administrator's) or as
;     SYSTEM, silently, without /ALLOWELEVATED
;   7 the install failed: a file could not be written, or the install in
;     another folder that Settings knew could not be removed
;   8 another setup program of Mivora's is running (setup only)

; A 64-bit setup program for 64-bit programs (it also runs where Windows has no
; 32-bit subsystem).
Target amd64-unicode
ManifestDPIAware true
ManifestDPIAwareness PerMonitorV2
RequestExecutionLevel user
!ifdef UNCOMPRESSED
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif
; A file that cannot be written stops the install; it is never skipped.
AllowSkipFiles off
; The plug-ins the setup program and its uninstaller unpack and load (System,
; nsDialogs) from a folder of their own, where a signed build keeps them
; signed; NSIS's own folder otherwise.
!ifdef PLUGINS
  !addplugindir /amd64-unicode "${PLUGINS}"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh

!define PRODUCT "Mivora"
!define PUBLISHER "Telvaro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define DATA_FOLDER "$LOCALAPPDATA\${PUBLISHER}"
; Every file any version installed into the install folder, one name a line.
!define FILE_LIST "uninstall.lst"
; While an install puts its files in place: each new file first under a name
; with NEW appended, the file it replaces kept with OLD appended, and a file
; that was not there marked by an empty file with NONE appended.
!define NEW ".mivora-new"
!define OLD ".mivora-old"
!define NONE ".mivora-none"
; Held by the setup program that runs, so that a second one stops at once, in
; any session (the same person logged on twice installs into one profile).
!define SETUP_MUTEX "Global\Telvaro.Mivora.Setup"
; Where the WebView2 runtime's installer registers it, as mivora.exe reads it.
!define RUNTIME_KEY "Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

; The setup program and its uninstaller signed and verified as makensis
; writes them, by the settings file (which keeps a key's URI away from this
; command line, where %1 would be replaced).
!ifdef SIGN_TOOL
  !finalize '"${SIGN_TOOL}" --settings "${SIGN_SETTINGS}" "%1"' = 0
  !uninstfinalize '"${SIGN_TOOL}" --settings "${SIGN_SETTINGS}" "%1"' = 0
!endif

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

; The exit code the setup program or uninstaller ends with when it stops.
Var ExitCode
; The folder whose files WAIT_UNTIL_CLOSED looks at.
Var Folder
; The install that Settings knows, when this one goes into another folder.
Var Recorded
; The finish page's text, and whether the WebView2 runtime is there.
Var FinishText
Var RuntimeThere

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${NSISDIR}\Contrib\Graphics\Wizard\nsis3-metro.bmp"
; Mivora's licence: shown, not to be accepted (the GPL needs no acceptance to
; run the program).
!define MUI_LICENSEPAGE_TEXT_TOP "${PRODUCT} is free software, under the GNU General Public License, version 3 or later."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "You need not accept this licence to use ${PRODUCT}: it sets out your rights to copy, change and share it. It is installed as LICENSE.txt."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\mivora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_LINK "Download the WebView2 Runtime"
!define MUI_FINISHPAGE_LINK_LOCATION "${RUNTIME_DOWNLOAD}"
!insertmacro MUI_PAGE_FINISH
!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT} will be removed from your computer. Videos you converted and files you put in its folder stay. Tick the web view's data to remove it too."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The files this setup program puts into the install folder. The uninstaller
; removes these and whatever else the file list names, nothing more.
!macro FOR_EACH_PROGRAM DO
  !insertmacro ${DO} "mivora.exe"
  !insertmacro ${DO} "mivora-cli.exe"
  !insertmacro ${DO} "ffmpeg.exe"
!macroend
!macro FOR_EACH_DOCUMENT DO
  !insertmacro ${DO} "NOTICES.txt"
  !insertmacro ${DO} "ffmpeg-LICENSE.txt"
  !insertmacro ${DO} "ffmpeg-SOURCE.txt"
  !insertmacro ${DO} "LICENSE.txt"
  !insertmacro ${DO} "README-Windows.txt"
  !insertmacro ${DO} "copyright-ffmpeg.txt"
  !insertmacro ${DO} "copyright-x264.txt"
  !insertmacro ${DO} "copyright-dav1d.txt"
  !insertmacro ${DO} "copyright-zlib.txt"
  !insertmacro ${DO} "copyright-brotli.txt"
  !insertmacro ${DO} "copyright-mingw-w64.txt"
  !insertmacro ${DO} "copyright-gcc-mingw-w64.txt"
  !insertmacro ${DO} "copyright-nsis.txt"
  !ifdef EXTRA_NAME
    !insertmacro ${DO} "${EXTRA_NAME}"
  !endif
!macroend

; Stops with an exit code of its own, saying why unless silent.
!macro STOP CODE TEXT
  StrCpy $ExitCode ${CODE}
  SetErrorLevel ${CODE}
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  Abort "${TEXT}"
!macroend

; A file that cannot be opened for writing is held by some program. A running
; program's own file can still be opened for deletion (Windows maps it with
; that sharing); a file another program merely holds open, a scanner for
; instance, usually cannot. Files are matched by their path: another copy of
; ffmpeg.exe running elsewhere never counts. $R0 collects the running ones,
; $R4 those only in use.
!macro NOTE_IF_IN_USE NAME
  ${If} ${FileExists} "$Folder\${NAME}"
    ClearErrors
    FileOpen $R1 "$Folder\${NAME}" a
    ${If} ${Errors}
      System::Call 'kernel32::CreateFileW(w "$Folder\${NAME}", i 0x10000, i 7, p 0, i 3, i 0, p 0) p .R2'
      ${If} $R2 != -1
        System::Call 'kernel32::CloseHandle(p R2)'
        StrCpy $R0 "$R0$\r$\n${NAME}"
      ${Else}
        StrCpy $R4 "$R4$\r$\n${NAME}"
      ${EndIf}
    ${Else}
      FileClose $R1
    ${EndIf}
  ${EndIf}
!macroend

; Waits until no file of Mivora's in $Folder is held: asks the person to
; close Mivora, or, silently, tries for a few seconds. Otherwise stops with 2
; (running) or 3 (in use) before anything has changed; once they are free, a
; later failure has its own exit code.
!macro WAIT_UNTIL_CLOSED
  StrCpy $R3 0
  ${Do}
    StrCpy $R0 ""
    StrCpy $R4 ""
    !insertmacro FOR_EACH_PROGRAM NOTE_IF_IN_USE
    !insertmacro FOR_EACH_DOCUMENT NOTE_IF_IN_USE
    ${If} $R0 == ""
    ${AndIf} $R4 == ""
      ${Break}
    ${EndIf}
    ${If} ${Silent}
    ${AndIf} $R3 < 5
      IntOp $R3 $R3 + 1
      Sleep 1000
      ${Continue}
    ${EndIf}
    ${If} $R0 != ""
      StrCpy $ExitCode 2
      StrCpy $R5 "${PRODUCT} is running. Close it, then choose Retry.$\r$\n$\r$\nRunning:$R0$R4"
    ${Else}
      StrCpy $ExitCode 3
      StrCpy $R5 "A file of ${PRODUCT} is in use by another program, a virus scanner for instance. Wait until it is free, then choose Retry.$\r$\n$\r$\nIn use:$R4"
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R5" /SD IDCANCEL IDCANCEL`
      SetErrorLevel $ExitCode
      Abort "$R5"
    ${EndIf}
  ${Loop}
  StrCpy $ExitCode ""
!macroend

; $R2 is a name from the file list; $R3 becomes 1 when it is a plain file
; name, never a path or a wildcard, so that the list (which the person can
; write) cannot point outside the folder or at more than one file.
!macro PLAIN_NAME_FUNCTION PREFIX
  Function ${PREFIX}PlainName
    StrCpy $R3 0
    ${If} $R2 == ""
    ${OrIf} $R2 == "."
    ${OrIf} $R2 == ".."
      Return
    ${EndIf}
    StrLen $R5 $R2
    StrCpy $R6 0
    ${DoWhile} $R6 < $R5
      StrCpy $R7 $R2 1 $R6
      ; No path, no wildcard (Delete would take it as one), nothing Windows
      ; refuses in a name.
      ${If} $R7 == "\"
      ${OrIf} $R7 == "/"
      ${OrIf} $R7 == ":"
      ${OrIf} $R7 == "*"
      ${OrIf} $R7 == "?"
      ${OrIf} $R7 == "<"
      ${OrIf} $R7 == ">"
      ${OrIf} $R7 == "|"
      ${OrIf} $R7 == '"'
        Return
      ${EndIf}
      IntOp $R6 $R6 + 1
    ${Loop}
    ; Windows drops a name's trailing dots and spaces ("..." is the folder).
    StrCpy $R7 $R2 1 -1
    ${If} $R7 == "."
    ${OrIf} $R7 == " "
      Return
    ${EndIf}
    StrCpy $R3 1
  FunctionEnd
!macroend
!insertmacro PLAIN_NAME_FUNCTION ""
!insertmacro PLAIN_NAME_FUNCTION "un."

; Whether the folder can be created and written: $0 says why not, or is
; empty. Whatever it created for the test it removes again.
Function TryFolder
  StrCpy $0 ""
  ; $R8: the deepest folder that already exists.
  StrCpy $R8 $INSTDIR
  ${DoUntil} ${FileExists} "$R8\*.*"
    ${GetParent} $R8 $R9
    ${If} $R9 == ""
    ${OrIf} $R9 == $R8
      ${Break}
    ${EndIf}
    StrCpy $R8 $R9
  ${Loop}
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $0 "The folder $INSTDIR cannot be created. Choose another folder."
  ${Else}
    ; A new file of its own (GetTempFileName may name one it could not
    ; create), written to.
    ClearErrors
    GetTempFileName $R9 "$INSTDIR"
    ${GetParent} $R9 $R7
    ${If} ${Errors}
    ${OrIf} $R7 != $INSTDIR
    ${OrIfNot} ${FileExists} $R9
      StrCpy $0 "${PRODUCT} cannot write to $INSTDIR. Choose another folder."
    ${Else}
      ClearErrors
      FileOpen $R7 $R9 w
      FileWrite $R7 "${PRODUCT}"
      FileClose $R7
      ${If} ${Errors}
        StrCpy $0 "${PRODUCT} cannot write to $INSTDIR. Choose another folder."
      ${EndIf}
      Delete $R9
    ${EndIf}
  ${EndIf}
  StrCpy $R9 $INSTDIR
  ${Do}
    ${If} $R9 == $R8
    ${OrIf} $R9 == ""
      ${Break}
    ${EndIf}
    RMDir $R9
    ${GetParent} $R9 $R9
  ${Loop}
FunctionEnd

Function DirectoryLeave
  Call TryFolder
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONSTOP "$0"
    Abort
  ${EndIf}
FunctionEnd

; The user SID of a process's token as text, S-1-5-…: $R1 is the token
; (closed here), $R9 the SID or "".
Function TokenUserSid
  StrCpy $R9 ""
  System::Alloc 512
  Pop $R6
  System::Call 'advapi32::GetTokenInformation(p R1, i 1, p R6, i 512, *i .R7) i .R2'
  ${If} $R2 <> 0
    ; TOKEN_USER starts with the SID's address.
    System::Call '*$R6(p .R7)'
    System::Call 'advapi32::ConvertSidToStringSidW(p R7, *p .R8) i .R2'
    ${If} $R2 <> 0
      System::Call '*$R8(&w256 .R9)'
      System::Call 'kernel32::LocalFree(p R8)'
    ${EndIf}
  ${EndIf}
  System::Free $R6
  System::Call 'kernel32::CloseHandle(p R1)'
FunctionEnd

; Whether this setup program would install for someone else than the person at
; the desktop: $0 is 1 when it runs as SYSTEM or a service account, or for
; another user than the desktop shell's (an administrator's account given at
; the elevation prompt). Elevated as the same user, it installs for that user,
; as it should. Without a desktop shell (a remote session) only the service
; accounts count.
Function OtherAccount
  StrCpy $0 0
  StrCpy $R5 ""
  System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .R1) i .R2'
  ${If} $R2 <> 0
    Call TokenUserSid
    StrCpy $R5 $R9
  ${EndIf}
  ${If} $R5 == "S-1-5-18"
  ${OrIf} $R5 == "S-1-5-19"
  ${OrIf} $R5 == "S-1-5-20"
    StrCpy $0 1
    Return
  ${EndIf}
  System::Call 'user32::GetShellWindow() p .R3'
  ${If} $R3 P<> 0
    System::Call 'user32::GetWindowThreadProcessId(p R3, *i .R4)'
    ; PROCESS_QUERY_LIMITED_INFORMATION, TOKEN_QUERY
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R4) p .R3'
    ${If} $R3 P<> 0
      System::Call 'advapi32::OpenProcessToken(p R3, i 8, *p .R1) i .R2'
      ${If} $R2 <> 0
        Call TokenUserSid
        ${If} $R9 != ""
        ${AndIf} $R9 != $R5
          StrCpy $0 1
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R3)'
    ${EndIf}
  ${EndIf}
FunctionEnd

; A /D folder that cannot be a folder (a file is in its way) makes the setup
; program fall back to the recorded or default folder without a word. $0 is 1
; when the command line asks for a folder other than $INSTDIR. NSIS also
; refuses a folder written with / (C:/Tools/Mivora), which Windows takes as
; written with \: that one becomes $INSTDIR.
Function OtherFolderAsked
  StrCpy $0 0
  System::Call 'kernel32::GetCommandLineW() w .R0'
  StrLen $R1 $R0
  IntOp $R1 $R1 - 4
  ${Do}
    ${If} $R1 < 0
      Return
    ${EndIf}
    StrCpy $R2 $R0 4 $R1
    ${If} $R2 S== " /D="
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 - 1
  ${Loop}
  IntOp $R1 $R1 + 4
  StrCpy $R2 $R0 "" $R1
  ; $R7: whether it was written with /.
  StrCpy $R4 $R2
  ${WordReplace} $R2 "/" "\" "+" $R2
  StrCpy $R7 0
  ${If} $R4 != $R2
    StrCpy $R7 1
  ${EndIf}
  ${Do}
    StrCpy $R3 $R2 1 -1
    ${If} $R3 != "\"
      ${Break}
    ${EndIf}
    StrCpy $R2 $R2 -1
  ${Loop}
  ${If} $R2 == $INSTDIR
    Return
  ${EndIf}
  ; With a / in it, and a full path (C:\… or \\server\…) once it has none.
  ${If} $R7 == 1
    StrCpy $R3 $R2 2 1
    StrCpy $R5 $R2 2
    StrLen $R6 $R2
    ${If} $R6 > 3
      ${If} $R3 == ":\"
      ${OrIf} $R5 == "\\"
        StrCpy $INSTDIR $R2
        Return
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $0 1
FunctionEnd

Function .onInit
  StrCpy $ExitCode ""
  ; One setup program at a time: a second one would copy over the first's files.
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .R0 ?e'
  Pop $R1
  ; ERROR_ALREADY_EXISTS, or ERROR_ACCESS_DENIED: held by another account's.
  ${If} $R1 = 183
  ${OrIf} $R1 = 5
    MessageBox MB_OK|MB_ICONEXCLAMATION "Another ${PRODUCT} setup program is running. Let it finish first." /SD IDOK
    SetErrorLevel 8
    Abort
  ${EndIf}
  Call OtherFolderAsked
  ${If} $0 == 1
    ${If} ${Silent}
      SetErrorLevel 4
      Abort
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The folder $R2 cannot be created. Choose another folder."
  ${EndIf}
  Call OtherAccount
  ${If} $0 == 1
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/ALLOWELEVATED" $2
    ${If} ${Errors}
      ${If} ${Silent}
        SetErrorLevel 6
        Abort
      ${EndIf}
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "This setup program runs for another account than yours (an administrator's, or SYSTEM), so ${PRODUCT} would be installed for that account, not for you. Run it without administrator rights to install it for yourself.$\r$\n$\r$\nInstall for this account anyway?" IDYES elevated_ok
      SetErrorLevel 6
      Abort
      elevated_ok:
    ${EndIf}
  ${EndIf}

  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $1 != ""
    ${VersionCompare} $1 "${VERSION}" $2
    ${If} $2 == 1
      ${If} ${Silent}
        SetErrorLevel 5
        Abort
      ${EndIf}
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${PRODUCT} $1 is installed, which is newer than this version, ${VERSION}.$\r$\n$\r$\nReplace it with the older version?" IDYES downgrade_ok
      SetErrorLevel 5
      Abort
      downgrade_ok:
    ${EndIf}
  ${EndIf}
FunctionEnd

; $Recorded becomes the folder of the install that Settings knows when this
; one goes into another folder, else "".
Function FindRecordedElsewhere
  ReadRegStr $Recorded HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $Recorded == ""
  ${OrIf} $Recorded == $INSTDIR
  ${OrIfNot} ${FileExists} "$Recorded\uninstall.exe"
    StrCpy $Recorded ""
  ${EndIf}
FunctionEnd

; Removes that install, silently, with its own uninstaller, once this one is
; in place. $R1 is its exit code (0, 2, 3 or 7) and $R2 why, when it fails.
Function RemoveRecordedElsewhere
  ClearErrors
  ExecWait '"$Recorded\uninstall.exe" /S _?=$Recorded' $R1
  ${If} ${Errors}
    StrCpy $R1 7
  ${EndIf}
  ${If} $R1 == 0
    Delete "$Recorded\uninstall.exe"
    RMDir "$Recorded"
  ${ElseIf} $R1 == 2
    StrCpy $R2 "${PRODUCT} is running from $Recorded. Close it, then run this setup program again."
  ${ElseIf} $R1 == 3
    StrCpy $R2 "A file of ${PRODUCT} in $Recorded is in use by another program. Try again in a moment."
  ${Else}
    StrCpy $R1 7
    StrCpy $R2 "The installation of ${PRODUCT} in $Recorded could not be removed."
  ${EndIf}
FunctionEnd

!macro IF_SHIPPED NAME
  ${If} $R2 == "${NAME}"
    StrCpy $R4 1
  ${EndIf}
!macroend

!macro WRITE_NAME NAME
  FileWrite $R1 "${NAME}$\r$\n"
!macroend

; Writes the file list: what this version installs, then every name the
; list held before that it no longer ships, whose files it removes.
Function UpdateFileList
  FileOpen $R1 "$INSTDIR\${FILE_LIST}.new" w
  !insertmacro FOR_EACH_PROGRAM WRITE_NAME
  !insertmacro FOR_EACH_DOCUMENT WRITE_NAME
  ClearErrors
  FileOpen $R0 "$INSTDIR\${FILE_LIST}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $R0 $R2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${TrimNewLines} $R2 $R2
      Call PlainName
      ${If} $R3 == 1
        StrCpy $R4 0
        !insertmacro FOR_EACH_PROGRAM IF_SHIPPED
        !insertmacro FOR_EACH_DOCUMENT IF_SHIPPED
        ${If} $R4 == 0
          Delete "$INSTDIR\$R2"
          FileWrite $R1 "$R2$\r$\n"
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $R0
  ${EndIf}
  FileClose $R1
  Delete "$INSTDIR\${FILE_LIST}"
  Rename "$INSTDIR\${FILE_LIST}.new" "$INSTDIR\${FILE_LIST}"
FunctionEnd

; $R1 becomes 1 when $INSTDIR is a folder that holds something but no file
; list: the person's folder, not an install of Mivora's.
Function FolderIsForeign
  StrCpy $R1 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
  ${OrIf} ${FileExists} "$INSTDIR\${FILE_LIST}"
    Return
  ${EndIf}
  FindFirst $R2 $R3 "$INSTDIR\*.*"
  ${DoWhile} $R3 != ""
    ${If} $R3 != "."
    ${AndIf} $R3 != ".."
      StrCpy $R1 1
      ${Break}
    ${EndIf}
    FindNext $R2 $R3
  ${Loop}
  FindClose $R2
FunctionEnd

; A folder of the person's that already holds files (a copy of ffmpeg.exe of
; their own, say) is never installed into: Mivora goes into a Mivora folder
; inside it. The default folder and the recorded install's are Mivora's.
Function AvoidForeignFolder
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $INSTDIR == "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${OrIf} $INSTDIR == $R0
    Return
  ${EndIf}
  Call FolderIsForeign
  ${If} $R1 == 1
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
    Call FolderIsForeign
    ${If} $R1 == 1
      !insertmacro STOP 4 "$INSTDIR holds files that are not ${PRODUCT}'s. Choose another folder."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Each file is first written under its NEW name, beside what it replaces.
!macro INSTALL_NEW NAME
  Delete "$INSTDIR\${NAME}${NEW}"
  Delete "$INSTDIR\${NAME}${OLD}"
  Delete "$INSTDIR\${NAME}${NONE}"
  ; (So that an OLD or NONE name found later is this install's own.)
  ${If} ${FileExists} "$INSTDIR\${NAME}${OLD}"
  ${OrIf} ${FileExists} "$INSTDIR\${NAME}${NONE}"
    !insertmacro STOP 7 "$INSTDIR\${NAME}${OLD} is in the way. What was installed before is as it was."
  ${EndIf}
  File "/oname=${NAME}${NEW}" "${SOURCE_${NAME}}"
!macroend

; Then, once all are written, each is put in place, the file before it kept
; under its OLD name. $R9 becomes 1 at the first that cannot be.
!macro PUT_IN_PLACE NAME
  ${If} $R9 == 0
    ; (Testing the error flag clears it.)
    StrCpy $R9 1
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}${OLD}"
    ${Else}
      FileOpen $R7 "$INSTDIR\${NAME}${NONE}" w
      FileClose $R7
    ${EndIf}
    ${IfNot} ${Errors}
      Rename "$INSTDIR\${NAME}${NEW}" "$INSTDIR\${NAME}"
      ${IfNot} ${Errors}
        StrCpy $R9 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; Puts back what was there before: the old file, or no file.
!macro ROLL_BACK NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}${OLD}"
    Delete "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}${OLD}" "$INSTDIR\${NAME}"
  ${ElseIf} ${FileExists} "$INSTDIR\${NAME}${NONE}"
    Delete "$INSTDIR\${NAME}"
  ${EndIf}
  Delete "$INSTDIR\${NAME}${NONE}"
  Delete "$INSTDIR\${NAME}${NEW}"
!macroend

!macro INSTALL_NEW_UNINSTALLER
  Delete "$INSTDIR\uninstall.exe${NEW}"
  Delete "$INSTDIR\uninstall.exe${OLD}"
  Delete "$INSTDIR\uninstall.exe${NONE}"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe${OLD}"
  ${OrIf} ${FileExists} "$INSTDIR\uninstall.exe${NONE}"
    !insertmacro STOP 7 "$INSTDIR\uninstall.exe${OLD} is in the way. What was installed before is as it was."
  ${EndIf}
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe${NEW}"
  ${If} ${Errors}
    !insertmacro STOP 7 "${PRODUCT}'s uninstaller could not be written to $INSTDIR."
  ${EndIf}
!macroend

!macro FORGET_OLD NAME
  Delete "$INSTDIR\${NAME}${OLD}"
  Delete "$INSTDIR\${NAME}${NONE}"
!macroend

!macro REMOVE_NEW NAME
  Delete "$INSTDIR\${NAME}${NEW}"
!macroend

!define SOURCE_mivora.exe "${DESKTOP}"
!define SOURCE_mivora-cli.exe "${CLI}"
!define SOURCE_ffmpeg.exe "${ENCODER}"
!define SOURCE_NOTICES.txt "${NOTICES}"
!define SOURCE_ffmpeg-LICENSE.txt "${ENCODER_LICENSE}"
!define SOURCE_ffmpeg-SOURCE.txt "${ENCODER_SOURCE}"
!define SOURCE_LICENSE.txt "${LICENSE}"
!define SOURCE_README-Windows.txt "${README}"
!define SOURCE_copyright-ffmpeg.txt "${COPYRIGHTS}/copyright-ffmpeg.txt"
!define SOURCE_copyright-x264.txt "${COPYRIGHTS}/copyright-x264.txt"
!define SOURCE_copyright-dav1d.txt "${COPYRIGHTS}/copyright-dav1d.txt"
!define SOURCE_copyright-zlib.txt "${COPYRIGHTS}/copyright-zlib.txt"
!define SOURCE_copyright-brotli.txt "${COPYRIGHTS}/copyright-brotli.txt"
!define SOURCE_copyright-mingw-w64.txt "${COPYRIGHTS}/copyright-mingw-w64.txt"
!define SOURCE_copyright-gcc-mingw-w64.txt "${COPYRIGHTS}/copyright-gcc-mingw-w64.txt"
!define SOURCE_copyright-nsis.txt "${COPYRIGHTS}/copyright-nsis.txt"
!ifdef EXTRA_NAME
  !define SOURCE_${EXTRA_NAME} "${EXTRA}"
!endif

Section "-Install" SecInstall
  SetShellVarContext current
  Call AvoidForeignFolder
  Call TryFolder
  ${If} $0 != ""
    !insertmacro STOP 4 "$0"
  ${EndIf}
  StrCpy $Folder $INSTDIR
  !insertmacro WAIT_UNTIL_CLOSED
  ; Moving to another folder: the install there must be free to go too,
  ; before anything is written.
  Call FindRecordedElsewhere
  ${If} $Recorded != ""
    StrCpy $Folder $Recorded
    !insertmacro WAIT_UNTIL_CLOSED
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; Nothing of the install before is touched until every new file is
  ; written; a file that cannot be stops the install (.onInstFailed).
  SetOverwrite on
  !insertmacro FOR_EACH_PROGRAM INSTALL_NEW
  !insertmacro FOR_EACH_DOCUMENT INSTALL_NEW
  !insertmacro INSTALL_NEW_UNINSTALLER
  StrCpy $R9 0
  !insertmacro FOR_EACH_PROGRAM PUT_IN_PLACE
  !insertmacro FOR_EACH_DOCUMENT PUT_IN_PLACE
  !insertmacro PUT_IN_PLACE "uninstall.exe"
  ${If} $R9 == 1
    !insertmacro FOR_EACH_PROGRAM ROLL_BACK
    !insertmacro FOR_EACH_DOCUMENT ROLL_BACK
    !insertmacro ROLL_BACK "uninstall.exe"
    !insertmacro STOP 7 "A file of ${PRODUCT} in $INSTDIR could not be replaced. What was installed before is as it was."
  ${EndIf}
  ; Only now, with every file of this install in place, does the install in
  ; the other folder go; if it cannot, this one is taken back.
  ${If} $Recorded != ""
    Call RemoveRecordedElsewhere
    ${If} $R1 != 0
      !insertmacro FOR_EACH_PROGRAM ROLL_BACK
      !insertmacro FOR_EACH_DOCUMENT ROLL_BACK
      !insertmacro ROLL_BACK "uninstall.exe"
      RMDir "$INSTDIR"
      !insertmacro STOP $R1 "$R2"
    ${EndIf}
  ${EndIf}
  !insertmacro FOR_EACH_PROGRAM FORGET_OLD
  !insertmacro FOR_EACH_DOCUMENT FORGET_OLD
  !insertmacro FORGET_OLD "uninstall.exe"
  Call UpdateFileList

  ; Only now that every file is in place: the shortcut and the entry in Settings.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\mivora.exe" "" "$INSTDIR\mivora.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mivora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in place, so that whoever runs it (winget, a deployment tool) waits
  ; until it is done and gets its exit code.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${HOMEPAGE}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What this setup program installs, in KiB; the person's files don't count.
  SectionGetSize ${SecInstall} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstFailed
  ${If} $ExitCode == ""
    StrCpy $ExitCode 7
  ${EndIf}
  ; A file that could not be written: the new files written so far go.
  ${If} $INSTDIR != ""
    !insertmacro FOR_EACH_PROGRAM REMOVE_NEW
    !insertmacro FOR_EACH_DOCUMENT REMOVE_NEW
    !insertmacro REMOVE_NEW "uninstall.exe"
    ; (Only when empty: a folder this setup program made for nothing.)
    RMDir "$INSTDIR"
  ${EndIf}
  SetErrorLevel $ExitCode
FunctionEnd

; Whether mivora.exe will find a WebView2 runtime where it looks: a
; registration, machine-wide or for this user, whose folder holds the runtime.
Function RuntimeFound
  StrCpy $0 0
  SetRegView 32
  ${ForEach} $R1 0 1 + 1
    ${If} $R1 == 0
      ReadRegStr $R2 HKLM "${RUNTIME_KEY}" "EBWebView"
    ${Else}
      ReadRegStr $R2 HKCU "${RUNTIME_KEY}" "EBWebView"
    ${EndIf}
    ${If} $R2 != ""
    ${AndIf} ${FileExists} "$R2\EBWebView\x64\EmbeddedBrowserWebView.dll"
      StrCpy $0 1
    ${EndIf}
  ${Next}
  SetRegView default
FunctionEnd

Function FinishPre
  Call RuntimeFound
  StrCpy $RuntimeThere $0
  ${If} $RuntimeThere == 1
    StrCpy $FinishText "${PRODUCT} is installed.$\r$\n$\r$\nClick Finish to close Setup."
  ${Else}
    StrCpy $FinishText "${PRODUCT} is installed, but it needs Microsoft's WebView2 Runtime, which is not installed on this computer. Install it from the link below, then start ${PRODUCT}.$\r$\n$\r$\n${RUNTIME_DOWNLOAD}"
  ${EndIf}
FunctionEnd

Function FinishShow
  ${If} $RuntimeThere == 1
    ShowWindow $mui.FinishPage.Link ${SW_HIDE}
  ${Else}
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
    EnableWindow $mui.FinishPage.Run 0
  ${EndIf}
FunctionEnd

!macro REMOVE_FILE NAME
  Delete "$INSTDIR\${NAME}"
!macroend

; Removes every file the file list names.
Function un.RemoveListed
  ClearErrors
  FileOpen $R0 "$INSTDIR\${FILE_LIST}" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $R0 $R2
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${TrimNewLines} $R2 $R2
    Call un.PlainName
    ${If} $R3 == 1
      Delete "$INSTDIR\$R2"
    ${EndIf}
  ${Loop}
  FileClose $R0
  Delete "$INSTDIR\${FILE_LIST}"
FunctionEnd

Section "-un.Program"
  SetShellVarContext current
  StrCpy $ExitCode ""
  StrCpy $Folder $INSTDIR
  !insertmacro WAIT_UNTIL_CLOSED
  !insertmacro FOR_EACH_PROGRAM REMOVE_FILE
  !insertmacro FOR_EACH_DOCUMENT REMOVE_FILE
  Call un.RemoveListed
  Delete "$INSTDIR\uninstall.exe"
  ; Run in place (_?=), it cannot delete itself: it moves itself out, into
  ; the temporary folder, which Windows' clean-up empties.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
  ${AndIf} $EXEPATH == "$INSTDIR\uninstall.exe"
    GetTempFileName $R0
    Delete $R0
    Rename "$INSTDIR\uninstall.exe" $R0
    Delete /REBOOTOK $R0
  ${EndIf}
  ; Only when empty: whatever the person put there stays.
  RMDir "$INSTDIR"
  ; The entry in Settings and the shortcut are the recorded install's: they
  ; go only when that install is this one.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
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
