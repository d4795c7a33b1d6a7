#!/usr/bin/env bash
# The sample manager updates itself from the store "sample" over HTTPS under Wine, and refuses a
# server whose certificate no trusted authority issued:
#   https_case.sh BUILD_DIR
# A certificate authority made here is trusted by the prefix's user ("Root" of the current user)
# for the case's time only; two TLS servers (openssl s_server) on 127.0.0.1 serve the store, one
# with a certificate from that authority, one with a certificate from another, untrusted one. The
# store fixtures and the build's Wine prefix come from the fixtures store_fixtures and wine_server.
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
prefix=$build/wineprefix
fixtures=$build/store_fixtures
work=$build/https_case
# Subject of the authority that the case trusts; also how a run ended by force is cleaned up.
authority="Brox update client HTTPS case authority"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

win() { "$here/../../tools/wine-run" "$prefix" "$@"; }
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  win "$build/test_root.exe" remove "$authority" || echo "the test authority is still trusted" >&2
}
trap cleanup EXIT

# One left by a run that was ended by force.
win "$build/test_root.exe" remove "$authority"
rm -rf "$work" && mkdir -p "$work"
cd "$work"

# An authority ($1, subject $2) and a server certificate for 127.0.0.1 that it issues.
authority_with_server() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
    -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$1_server.key" -out "$1_server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1" "extendedKeyUsage=serverAuth" \
    >"$1_server.ext"
  openssl x509 -req -in "$1_server.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial \
    -out "$1_server.pem" -days 2 -extfile "$1_server.ext" 2>/dev/null
}
authority_with_server trusted "$authority"
authority_with_server stranger "Brox update client HTTPS case stranger"
openssl x509 -in trusted.pem -outform DER -out trusted.der
win "$build/test_root.exe" add 'Z:'"${work//\//\\}"'\trusted.der'
# Where the prefix keeps it: the user's registry, under the certificate's SHA-1 thumbprint.
thumbprint=$(openssl x509 -in trusted.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
trusted_key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint"
win reg query "$trusted_key" >/dev/null 2>&1 || fail "the authority is not in $trusted_key"

# Each file of the store as a whole HTTP response, as s_server -HTTP sends a file: with its
# length, which WinHTTP under Wine needs to read a TLS body to its end.
(cd "$fixtures" && find sample -type f) | while read -r file; do
  mkdir -p "served/$(dirname "$file")"
  {
    printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n'
    printf 'Content-Length: %d\r\n\r\n' "$(stat -c %s "$fixtures/$file")"
    cat "$fixtures/$file"
  } >"served/$file"
done

# Starts a server with certificate $1_server on a port that the system picks, and sets port.
serve() {
  # There before the server opens them, so that the first look finds them.
  : >"$1_server.out"
  : >"$1_server.err"
  (cd served && exec timeout 100 openssl s_server -HTTP -accept 127.0.0.1:0 \
    -cert "../$1_server.pem" -key "../$1_server.key") >"$1_server.out" 2>"$1_server.err" &
  servers+=($!)
  port=
  for _ in $(seq 300); do
    # Whole lines only: a line being written has not all its digits yet.
    port=$(head -n "$(wc -l <"$1_server.out")" "$1_server.out" |
      sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p')
    [ -n "$port" ] && return
    sleep 0.1
  done
  fail "the $1 server did not start: $(cat "$1_server.err")"
}
serve trusted
trusted_port=$port
serve stranger
stranger_port=$port

# The sample's version 1, its plugin, the launcher and the store's root key.
installation=$work/installation
mkdir -p "$installation/plugins"
cp "$build/launcher.exe" "$installation/"
cp "$fixtures/dist/sample_v1/brox_manager.exe" "$installation/"
cp "$fixtures/dist/sample_v1/plugins/sample_plugin.dll" "$installation/plugins/"
tr -d '\r\n' <"$fixtures/root.key.pub" >"$installation/root_keys.txt"
echo >>"$installation/root_keys.txt"
update_from() { (cd "$installation" && win ./brox_manager.exe -update-from "$1"); }
same_as() {
  cmp -s "$installation/brox_manager.exe" "$fixtures/dist/$1/brox_manager.exe" &&
    cmp -s "$installation/plugins/sample_plugin.dll" "$fixtures/dist/$1/plugins/sample_plugin.dll"
}

# The stranger's certificate: refused by WinHTTP at the first file, nothing staged.
url=https://127.0.0.1:$stranger_port/sample
status=0
update_from "$url" 2>refused.err || status=$?
[ "$status" = 1 ] || fail "exit status $status from the refused update, 1 expected"
# WinHTTP's errors of a server certificate that no trusted authority issued: Windows's
# ERROR_WINHTTP_SECURE_FAILURE (12175) or ERROR_WINHTTP_SECURE_INVALID_CA (12045); Wine gives
# ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157) for every failed check of the certificate.
refused=
for error in 12175 12045 12157; do
  line="brox_manager: no transfer from $url/channels/stable: $(win "$build/test_root.exe" message $error | tr -d '\r')"
  if grep -qxF "$line" refused.err; then refused=$line; fi
done
[ -n "$refused" ] || fail "no certificate error on standard error: $(cat refused.err)"
same_as sample_v1 || fail "the refused update changed the installation"
for left in files_to_update .update_client.staging .update_client.download; do
  [ ! -e "$installation/$left" ] || fail "the refused update left $left"
done
echo "refused: $refused"

# The trusted authority's certificate: version 2 installed by the launcher and started.
status=0
update_from "https://127.0.0.1:$trusted_port/sample" 2>accepted.err || status=$?
[ "$status" = 0 ] || fail "exit status $status from the update: $(cat accepted.err)"
started=
for _ in $(seq 600); do
  if grep -q "Brox Manager version 2 started" "$installation/manager.log" &&
    [ ! -e "$installation/.launcher_lock" ]; then
    started=yes
    break
  fi
  sleep 0.1
done
[ -n "$started" ] || fail "version 2 did not start: $(cat "$installation/manager.log")"
same_as sample_v2 || fail "version 2 is not the installed one"
echo "installed version 2 from https://127.0.0.1:$trusted_port/sample"

# Trusted no more once the case ends.
win "$build/test_root.exe" remove "$authority"
if win reg query "$trusted_key" >/dev/null 2>&1; then fail "the authority is still trusted"; fi
