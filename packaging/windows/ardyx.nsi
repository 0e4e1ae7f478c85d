; The Windows installer: the program with its Tcl/Tk runtime in Program Files, a Start-menu
; shortcut that starts it through the launcher, Explorer's context-menu entry "使用Ardyx安全卫士扫描"
; for files and folders (for all users, as the installation is), and an uninstaller registered
; in Add/Remove Programs that removes all three. Built by scripts/build-installer.sh, which passes:
;   DIST      the program's folder (bin\ with the program and its launcher, lib\ and share\)
;   ICON      the application icon (.ico)
;   VERSION   the project's version, three numbers
;   OUTFILE   the installer to write
;   SIGN      optional: the command that signs an executable in place (packaging/windows/sign.sh);
;             it signs the uninstaller before it is embedded and the installer once written
;   UNINSTALLER_COPY  optional, with SIGN: where a copy of the signed uninstaller is left
; Both the installer and the uninstaller take /S to run silently.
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

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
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

  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Classes\*\${SCAN_VERB}"
  DeleteRegKey HKLM "Software\Classes\Directory\${SCAN_VERB}"

  ; The users' files stay. The per-user folder is named for the user running the uninstaller.
  SetShellVarContext current
  DetailPrint "扫描日志、缓存和隔离区未删除，保留在每位用户的 ${USER_FOLDER} 中（您的：$LOCALAPPDATA\Ardyx）"
SectionEnd
