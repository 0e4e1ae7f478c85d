#!/usr/bin/env bash
# Builds the Windows installer (scripts/build-installer.sh, from the Windows build of
# scripts/build-windows.sh) and checks it under wine, in private namespaces with an X server and a new wine prefix of its own:
#   - the five executables (installer, uninstaller, program, launcher, command-line scanner):
#     Authenticode signatures
#     that verify, the program and the launcher GUI-subsystem programs with their manifest and
#     version information;
#   - a silent installation (/S): the program's files in Program Files, the Start-menu
#     shortcut and the Add/Remove Programs entry with its values;
#   - the launcher: a file in the way of the user's folder is reported in a message box and the
#     program is not started;
#   - the program started through the shortcut: it makes and runs in %LOCALAPPDATA%\Ardyx,
#     writes its three start-up entries to scan_logs.json there and its developer's lines to
#     norvek_antivirus.out there, and shows one window and no console;
#   - the window's close button (WM_CLOSE): with a tray icon the window hides and the program
#     goes on, without one the program exits; the outcome seen is named;
#   - a second start from the shortcut: the same folder, the log kept across the runs;
#   - Explorer's context-menu entry for files and folders ("使用Ardyx安全卫士扫描", its icon and
#     command): its command run on a file as Explorer runs it hands the file to the running
#     instance, which scans it;
#   - the command-line scanner: installed beside the program, a console program, it finds the
#     test file in a folder with a Chinese name (status 1, its JSON line in UTF-8); the user's
#     PATH is left alone unless /ADDTOPATH (the component) is given, which appends the folder
#     once, keeps what was there, and leaves a PATH too long to rewrite safely untouched;
#   - a silent uninstallation: the program's files, the shortcut, the entry and the context-menu
#     entries are gone, the user's files are left as they were, and the user's PATH is as it
#     was before the installer added to it.
# Every wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
setup="$build/ardyx-setup.exe"

if [ "${1:-}" != "--inside" ]; then
  bash scripts/install-deps.sh --windows
  bash scripts/build-installer.sh
  # Everything wine starts lives and ends inside these namespaces.
  exec unshare --net --pid --fork --mount-proc --kill-child bash "$0" --inside
fi

triplet=x86_64-w64-mingw32
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ardyx-installer-test.XXXXXX")
export WINEPREFIX="$scratch/prefix"
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installers, no debugger waiting on a crash, and no menu entries written into
# this machine's desktop for the shortcuts the installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "--- $*"; }

xvfb_pid=
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

display_file="$scratch/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$display_file")"
export DISPLAY

# The helper that finds and closes the program's window from inside wine.
"$triplet-g++-posix" -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -static \
  -o "$scratch/window-tool.exe" packaging/windows/window-tool.cpp

# wine with a bound on its time; the output loses its carriage returns.
w() {  # SECONDS ARGS...
  local limit=$1
  shift
  timeout --kill-after=10 "$limit" wine "$@" | tr -d '\r'
}
win_env() { w 60 cmd /c echo "%$1%"; }
unix_path() { winepath -u "$1" 2>/dev/null; }
window_state() { w 60 "$scratch/window-tool.exe" query 2>/dev/null || true; }
window_is() { [[ $(window_state) == "window=$1 "* ]]; }  # visible, hidden or none

# The unix pids of the running wine processes whose command line names the executable.
pids_of() {  # EXE-NAME
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/cmdline" | head -n 1 | grep -qiF -- "$1"; } 2>/dev/null &&
      echo "${p#/proc/}"
  done
  return 0
}
wait_until() {  # SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}
end_program() {
  local pid
  for pid in $(pids_of norvek_antivirus.exe); do kill "$pid" 2>/dev/null || true; done
  wait_until 30 no_program || fail "the program did not end"
}
no_program() { [ -z "$(pids_of norvek_antivirus.exe)" ]; }

# The log's messages, one a line (nothing when the file is missing or not a JSON list).
log_messages() {  # FILE
  jq -r '.[].message' "$1" 2>/dev/null || true
}
log_has() {  # FILE COUNT: at least COUNT entries
  [ "$(log_messages "$1" | wc -l)" -ge "$2" ]
}

# The signatures verify against the throw-away certificate of build-installer.sh when it made
# one, else against the system's certificates.
verify=(verify)
[ ! -f "$build/installer/test-signing.crt" ] || verify+=(-CAfile "$build/installer/test-signing.crt")
signed() { osslsigncode "${verify[@]}" -in "$1" >/dev/null 2>&1; }
# "PE subsystem: N" of an executable: 2 a GUI program, 3 a console program.
subsystem() {
  "$triplet-objdump" -p "$1" | sed -n 's/^Subsystem[[:space:]]*\([0-9a-f]*\).*/\1/p' |
    sed 's/^0*//'
}
# The UTF-16 version string `FileVersion` of an executable's version information.
file_version() {
  python3 -c 'import sys
d = open(sys.argv[1], "rb").read()
k = "FileVersion".encode("utf-16-le")
i = d.find(k)
if i >= 0:
    t = d[i + len(k):i + len(k) + 64].decode("utf-16-le", "replace").strip("\0")
    print(t.split("\0")[0])' "$1"
}
# What the Windows loader reads from an executable's manifest.
has_manifest() {
  local want
  for want in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '>true/pm<' \
    '>PerMonitorV2' 'longPathAware' '>UTF-8</activeCodePage>'; do
    grep -qaF -- "$want" "$1" || { echo "no $want"; return 1; }
  done
}

step "the signed executables"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
signed "$setup" || fail "the installer's signature does not verify"
for exe in norvek_antivirus.exe ardyx-launcher.exe ardyx-scan.exe; do
  f="$build/installer/dist/bin/$exe"
  signed "$f" || fail "$exe: the signature does not verify"
  want=2 # Windows GUI
  [ "$exe" != ardyx-scan.exe ] || want=3 # console
  [ "$(subsystem "$f")" = $want ] || fail "$exe: PE subsystem $(subsystem "$f"), not $want"
  [ "$(file_version "$f")" = "$version" ] || fail "$exe: version '$(file_version "$f")', not $version"
  problem=$(has_manifest "$f") || fail "$exe: manifest: $problem"
done
echo "sizes: installer $(stat -c %s "$setup"), program $(stat -c %s "$build/installer/dist/bin/norvek_antivirus.exe"), launcher $(stat -c %s "$build/installer/dist/bin/ardyx-launcher.exe") bytes"
[ "$(stat -c %s "$setup")" -le $((15 * 1024 * 1024)) ] || fail "the installer is over 15 MiB"

step "preparing a new wine prefix"
wineserver -p
timeout 300 wineboot -i >/dev/null 2>&1 || true
bash scripts/wine-sandbox.sh "$WINEPREFIX"
w 120 cmd /c exit >/dev/null 2>&1 || true

program_files=$(win_env ProgramW6432)
common_data=$(win_env ProgramData)
local_data=$(win_env LOCALAPPDATA)
[ -n "$program_files" ] && [ -n "$common_data" ] && [ -n "$local_data" ] ||
  { echo "wine did not name its folders" >&2; exit 1; }
install_dir="$program_files\\Ardyx"
install_unix=$(unix_path "$install_dir")
shortcut="$common_data\\Microsoft\\Windows\\Start Menu\\Programs\\Ardyx安全卫士.lnk"
shortcut_unix=$(unix_path "$shortcut")
user_unix=$(unix_path "$local_data\\Ardyx")
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ardyx'

# The uninstall entry's values as NAME=VALUE lines, from reg's UTF-16 export; empty without it.
uninstall_entry() {
  local file="$scratch/entry.reg"
  rm -f "$file"
  w 60 reg export "$key" "$(winepath -w "$file")" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' |
    sed -n 's/^"\([^"]*\)"=\(.*\)$/\1=\2/p' | sed 's/\\\\/\\/g'
}

# The values of one key as NAME=VALUE lines (the default value as @), from reg's UTF-16 export;
# empty without the key. Subkeys are not read.
reg_values() {  # KEY
  local file="$scratch/values.reg"
  rm -f "$file"
  w 60 reg export "$1" "$(winepath -w "$file")" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' |
    awk '/^\[/ {if (seen++) exit; next} /^(@|")/' |
    sed -n 's/^"\([^"]*\)"=\(.*\)$/\1=\2/p; s/^@=\(.*\)$/@=\1/p' | sed 's/\\\\/\\/g'
}
verb_keys=('HKLM\Software\Classes\*\shell\ArdyxScan' 'HKLM\Software\Classes\Directory\shell\ArdyxScan')

step "installing silently"
status=0
w 300 "$setup" /S || status=$?
[ $status -eq 0 ] || fail "the installer exited with $status"
for f in bin/norvek_antivirus.exe bin/ardyx-launcher.exe bin/tcl86.dll bin/tk86.dll \
  bin/zlib1.dll lib/tcl8.6/init.tcl lib/tk8.6/tk.tcl lib/tkdnd2.6/tkdnd26.dll \
  lib/tkdnd2.6/pkgIndex.tcl share/ardyx/emoji/1f6e1-64.png uninstall.exe; do
  [ -f "$install_unix/$f" ] || fail "not installed: $install_dir\\$f"
done
for exe in bin/norvek_antivirus.exe bin/ardyx-launcher.exe bin/ardyx-scan.exe; do
  cmp -s "$build/installer/dist/$exe" "$install_unix/$exe" || fail "the installed $exe differs from the build's"
done
signed "$install_unix/uninstall.exe" || fail "the uninstaller's signature does not verify"
[ "$(file_version "$install_unix/uninstall.exe")" = "$version" ] ||
  fail "the uninstaller's version is '$(file_version "$install_unix/uninstall.exe")', not $version"
[ -f "$shortcut_unix" ] || fail "no Start-menu shortcut $shortcut"
entry=$(uninstall_entry)
printf '%s\n' "$entry"
expect_value() {  # NAME VALUE (as the export writes it)
  grep -qxF -- "$1=$2" <<<"$entry" || fail "uninstall entry: $1 is not $2"
}
expect_value DisplayName '"Ardyx安全卫士"'
expect_value DisplayVersion "\"$version\""
expect_value Publisher '"Ardyx"'
expect_value InstallLocation "\"$install_dir\""
expect_value UninstallString "\"\\\"$install_dir\\uninstall.exe\\\"\""
expect_value QuietUninstallString "\"\\\"$install_dir\\uninstall.exe\\\" /S\""

# The context-menu entry for files and folders: its text, icon and the command Explorer runs.
for verb in "${verb_keys[@]}"; do
  values=$(reg_values "$verb")
  grep -qxF '@="使用Ardyx安全卫士扫描"' <<<"$values" || fail "$verb: the text is not 使用Ardyx安全卫士扫描"
  grep -qxF "Icon=\"$install_dir\\bin\\ardyx-launcher.exe,0\"" <<<"$values" || fail "$verb: no icon"
  command=$(reg_values "$verb\\command")
  [ "$command" = "@=\"\\\"$install_dir\\bin\\ardyx-launcher.exe\\\" \\\"%1\\\"\"" ] ||
    fail "$verb: the command is $command"
done

step "the command-line scanner"
sample="$scratch/样本 文件夹/eicar.com"
mkdir -p "${sample%/*}"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$sample"
status=0
w 120 "$install_unix/bin/ardyx-scan.exe" --json --no-cache "$(winepath -w "${sample%/*}")" \
  >"$scratch/scan.json" 2>/dev/null || status=$?
[ $status -eq 1 ] || fail "ardyx-scan.exe: status $status, not 1"
grep -qF "样本 文件夹\\\\eicar.com\",\"threat\":\"EICAR-Test-File\"" "$scratch/scan.json" ||
  fail "ardyx-scan.exe: no finding line in UTF-8: $(head -c 400 "$scratch/scan.json")"

step "the user's PATH"
# The user's PATH value as reg shows it; empty when there is none.
user_path() {
  { w 60 reg query 'HKCU\Environment' /v Path 2>/dev/null || true; } |
    sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
set_user_path() { w 60 reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null; }
bin_dir="$install_dir\\bin"
case ";$(user_path);" in *";$bin_dir;"*) fail "the default installation changed the user's PATH" ;; esac
set_user_path 'C:\mytools;D:\more'
w 300 "$setup" /S /ADDTOPATH || fail "the installer with /ADDTOPATH failed"
[ "$(user_path)" = "C:\\mytools;D:\\more;$bin_dir" ] || fail "PATH after /ADDTOPATH: '$(user_path)'"
w 300 "$setup" /S /ADDTOPATH || fail "the second installer with /ADDTOPATH failed"
[ "$(user_path)" = "C:\\mytools;D:\\more;$bin_dir" ] || fail "PATH after a second /ADDTOPATH: '$(user_path)'"
# A value longer than the installer can hold is never written back cut short.
long="C:\\$(printf 'x%.0s' $(seq 1100))"
set_user_path "$long"
w 300 "$setup" /S /ADDTOPATH || fail "the installer with /ADDTOPATH and a long PATH failed"
[ "$(user_path)" = "$long" ] || fail "a PATH too long to rewrite was changed"
set_user_path "C:\\mytools;D:\\more;$bin_dir"

step "the launcher with a file in the way of the user's folder"
[ ! -e "$user_unix" ] || fail "the user's folder exists before the first start"
mkdir -p "$(dirname "$user_unix")"
touch "$user_unix"
timeout --kill-after=10 120 wine "$install_unix/bin/ardyx-launcher.exe" >/dev/null 2>&1 &
launcher=$!
if wait_until 60 w 30 "$scratch/window-tool.exe" dismiss; then
  status=0
  wait "$launcher" || status=$?
  [ $status -eq 1 ] || fail "blocked folder: the launcher exited with $status, not 1"
else
  fail "blocked folder: no message box"
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
fi
no_program || fail "blocked folder: the program was started"
rm -f "$user_unix"

step "starting the program through the shortcut"
w 60 start "$shortcut" || fail "wine could not start the shortcut"
log="$user_unix/scan_logs.json"
if ! wait_until 180 log_has "$log" 3; then
  fail "no three start-up entries in $local_data\\Ardyx\\scan_logs.json"
  w 30 "$scratch/window-tool.exe" query || true
  exit 1
fi
messages=$(log_messages "$log")
printf '%s\n' "$messages"
{
  read -r line1 && [ "$line1" = "Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)" ] &&
    read -r line2 && [[ $line2 =~ ^病毒库:\ [0-9]+\ 条$ ]] &&
    read -r line3 && [ "$line3" = "实时监控已开启" ] && ! read -r _
} <<<"$messages" || fail "the start-up entries are not the three expected"
found=$(find "$WINEPREFIX/drive_c/" -name scan_logs.json -exec realpath {} +)
[ "$found" = "$(realpath "$log")" ] || fail "scan_logs.json written elsewhere: $found"
first=$(pids_of norvek_antivirus.exe)
[ -n "$first" ] || fail "the program is not running"
grep -q '^\[DB\] ' "$user_unix/norvek_antivirus.out" 2>/dev/null ||
  fail "no [DB] line in $local_data\\Ardyx\\norvek_antivirus.out"
wait_until 60 window_is visible || fail "no visible main window"
# A moment for a console window to come up, were there one.
sleep 2
windows=$(w 30 "$scratch/window-tool.exe" count)
echo "windows shown: $windows"
[ "$windows" = "program=1 console=0" ] || fail "not one window without a console: $windows"

step "closing the window"
wait_until 60 window_is visible || fail "no visible main window"
before=$(window_state)
echo "before: $before"
w 30 "$scratch/window-tool.exe" close || fail "could not send WM_CLOSE to the main window"
if [[ $before == *tray=yes* ]]; then
  # The window leaves the screen, the program goes on.
  if wait_until 60 window_is hidden; then
    sleep 2
    [ -n "$(pids_of norvek_antivirus.exe)" ] || fail "hidden to the tray, but the program ended"
    echo "outcome: the window hid to the tray and the program kept running"
  else
    fail "with a tray icon the window did not hide: $(window_state)"
  fi
else
  if wait_until 60 no_program; then
    echo "outcome: no tray icon, the program exited"
    [ "$(log_messages "$log" | tail -n 1)" = "正在关闭..." ] ||
      fail "the exit wrote no closing entry"
  else
    fail "without a tray icon the program did not exit: $(window_state)"
  fi
fi

step "a second start through the shortcut"
count=$(log_messages "$log" | wc -l)
w 60 start "$shortcut" || fail "wine could not start the shortcut again"
wait_until 180 log_has "$log" $((count + 3)) || fail "the second start wrote no start-up entries"
# Only one instance runs: an earlier one that hid to the tray is ended by the new start.
wait_until 30 eval '[ "$(pids_of norvek_antivirus.exe | wc -l)" -eq 1 ]' ||
  fail "not exactly one instance runs: $(pids_of norvek_antivirus.exe | tr '\n' ' ')"
for pid in $first; do
  ! kill -0 "$pid" 2>/dev/null || fail "the first instance still runs after the second start"
done

step "the context-menu entry on a file, as Explorer runs it"
# The command with %1 replaced by the chosen file: the launcher with the file's path, which it
# passes on to a start that hands it to the running instance.
mkdir -p "$WINEPREFIX/drive_c/verb test"
printf 'echo hello\r\n' >"$WINEPREFIX/drive_c/verb test/样本 1.bat"
chosen='C:\verb test\样本 1.bat'
running_before=$(pids_of norvek_antivirus.exe)
w 60 "$install_unix/bin/ardyx-launcher.exe" "$chosen" || fail "the context-menu command failed"
verb_scanned() { log_messages "$log" | grep -qxF "开始自定义扫描: $chosen"; }
wait_until 120 verb_scanned || fail "the file chosen in the context menu was not scanned"
wait_until 60 eval 'log_messages "$log" | grep -q "^自定义扫描完成"' ||
  fail "the context-menu scan did not finish"
[ "$(pids_of norvek_antivirus.exe)" = "$running_before" ] ||
  fail "the context-menu start did not hand its path to the running instance: $(pids_of norvek_antivirus.exe | tr '\n' ' ')"

step "uninstalling silently while the program runs"
# The user's folders and files with their contents.
user_files() { (cd "$user_unix" && find . -type d | sort && find . -type f -exec sha256sum {} + | sort); }
user_files >"$scratch/user-before"
w 120 "$install_unix/uninstall.exe" /S || fail "the uninstaller failed to start"
# The uninstaller runs on from a copy of itself in the temporary folder.
gone() {
  [ ! -e "$install_unix" ] && [ ! -e "$shortcut_unix" ] && [ -z "$(uninstall_entry)" ] &&
    [ -z "$(reg_values "${verb_keys[0]}")" ] && [ -z "$(reg_values "${verb_keys[1]}")" ]
}
wait_until 180 gone || fail "left after uninstalling: $(ls -A "$install_unix" 2>/dev/null | tr '\n' ' ')\
$([ -e "$shortcut_unix" ] && echo ' the shortcut')$([ -n "$(uninstall_entry)" ] && echo ' the entry')\
$([ -n "$(reg_values "${verb_keys[0]}")$(reg_values "${verb_keys[1]}")" ] && echo ' the context-menu entries')"
no_program || { fail "the uninstaller left the program running"; end_program; }
user_files >"$scratch/user-after"
echo "the user's files:"
cat "$scratch/user-before"
grep -q scan_logs.json "$scratch/user-before" && grep -q NorvekAntivirus_Quarantine "$scratch/user-before" ||
  fail "no user files to keep"
cmp -s "$scratch/user-before" "$scratch/user-after" ||
  fail "the uninstaller changed the user's files: $(diff "$scratch/user-before" "$scratch/user-after")"
[ "$(user_path)" = 'C:\mytools;D:\more' ] || fail "PATH after uninstalling: '$(user_path)'"

if [ $failures -ne 0 ]; then
  echo "installer test: $failures failure(s)" >&2
  exit 1
fi
echo "installer test: all checks passed ($setup)"
