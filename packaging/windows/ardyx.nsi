; The Windows installer: the program with its Tcl/Tk runtime in Program Files, a Start-menu
; shortcut that starts it through the launcher, Explorer's context-menu entry "使用Ardyx安全卫士扫描"
; for files and folders (for all users, as the installation is), and an uninstaller registered
; in Add/Remove Programs that removes all three. The command-line scanner ardyx-scan.exe is
; installed beside the program; its folder goes into the installing user's PATH only when that
; component is ticked (or /ADDTOPATH is given, also with /S), and the uninstaller takes out what
; the installer put in. Built by scripts/build-installer.sh, which passes:
;   DIST      the program's folder (bin\ with the program and its launcher, lib\ and share\)
;   ICON      the application icon (.ico)
;   VERSION   the project's version, three numbers
;   OUTFILE   the installer to write
;   SIGN      optional: the command that signs an executable in place (packaging/windows/sign.sh);
;             it signs the uninstaller before it is embedded and the installer once written
;   UNINSTALLER_COPY  optional, with SIGN: where a copy of the signed uninstaller is left
; Both the installer and the uninstaller take /S to run silently; the installer also /ADDTOPATH.
Unicode true
Target amd64-unicode
; The manifest: DPI awareness per monitor (the system's, where that is unknown), paths past
; MAX_PATH, Windows 10 and 11. The installer and the uninstaller write to Program Files and
; HKLM, so they ask for administrator rights instead of running as the invoker.
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
ManifestLongPathAware true
ManifestSupportedOS Win10
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef DIST | ICON | VERSION | OUTFILE
  !error "DIST, ICON, VERSION and OUTFILE must be defined (scripts/build-installer.sh)"
!endif

!ifdef SIGN
  !ifdef UNINSTALLER_COPY
    !uninstfinalize '${SIGN} "%1" "${UNINSTALLER_COPY}"' = 0
  !else
    !uninstfinalize '${SIGN} "%1"' = 0
  !endif
  !finalize '${SIGN} "%1"' = 0
!endif

!define PRODUCT "Ardyx安全卫士"
!define PUBLISHER "Ardyx"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ardyx"
; The context-menu verb, under every file (*) and every folder (Directory).
!define SCAN_VERB "shell\ArdyxScan"
!define SCAN_TEXT "使用Ardyx安全卫士扫描"
; Where every user's own files are: the launcher runs the program in %LOCALAPPDATA%\Ardyx,
; and the program keeps its quarantine in the same folder.
!define USER_FOLDER "%LOCALAPPDATA%\Ardyx"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Ardyx"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

; The version information of the installer and of the uninstaller it writes.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} 已卸载"
!define MUI_FINISHPAGE_TEXT "程序文件已删除。$\r$\n$\r$\n每位用户的扫描日志、缓存和隔离区（scan_logs.json、safe_cache.pkl、NorvekAntivirus_Quarantine 等）未删除，保留在该用户的 ${USER_FOLDER} 文件夹中。$\r$\n$\r$\n您的文件位于：$LOCALAPPDATA\Ardyx"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "SimpChinese"

; A running program keeps its executable and DLLs open, so they could be neither replaced nor
; removed: every running instance is ended first, as a new start of the program ends the one
; before it.
!macro EndRunningProgram
  DetailPrint "正在结束运行中的 ${PRODUCT}..."
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM norvek_antivirus.exe'
  Pop $0
  ; 0: ended, 128: none was running; either way give the system a moment to release the files.
  Sleep 500
!macroend

!macro WriteScanVerb CLASS
  WriteRegStr HKLM "Software\Classes\${CLASS}\${SCAN_VERB}" "" "${SCAN_TEXT}"
  WriteRegStr HKLM "Software\Classes\${CLASS}\${SCAN_VERB}" "Icon" "$INSTDIR\bin\ardyx-launcher.exe,0"
  WriteRegStr HKLM "Software\Classes\${CLASS}\${SCAN_VERB}\command" "" \
    '"$INSTDIR\bin\ardyx-launcher.exe" "%1"'
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext all

  !insertmacro EndRunningProgram
  ; The program's own files. A reinstallation replaces them; files of an older version that
  ; the new one no longer has go with the old folders.
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\lib"
  RMDir /r "$INSTDIR\share"
  SetOutPath "$INSTDIR\bin"
  File "${DIST}/bin/*.exe"
  File "${DIST}/bin/*.dll"
  SetOutPath "$INSTDIR\lib"
  File /r "${DIST}/lib/*"
  ; The colour images of the window's symbols, which Tk on Windows cannot draw as text.
  SetOutPath "$INSTDIR\share"
  File /r "${DIST}/share/*"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's target is the launcher; its "start in" folder does not matter, the
  ; launcher picks each user's own folder when it runs.
  SetOutPath "$INSTDIR\bin"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\bin\ardyx-launcher.exe" "" \
    "$INSTDIR\bin\ardyx-launcher.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\ardyx-launcher.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Explorer runs the launcher with the chosen item (once per item of a selection: a start with
  ; paths hands them to the instance already running, which scans them together).
  !insertmacro WriteScanVerb "*"
  !insertmacro WriteScanVerb "Directory"
  ; EstimatedSize is in KiB.
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; ---- the user's PATH --------------------------------------------------------------------------
; The folder that holds ardyx-scan.exe, and where the installer notes that it put it into the
; user's PATH (so that the uninstaller takes out only an entry of its own).
!define PATH_FOLDER "$INSTDIR\bin"
!define PATH_NOTE_KEY "Software\Ardyx"
!define PATH_NOTE_VALUE "PathEntry"

!macro PathFunctions UN
; ${UN}PathWithout: the ';'-separated list $R0 without the entries equal to $R1 (case-blind, with or
; without a trailing backslash) in $R5; $R6 is 1 when there was such an entry, else 0. Empty
; entries are dropped.
Function ${UN}PathWithout
  Push $R0
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R5 ""
  StrCpy $R6 0
  ${Do}
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    ; The length of the first entry.
    StrCpy $R2 0
    ${Do}
      StrCpy $R3 $R0 1 $R2
      ${If} $R3 == ""
      ${OrIf} $R3 == ";"
        ${Break}
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
    ; (A length of 0 would copy the whole rest.)
    ${If} $R2 == 0
      StrCpy $R4 ""
    ${Else}
      StrCpy $R4 $R0 $R2
    ${EndIf}
    IntOp $R2 $R2 + 1
    StrCpy $R0 $R0 "" $R2
    ${If} $R4 == $R1
    ${OrIf} $R4 == "$R1\"
      StrCpy $R6 1
    ${ElseIf} $R4 != ""
      ${If} $R5 == ""
        StrCpy $R5 $R4
      ${Else}
        StrCpy $R5 "$R5;$R4"
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R0
FunctionEnd

; ${UN}ReadUserPath: reads the user's PATH into $R0 unexpanded. $R7 is 1 when it may be longer
; than NSIS can hold (the value would come back cut short, or not at all, and writing it back
; would lose it): it must then be left alone.
Function ${UN}ReadUserPath
  StrCpy $R7 0
  ClearErrors
  ReadRegStr $R0 HKCU "Environment" "Path"
  ${If} ${Errors}
    StrCpy $R0 ""
    ; No value, or one that could not be read whole: only the first may be written.
    StrCpy $R2 0
    ${Do}
      EnumRegValue $R3 HKCU "Environment" $R2
      ${If} $R3 == ""
        ${Break}
      ${EndIf}
      ${If} $R3 == "Path"
        StrCpy $R7 1
        Return
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
  ${EndIf}
  StrLen $R2 $R0
  StrLen $R3 "${PATH_FOLDER}"
  IntOp $R3 ${NSIS_MAX_STRLEN} - $R3
  IntOp $R3 $R3 - 2
  ${If} $R2 >= $R3
    StrCpy $R7 1
  ${Else}
    StrCpy $R7 0
  ${EndIf}
FunctionEnd
!macroend
!insertmacro PathFunctions ""
!insertmacro PathFunctions "un."

Section /o "把命令行扫描程序 ardyx-scan 加入 PATH（当前用户）" SecPath
  Call ReadUserPath
  ${If} $R7 == 1
    DetailPrint "PATH 太长，未修改；请手动把 ${PATH_FOLDER} 加入 PATH"
    MessageBox MB_OK|MB_ICONEXCLAMATION "您的 PATH 太长，安装程序无法安全地修改它。$\r$\n请手动把以下文件夹加入 PATH：$\r$\n${PATH_FOLDER}" /SD IDOK
    Return
  ${EndIf}
  StrCpy $R1 "${PATH_FOLDER}"
  Call PathWithout
  ${If} $R6 == 1
    DetailPrint "PATH 中已有 ${PATH_FOLDER}"
    Return
  ${EndIf}
  ; The user's value as it was, then this folder.
  StrCpy $R2 $R0 "" -1
  ${If} $R0 == ""
    StrCpy $R5 "${PATH_FOLDER}"
  ${ElseIf} $R2 == ";"
    StrCpy $R5 "$R0${PATH_FOLDER}"
  ${Else}
    StrCpy $R5 "$R0;${PATH_FOLDER}"
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $R5
  WriteRegStr HKCU "${PATH_NOTE_KEY}" "${PATH_NOTE_VALUE}" "${PATH_FOLDER}"
  DetailPrint "已把 ${PATH_FOLDER} 加入 PATH"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

LangString DESC_SecProgram ${LANG_SIMPCHINESE} "程序、开始菜单快捷方式、资源管理器的右键菜单和命令行扫描程序 ardyx-scan.exe。"
LangString DESC_SecPath ${LANG_SIMPCHINESE} "在命令提示符和 PowerShell 中直接运行 ardyx-scan。只修改运行安装程序的用户的 PATH；卸载时移除。"
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DESC_SecProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_SecPath)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro EndRunningProgram
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  ; Only what the installer put there: a folder chosen by the user may hold other files.
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\lib"
  RMDir /r "$INSTDIR\share"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; The PATH entry the installer made for this user, and only that one.
  ClearErrors
  ReadRegStr $R1 HKCU "${PATH_NOTE_KEY}" "${PATH_NOTE_VALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $R1 != ""
    Call un.ReadUserPath
    ${If} $R7 == 1
      DetailPrint "PATH 太长，未修改；请手动从 PATH 中删除 $R1"
    ${Else}
      Call un.PathWithout
      ${If} $R6 == 1
        ${If} $R5 == ""
          DeleteRegValue HKCU "Environment" "Path"
        ${Else}
          WriteRegExpandStr HKCU "Environment" "Path" $R5
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${EndIf}
    ${EndIf}
    DeleteRegValue HKCU "${PATH_NOTE_KEY}" "${PATH_NOTE_VALUE}"
    DeleteRegKey /ifempty HKCU "${PATH_NOTE_KEY}"
  ${EndIf}

  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Classes\*\${SCAN_VERB}"
  DeleteRegKey HKLM "Software\Classes\Directory\${SCAN_VERB}"

  ; The users' files stay. The per-user folder is named for the user running the uninstaller.
  SetShellVarContext current
  DetailPrint "扫描日志、缓存和隔离区未删除，保留在每位用户的 ${USER_FOLDER} 中（您的：$LOCALAPPDATA\Ardyx）"
SectionEnd
