#!/usr/bin/env bash
# Builds the Windows installer from the Windows build (scripts/build-windows.sh):
#
#   bash scripts/build-installer.sh        -> build-win/ardyx-setup.exe
#
# The program's folder build-win/norvek_antivirus/ (stripped program, launcher and command-line
# scanner, each with its icon, manifest and version information) is copied to
# build-win/installer/dist/, where the three are signed; makensis then packs it (packaging/windows/ardyx.nsi,
# with the project's version) and signs the uninstaller it embeds and the installer itself.
# Every signature is checked (osslsigncode verify) as it is made and once more at the end; a
# copy of the signed uninstaller is left in build-win/installer/uninstall.exe.
#
# Signing: with ARDYX_SIGN_PFX naming a PKCS#12 file (and ARDYX_SIGN_PASS its password, and
# optionally ARDYX_SIGN_TIMESTAMP a time-stamping server's URL), with that certificate;
# otherwise with a throw-away self-signed certificate made here, with a random password, for
# this build only (its signatures verify against it alone: fit for tests, not for users).
# scripts/installer-test.sh checks the installer under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
dist="$build/norvek_antivirus"
stage="$build/installer"
out="$build/ardyx-setup.exe"

[ -f "$dist/bin/norvek_antivirus.exe" ] && [ -f "$dist/bin/ardyx-launcher.exe" ] &&
  [ -f "$dist/bin/ardyx-scan.exe" ] ||
  { echo "no Windows program in $dist: run scripts/build-windows.sh" >&2; exit 1; }
bash scripts/install-deps.sh --windows

# The version the program was built with.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "no three-part project version in $build/CMakeCache.txt ('$version')" >&2; exit 1; }
# makensis 3.08 or later signs the uninstaller it embeds (!uninstfinalize).
nsis=$(makensis -VERSION)
[[ $nsis =~ ^v([0-9]+)\.([0-9]+) ]] &&
  { [ "${BASH_REMATCH[1]}" -gt 3 ] || { [ "${BASH_REMATCH[1]}" -eq 3 ] && [ "${BASH_REMATCH[2]#0}" -ge 8 ]; }; } ||
  { echo "makensis $nsis cannot sign the uninstaller: 3.08 or later is needed" >&2; exit 1; }

rm -rf "$stage"
mkdir -p "$stage"
stage=$(realpath "$stage")

# The password and the throw-away key live in a private folder removed at the end.
secrets=$(mktemp -d "${TMPDIR:-/tmp}/ardyx-sign.XXXXXX")
trap 'rm -rf "$secrets"' EXIT
chmod 700 "$secrets"
if [ -n "${ARDYX_SIGN_PFX:-}" ]; then
  [ -f "$ARDYX_SIGN_PFX" ] || { echo "ARDYX_SIGN_PFX: no file $ARDYX_SIGN_PFX" >&2; exit 1; }
  ARDYX_SIGN_PFX=$(realpath "$ARDYX_SIGN_PFX")
  if [ -n "${ARDYX_SIGN_PASS:-}" ]; then
    (umask 077 && printf '%s' "$ARDYX_SIGN_PASS" >"$secrets/pass")
    export ARDYX_SIGN_PASS_FILE="$secrets/pass"
  fi
  echo "signing with $ARDYX_SIGN_PFX"
else
  (umask 077 && openssl rand -hex 24 >"$secrets/pass")
  openssl req -x509 -newkey rsa:3072 -sha256 -days 7 -nodes -keyout "$secrets/key.pem" \
    -out "$stage/test-signing.crt" -subj "/CN=Ardyx test signing (throw-away)/O=Ardyx" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    2>/dev/null
  openssl pkcs12 -export -inkey "$secrets/key.pem" -in "$stage/test-signing.crt" \
    -out "$secrets/test-signing.pfx" -passout "file:$secrets/pass"
  export ARDYX_SIGN_PFX="$secrets/test-signing.pfx" ARDYX_SIGN_PASS_FILE="$secrets/pass"
  export ARDYX_SIGN_CAFILE="$stage/test-signing.crt"
  echo "signing with a throw-away certificate ($stage/test-signing.crt)"
fi
sign="$PWD/packaging/windows/sign.sh"

# The icon of the shortcut, Add/Remove Programs and the installer itself: the one the
# executables carry.
cp "$build/resources/ardyx.ico" "$stage/ardyx.ico"
cp -r "$dist" "$stage/dist"
bash "$sign" "$stage/dist/bin/norvek_antivirus.exe"
bash "$sign" "$stage/dist/bin/ardyx-launcher.exe"
bash "$sign" "$stage/dist/bin/ardyx-scan.exe"

rm -f "$out"
makensis -V2 -INPUTCHARSET UTF8 -NOCD \
  "-DDIST=$stage/dist" "-DICON=$stage/ardyx.ico" "-DVERSION=$version" "-DOUTFILE=$PWD/$out" \
  "-DSIGN=bash \"$sign\"" "-DUNINSTALLER_COPY=$stage/uninstall.exe" packaging/windows/ardyx.nsi

# The signed executables, checked once more as they will ship.
verify=(verify)
[ -z "${ARDYX_SIGN_CAFILE:-}" ] || verify+=(-CAfile "$ARDYX_SIGN_CAFILE")
for exe in "$out" "$stage/uninstall.exe" "$stage/dist/bin/norvek_antivirus.exe" \
  "$stage/dist/bin/ardyx-launcher.exe" "$stage/dist/bin/ardyx-scan.exe"; do
  osslsigncode "${verify[@]}" -in "$exe" >/dev/null ||
    { echo "the signature of $exe does not verify" >&2; exit 1; }
  echo "verified: $exe ($(stat -c %s "$exe") bytes)"
done
echo "Windows installer: $out (version $version, $(stat -c %s "$out") bytes)"
