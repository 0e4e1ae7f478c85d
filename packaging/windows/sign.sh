#!/usr/bin/env bash
# Signs one Windows executable in place with Authenticode (osslsigncode, SHA-256) and checks the
# signature; with a second argument, a copy of the signed file is left there as well (makensis
# signs the uninstaller in a temporary file of its own, so the copy is the one left to inspect).
#
#   ARDYX_SIGN_PFX        the certificate and its key, a PKCS#12 (.pfx) file
#   ARDYX_SIGN_PASS_FILE  a file holding the PFX's password (none: the PFX has no password)
#   ARDYX_SIGN_CAFILE     the certificates the signature is checked against (default: the
#                         system's; a throw-away certificate is its own)
#   ARDYX_SIGN_TIMESTAMP  a time-stamping server's URL (RFC 3161); without one the signature is
#                         valid only while the certificate is
#
# scripts/build-installer.sh sets these; the password never appears on a command line.
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: sign.sh FILE.exe [COPY]" >&2; exit 64; }
file=$1
: "${ARDYX_SIGN_PFX:?the PFX to sign with}"

args=(sign -pkcs12 "$ARDYX_SIGN_PFX" -h sha256 -n "Ardyx安全卫士")
[ -z "${ARDYX_SIGN_PASS_FILE:-}" ] || args+=(-readpass "$ARDYX_SIGN_PASS_FILE")
[ -z "${ARDYX_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$ARDYX_SIGN_TIMESTAMP")

signed="$file.signing"
rm -f "$signed"
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"

verify=(verify -in "$file")
[ -z "${ARDYX_SIGN_CAFILE:-}" ] || verify+=(-CAfile "$ARDYX_SIGN_CAFILE")
if ! out=$(osslsigncode "${verify[@]}" 2>&1); then
  printf '%s\n' "$out" >&2
  echo "sign.sh: the signature of $file does not verify" >&2
  exit 1
fi
echo "signed and verified: $(basename "$file")"
[ $# -lt 2 ] || cp -f "$file" "$2"
