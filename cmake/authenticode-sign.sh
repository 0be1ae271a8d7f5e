#!/bin/sh
# Signs a Windows program in place with an Authenticode signature (SHA-256),
# using Debian's osslsigncode. The build runs it when ULMOR_SIGN_CERT and
# ULMOR_SIGN_KEY are set; the test command runs it with a throwaway
# certificate.
#
#   authenticode-sign.sh CERT.pem KEY.pem PROGRAM.exe
set -eu
if [ $# -ne 3 ]; then
  echo "usage: authenticode-sign.sh CERT.pem KEY.pem PROGRAM.exe" >&2
  exit 2
fi
cert=$1 key=$2 program=$3
signed="$program.signing"
rm -f "$signed"
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Ulmor Launcher" -in "$program" -out "$signed" >/dev/null
mv -f "$signed" "$program"
