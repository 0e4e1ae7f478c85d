#!/usr/bin/env bash
# Builds the Debian package in a release tree of its own (build-pkg, no tests or benchmarks,
# prefix /usr) and checks it without installing it on this machine:
#   - its file list and modes, and its control fields and dependencies;
#   - that apt could install it here (a simulated `apt-get install ./….deb`);
#   - extracted into a scratch root: the menu entry passes desktop-file-validate and names the
#     installed launcher (with %F) and icon, and offers the program for folders and the judged
#     file types, each known to the shared MIME database; the KDE service menu's action;
#   - the launcher, run beside a stand-in program: the state folder, its mode, the directory
#     the program runs in, the caller's umask and exit status, the paths passed on absolute;
#   - the extracted program itself, started through the launcher under Xvfb: it runs in the
#     state folder and writes scan_logs.json there;
#   - the extracted ardyx-scan: the test file found (status 1), its caches in the state folder,
#     and the fleet examples' files (the systemd units pass systemd-analyze verify where it runs,
#     the XML and JSON parse).
# The last step starts norvek_antivirus, which ends any other running instance, so it is
# skipped when one is running (CI runs this script after the test suite, never beside it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ARDYX_PKG_BUILD_DIR:-build-pkg}
cmake -S . -B "$build" -G Ninja -DARDYX_TESTS=OFF -DARDYX_BENCH=OFF -DARDYX_FUZZ=OFF \
  -DARDYX_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack --config CPackConfig.cmake)

shopt -s nullglob
debs=("$build"/packages/ardyx_*.deb)
shopt -u nullglob
if [ ${#debs[@]} -ne 1 ]; then
  echo "expected one ardyx_*.deb in $build/packages, found ${#debs[@]}" >&2
  exit 1
fi
deb=$(realpath "${debs[0]}")
echo "package: $deb"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ardyx-pkg-test.XXXXXX")
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- file list ------------------------------------------------------------------------------
contents=$(dpkg-deb --contents "$deb")
printf '%s\n' "$contents"
# mode and path of every entry, e.g. "-rwxr-xr-x ./usr/bin/norvek_antivirus"
entries=$(awk '{print $1, $6}' <<<"$contents")
expect_entry() {  # MODE PATH
  grep -qxF -- "$1 ./$2" <<<"$entries" || fail "package lacks $2 with mode $1"
}
expect_entry -rwxr-xr-x usr/bin/norvek_antivirus
expect_entry -rwxr-xr-x usr/bin/ardyx-launcher
expect_entry -rw-r--r-- usr/share/applications/ardyx.desktop
expect_entry -rw-r--r-- usr/share/kio/servicemenus/ardyx-scan.desktop
expect_entry -rw-r--r-- usr/share/icons/hicolor/256x256/apps/ardyx.png
expect_entry -rw-r--r-- usr/share/ardyx/icons/shield-22.png
expect_entry -rw-r--r-- usr/share/ardyx/icons/ardyx-22.png
expect_entry -rw-r--r-- usr/share/doc/ardyx/README.md
expect_entry -rwxr-xr-x usr/bin/ardyx-scan
expect_entry -rw-r--r-- usr/share/doc/ardyx/command-line.md
expect_entry -rw-r--r-- usr/share/doc/ardyx/fleet.md
expect_entry -rw-r--r-- usr/share/doc/ardyx/ardyx-scan.schema.json
expect_entry -rw-r--r-- usr/share/ardyx/fleet/systemd/ardyx-scan.service
expect_entry -rw-r--r-- usr/share/ardyx/fleet/systemd/ardyx-scan.timer
expect_entry -rw-r--r-- usr/share/ardyx/fleet/wazuh/ardyx_decoders.xml
expect_entry -rw-r--r-- usr/share/ardyx/fleet/wazuh/ardyx_rules.xml
expect_entry -rwxr-xr-x usr/share/ardyx/fleet/wazuh/ardyx-scan-ar
expect_entry -rw-r--r-- usr/share/ardyx/fleet/osquery/ardyx.conf
if awk '{print $2}' <<<"$contents" | grep -qvxF root/root; then
  fail "entries not owned by root/root"
fi
if awk '{print $6}' <<<"$contents" | grep -qvE '^\./usr/((bin|share)/.*)?$'; then
  fail "entries outside /usr/bin and /usr/share: $(awk '{print $6}' <<<"$contents" |
    grep -vE '^\./usr/((bin|share)/.*)?$' | tr '\n' ' ')"
fi
if awk '{print $1}' <<<"$contents" | grep -qE '^.{8}w'; then
  fail "world-writable entries"
fi

# --- control fields -------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ardyx ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 0.1.0 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# Package names alone: the version constraints and any alternatives dropped.
depends_names=$(sed -E 's/[,|]/\n/g' <<<"$depends" | sed -E 's/\(.*\)//; s/^ +//; s/ +$//; /^$/d')
for p in libc6 libstdc++6 libtcl8.6 libtk8.6 tk-tktray tkdnd libssl3 libpcre2-8-0 procps \
  fonts-noto-cjk fonts-noto-color-emoji; do
  grep -qxF "$p" <<<"$depends_names" || fail "Depends lacks $p"
done
# apt resolves every dependency against this Debian release without touching the machine.
if ! apt_out=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
  printf '%s\n' "$apt_out" >&2
  fail "apt-get cannot install the package"
fi

# --- the extracted tree ---------------------------------------------------------------------
root="$scratch/root dir"
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/ardyx.desktop
if ! validate_out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$validate_out" ]; then
  printf '%s\n' "$validate_out" >&2
  fail "desktop-file-validate reports on ardyx.desktop"
fi
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(desktop_key Exec)" = "/usr/bin/ardyx-launcher %F" ] || fail "Exec is '$(desktop_key Exec)'"
[ "$(desktop_key Icon)" = ardyx ] || fail "Icon is '$(desktop_key Icon)'"
[ "$(desktop_key Name)" = "Ardyx Security Guard" ] || fail "Name is '$(desktop_key Name)'"
[ "$(desktop_key 'Name\[zh_CN\]')" = "Ardyx安全卫士" ] || fail "Name[zh_CN] is wrong"
[ "$(desktop_key Categories)" = "System;Security;" ] || fail "Categories is wrong"
[ "$(desktop_key Terminal)" = false ] || fail "Terminal is not false"
# "Open With" for folders and the judged types; every type one the shared MIME database knows
# (a misspelt type would silently offer nothing).
mime_types=$(desktop_key MimeType | tr ';' '\n' | sed '/^$/d')
for t in inode/directory application/x-ms-dos-executable application/x-msi application/x-shellscript \
  text/x-python application/x-executable; do
  grep -qxF "$t" <<<"$mime_types" || fail "MimeType lacks $t"
done
if [ -f /usr/share/mime/types ]; then
  while read -r t; do
    grep -qxF "$t" /usr/share/mime/types || grep -q "^$t " /usr/share/mime/aliases ||
      fail "MimeType names $t, which the shared MIME database does not know"
  done <<<"$mime_types"
fi
# KDE's file-manager action: for every file and folder, the launcher with the selection.
menu=$root/usr/share/kio/servicemenus/ardyx-scan.desktop
group_key() {  # GROUP KEY: the key's value in that group of the service menu
  awk -v g="[$1]" -v k="$2" '/^\[/ {in_group = ($0 == g); next}
    in_group && index($0, k "=") == 1 {print substr($0, length(k) + 2)}' "$menu"
}
[ "$(group_key 'Desktop Entry' Type)" = Service ] || fail "service menu: Type is not Service"
[ "$(group_key 'Desktop Entry' MimeType)" = "all/all;" ] || fail "service menu: not for all files"
[ "$(group_key 'Desktop Entry' Actions)" = "scan;" ] || fail "service menu: Actions is wrong"
[ "$(group_key 'Desktop Action scan' Exec)" = "/usr/bin/ardyx-launcher %F" ] ||
  fail "service menu: Exec is '$(group_key 'Desktop Action scan' Exec)'"
[ "$(group_key 'Desktop Action scan' 'Name[zh_CN]')" = "使用Ardyx安全卫士扫描" ] ||
  fail "service menu: the Chinese name is wrong"
# The PNG header's width and height (bytes 16-23).
png_size=$(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/256x256/apps/ardyx.png" | xargs)
[ "$png_size" = "0 0 1 0 0 0 1 0" ] || fail "the 256x256 icon is not 256 x 256 ($png_size)"

# --- the launcher, beside a stand-in program ------------------------------------------------
# The launcher runs the norvek_antivirus beside it, so a copy of the installed launcher next to
# a stand-in shows where and how the program would run.
bin="$scratch/bin dir"
mkdir -p "$bin"
cp "$root/usr/bin/ardyx-launcher" "$bin/"
cat >"$bin/norvek_antivirus" <<'EOF'
#!/bin/sh
pwd -P >ran-in
umask >umask-seen
echo "$#" >arg-count
: >args-seen
for a; do printf '%s\n' "$a" >>args-seen; done
exit "${STAND_IN_STATUS:-0}"
EOF
chmod 755 "$bin/norvek_antivirus"

mode_of() { stat -c %a "$1"; }
check_run() {  # NAME STATE_DIR: the stand-in ran in STATE_DIR, made with mode 700
  local name=$1 dir=$2
  if [ ! -f "$dir/ran-in" ]; then
    fail "$name: the program did not run in $dir"
    return
  fi
  [ "$(cat "$dir/ran-in")" = "$(realpath "$dir")" ] || fail "$name: ran in $(cat "$dir/ran-in")"
  [ "$(mode_of "$dir")" = 700 ] || fail "$name: $dir has mode $(mode_of "$dir")"
  [ "$(cat "$dir/umask-seen")" = 0022 ] || fail "$name: umask was $(cat "$dir/umask-seen")"
  [ "$(cat "$dir/arg-count")" = 0 ] || fail "$name: the program got arguments"
}
launch() {  # runs the launcher with a clean environment plus the given assignments
  (cd "$scratch" && umask 022 && env -i PATH=/usr/bin:/bin "$@")
}

# XDG_STATE_HOME with spaces and missing parents: all folders made are private.
state="$scratch/state home/x y"
launch XDG_STATE_HOME="$state" HOME="$scratch/unused" "$bin/ardyx-launcher" ||
  fail "xdg: the launcher failed"
check_run xdg "$state/ardyx"
[ "$(mode_of "$scratch/state home")" = 700 ] || fail "xdg: parent folder not private"
[ ! -e "$scratch/unused" ] || fail "xdg: HOME was used although XDG_STATE_HOME is set"

# No XDG_STATE_HOME, or a relative one (ignored): ~/.local/state/ardyx.
home="$scratch/home dir"
launch HOME="$home" "$bin/ardyx-launcher" || fail "home: the launcher failed"
check_run home "$home/.local/state/ardyx"
rm -rf "$home"
launch HOME="$home" XDG_STATE_HOME=relative "$bin/ardyx-launcher" || fail "relative: failed"
check_run relative "$home/.local/state/ardyx"
[ ! -e "$scratch/relative" ] || fail "relative: a relative XDG_STATE_HOME was used"

# Started by a relative path and through PATH, and with an existing state folder: the same.
rm -rf "$home"
(cd "$bin" && umask 022 && env -i PATH=/usr/bin:/bin HOME="$home" ./ardyx-launcher) ||
  fail "relative path: the launcher failed"
check_run "relative path" "$home/.local/state/ardyx"
rm -f "$home/.local/state/ardyx/ran-in"
launch HOME="$home" PATH="$bin:/usr/bin:/bin" ardyx-launcher || fail "PATH: the launcher failed"
check_run PATH "$home/.local/state/ardyx"

# Paths reach the program absolute: a relative one against where the launcher was started
# (launch runs it in $scratch), an absolute one as it is, spaces and all.
launch HOME="$home" "$bin/ardyx-launcher" "rel dir/a b.sh" "/abs/x y" "-dash" ||
  fail "args: the launcher failed"
printf '%s\n' "$scratch/rel dir/a b.sh" "/abs/x y" "$scratch/-dash" >"$scratch/args-want"
cmp -s "$home/.local/state/ardyx/args-seen" "$scratch/args-want" ||
  fail "args: the program got $(tr '\n' '|' <"$home/.local/state/ardyx/args-seen")"

# The program's exit status is the launcher's.
status=0
launch HOME="$home" STAND_IN_STATUS=3 "$bin/ardyx-launcher" || status=$?
[ $status -eq 3 ] || fail "exit status: launcher gave $status, the program 3"

# A state folder that cannot be made: an error, and the program is not started.
touch "$scratch/a file"
status=0
launch XDG_STATE_HOME="$scratch/a file" "$bin/ardyx-launcher" 2>"$scratch/err" || status=$?
[ $status -ne 0 ] || fail "blocked: the launcher succeeded"
grep -q "cannot create the state folder" "$scratch/err" || fail "blocked: no error message"
[ ! -e "$scratch/ran-in" ] || fail "blocked: the program ran"

# --- the extracted ardyx-scan and the fleet examples ----------------------------------------
scan_home="$scratch/scan home"
mkdir -p "$scan_home/tree"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$scan_home/tree/eicar.com"
status=0
env -i PATH=/usr/bin:/bin HOME="$scan_home" "$root/usr/bin/ardyx-scan" --json "$scan_home/tree" \
  >"$scratch/scan.json" 2>"$scratch/scan.err" || status=$?
[ $status -eq 1 ] || { cat "$scratch/scan.err" >&2; fail "ardyx-scan: status $status, not 1"; }
grep -q '"type":"finding".*eicar.com' "$scratch/scan.json" || fail "ardyx-scan: no finding line"
[ -s "$scan_home/.local/state/ardyx/safe_cache.pkl" ] || fail "ardyx-scan: no cache in the state folder"
"$root/usr/bin/ardyx-scan" --version | grep -qxF "ardyx-scan 0.1.0" || fail "ardyx-scan --version"
fleet=$root/usr/share/ardyx/fleet
for xml in "$fleet"/wazuh/*.xml; do
  python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' "$xml" || fail "$xml does not parse"
done
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$fleet/osquery/ardyx.conf" ||
  fail "the osquery pack does not parse"
if command -v systemd-analyze >/dev/null; then
  # Verified as installed: the units name /usr/bin/ardyx-scan, which is in the scratch root.
  units="$scratch/units"
  mkdir -p "$units"
  sed "s|/usr/bin/ardyx-scan|\"$root/usr/bin/ardyx-scan\"|" "$fleet/systemd/ardyx-scan.service" \
    >"$units/ardyx-scan.service"
  cp "$fleet/systemd/ardyx-scan.timer" "$units/"
  if ! verify_out=$(cd "$units" && systemd-analyze verify --man=no ./ardyx-scan.timer \
    ./ardyx-scan.service 2>&1) || [ -n "$verify_out" ]; then
    printf '%s\n' "$verify_out" >&2
    fail "systemd-analyze verify reports on the units"
  fi
fi

# --- the extracted program under Xvfb -------------------------------------------------------
running_instance() {
  local p e
  for p in /proc/[0-9]*; do
    e=$(readlink "$p/exe" 2>/dev/null) || continue
    case ${e##*/} in norvek_antivirus | "norvek_antivirus (deleted)") return 0 ;; esac
  done
  return 1
}
if running_instance; then
  echo "SKIP: a norvek_antivirus is running, which a start would end; not starting the program"
else
  state="$scratch/real state"
  mkdir -p "$scratch/tmp" "$scratch/cwd"
  pidfile=$scratch/pid
  # The shell writes its pid and becomes the launcher, which becomes the program.
  # shellcheck disable=SC2016 # expanded by that shell
  with_xvfb="$PWD/scripts/with-xvfb.sh"
  (cd "$scratch/cwd" && env -i PATH=/usr/bin:/bin HOME="$scratch/unused" \
    XDG_STATE_HOME="$state" TMPDIR="$scratch/tmp" \
    bash "$with_xvfb" \
    sh -c 'echo $$ >"$1" && exec "$0"' "$root/usr/bin/ardyx-launcher" "$pidfile" \
    >"$scratch/program.log" 2>&1) &
  runner=$!
  for _ in $(seq 100); do
    [ -s "$pidfile" ] && [ -s "$state/ardyx/scan_logs.json" ] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.2
  done
  program_pid=$(cat "$pidfile" 2>/dev/null || true)
  if [ -z "$program_pid" ] || ! kill -0 "$program_pid" 2>/dev/null; then
    cat "$scratch/program.log" >&2
    fail "the installed program did not keep running"
  else
    [ "$(readlink "/proc/$program_pid/exe")" = "$root/usr/bin/norvek_antivirus" ] ||
      fail "the running program is $(readlink "/proc/$program_pid/exe")"
    [ "$(readlink "/proc/$program_pid/cwd")" = "$state/ardyx" ] ||
      fail "the program runs in $(readlink "/proc/$program_pid/cwd")"
    [ -s "$state/ardyx/scan_logs.json" ] || fail "no scan_logs.json in the state folder"
    [ ! -e "$scratch/cwd/scan_logs.json" ] || fail "scan_logs.json in the starting directory"
    kill "$program_pid" 2>/dev/null || true
  fi
  wait "$runner" 2>/dev/null || true
  program_pid=
fi

if [ $failures -ne 0 ]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: all checks passed ($deb)"
