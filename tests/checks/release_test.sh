#!/usr/bin/env bash
# Checks scripts/release.sh end to end with a throwaway certificate, made here: releases signed from
# a PEM certificate and key and from a PKCS#12 file (time-stamped by a throwaway time-stamping server
# on the loopback) verify against that certificate, their checksums hold, the password shows in no
# output or file, a failed signing leaves dist/ as it was, and trees with uncommitted changes are
# refused. The script releases committed sources only, so it runs in a throwaway repository that
# holds this working tree's files (edits not yet committed included) in one commit. Everything
# happens in a temporary folder, removed at the end; no network beyond the loopback is needed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "release_test: $*" >&2
  exit 1
}

for tool in git openssl osslsigncode python3 script sha256sum tar; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh first"
done

work=$(mktemp -d -t brox-release-test.XXXXXX)
tsa_pid=
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT

tree=$work/repository
mkdir "$tree"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
  tar --null --files-from=- -cf -) | tar -xf - -C "$tree"
git -C "$tree" -c init.defaultBranch=main init -q
git -C "$tree" add -A
git -C "$tree" -c user.name="release test" -c user.email=release-test@example.invalid \
  commit -qm "The working tree under test"
version=$(sed -n 's/^project(brox_launcher VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# The throwaway signing identity, outside the repository like a real one.
secrets=$work/secrets
mkdir -m 700 "$secrets"
openssl rand -hex 16 >"$secrets/password"
password=$(cat "$secrets/password")
cp "$secrets/password" "$secrets/password-again" # openssl reads one line per use of a file
printf 'not-%s\n' "$password" >"$secrets/wrong-password"
if ! {
  openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -subj "/CN=Brox release test" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=critical,digitalSignature \
    -keyout "$secrets/key.pem" -passout file:"$secrets/password" -out "$secrets/cert.pem" &&
    openssl pkcs12 -export -in "$secrets/cert.pem" -inkey "$secrets/key.pem" \
      -passin file:"$secrets/password" -passout file:"$secrets/password-again" \
      -out "$secrets/signer.p12" &&
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Brox release test TSA" \
      -addext extendedKeyUsage=critical,timeStamping \
      -keyout "$secrets/tsa-key.pem" -out "$secrets/tsa.pem"
} >"$work/certificate.log" 2>&1; then
  cat "$work/certificate.log" >&2
  fail "could not make the throwaway certificates"
fi

# A time-stamping server (RFC 3161) on this machine's loopback, answering with openssl ts.
cat >"$work/tsa.cnf" <<EOF
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = $work/tsa-serial
signer_cert = $secrets/tsa.pem
signer_key = $secrets/tsa-key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
EOF
echo 01 >"$work/tsa-serial"
python3 - "$work" >"$work/tsa.log" 2>&1 <<'PY' &
import http.server, os, subprocess, sys
work = sys.argv[1]

class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        with open(f"{work}/tsa-query", "wb") as query:
            query.write(self.rfile.read(int(self.headers["Content-Length"])))
        subprocess.run(["openssl", "ts", "-reply", "-config", f"{work}/tsa.cnf",
                        "-queryfile", f"{work}/tsa-query", "-out", f"{work}/tsa-reply"], check=True)
        with open(f"{work}/tsa-reply", "rb") as reply:
            body = reply.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
server.timeout = 1
with open(f"{work}/tsa-port.tmp", "w") as port:
    port.write(f"{server.server_address[1]} {os.getpid()}\n")
os.rename(f"{work}/tsa-port.tmp", f"{work}/tsa-port")  # whole, or not there yet
while os.path.isdir(work):  # ends with the test's folder, however the test ends
    server.handle_request()
PY
for _ in $(seq 1 100); do
  [ ! -f "$work/tsa-port" ] || break
  sleep 0.1
done
[ -f "$work/tsa-port" ] || { cat "$work/tsa.log" >&2; fail "the time-stamping server did not start"; }
read -r tsa_port tsa_pid <"$work/tsa-port"
tsa_url=http://127.0.0.1:$tsa_port

# Runs release.sh in the throwaway repository; its output goes to $work/NAME.out, status to $status.
release() {
  local name=$1
  shift
  set +e
  (cd "$tree" && bash scripts/release.sh "$@") >"$work/$name.out" 2>&1
  status=$?
  set -e
}

show_and_fail() {
  local name=$1
  shift
  sed 's/^/  | /' "$work/$name.out" >&2
  fail "$name: $*"
}

# Trees and options refused before anything is built, with the reason the output must give.
refused() {
  local name=$1 reason=$2
  shift 2
  release "$name" "$@"
  [ "$status" = 1 ] || show_and_fail "$name" "status $status, not 1"
  grep -q "$reason" "$work/$name.out" || show_and_fail "$name" "does not say: $reason"
  [ ! -e "$tree/dist" ] || fail "$name: a refused release wrote dist/"
}
echo "// an edit not yet committed" >>"$tree/CMakeLists.txt"
refused modified_file 'uncommitted changes' --cert "$secrets/cert.pem" --key "$secrets/key.pem"
git -C "$tree" checkout -q CMakeLists.txt
touch "$tree/notes.txt"
refused untracked_file 'uncommitted changes'
rm "$tree/notes.txt"
mkdir -p "$tree/build"
cp "$secrets/key.pem" "$tree/build/key.pem" # ignored by git: the tree stays clean
refused key_in_repository 'outside the repository' --cert "$secrets/cert.pem" \
  --key "$tree/build/key.pem" --password-file "$secrets/password"
rm "$tree/build/key.pem"

# What every release holds: the version from CMakeLists.txt, a stripped launcher.exe tied to its
# launcher.exe.debug, and checksums of both that hold.
check_release() {
  local name=$1
  [ "$status" = 0 ] || show_and_fail "$name" "status $status"
  grep -q "brox_launcher $version" "$work/$name.out" || show_and_fail "$name" "no version $version"
  [ "$(ls "$tree/dist")" = "$(printf '%s\n' SHA256SUMS launcher.exe launcher.exe.debug)" ] ||
    fail "$name: dist/ holds $(ls "$tree/dist" | paste -sd ' ')"
  [ "$(cut -d ' ' -f 3 "$tree/dist/SHA256SUMS" | paste -sd ' ')" = "launcher.exe launcher.exe.debug" ] ||
    fail "$name: SHA256SUMS does not list launcher.exe and launcher.exe.debug"
  (cd "$tree/dist" && sha256sum --quiet -c SHA256SUMS) || fail "$name: the checksums do not hold"
  bash "$tree/tests/checks/check_binary.sh" "$tree/dist/launcher.exe" >"$work/$name.check" 2>&1 ||
    show_and_fail "$name" "dist/launcher.exe fails the binary check: $(cat "$work/$name.check")"
}

check_signed() {
  local name=$1
  check_release "$name"
  osslsigncode verify -CAfile "$secrets/cert.pem" -TSA-CAfile "$secrets/tsa.pem" \
    -in "$tree/dist/launcher.exe" >"$work/$name.verify" 2>&1 || {
    cat "$work/$name.verify" >&2
    fail "$name: the signature does not verify against the throwaway certificate"
  }
}

# The first release builds; the others reuse build/release.
release pem --cert "$secrets/cert.pem" --key "$secrets/key.pem" --password-file "$secrets/password"
check_signed pem
release pkcs12 --pkcs12 "$secrets/signer.p12" --password-file "$secrets/password" \
  --timestamp-url "$tsa_url"
check_signed pkcs12
grep -q 'Timestamp Server Signature verification: ok' "$work/pkcs12.verify" ||
  show_and_fail pkcs12 "launcher.exe carries no time-stamp that verifies"

# Failed signings leave the last release in dist/ as it was. Without its password, the encrypted
# key fails at once even on a terminal (script gives the run one), where OpenSSL would ask and wait.
cp "$tree/dist/SHA256SUMS" "$work/shipped-sums"
release wrong_password --pkcs12 "$secrets/signer.p12" --password-file "$secrets/wrong-password"
set +e
timeout 300 script -qec "cd $tree && bash scripts/release.sh --cert $secrets/cert.pem \
  --key $secrets/key.pem" /dev/null </dev/null >"$work/no_password.out" 2>&1
no_password_status=$?
set -e
[ "$no_password_status" != 124 ] || show_and_fail no_password "waited for a password"
for name in wrong_password no_password; do
  grep -q 'signing failed' "$work/$name.out" || show_and_fail "$name" "signing did not fail"
  cmp -s "$tree/dist/SHA256SUMS" "$work/shipped-sums" &&
    (cd "$tree/dist" && sha256sum --quiet -c SHA256SUMS) || fail "$name: dist/ changed"
done

release unsigned
check_release unsigned
grep -q 'NOT signed' "$work/unsigned.out" || show_and_fail unsigned "does not say it is unsigned"
if osslsigncode verify -CAfile "$secrets/cert.pem" -in "$tree/dist/launcher.exe" >/dev/null 2>&1; then
  fail "unsigned: launcher.exe carries a signature"
fi

# No secret in any output, nor anywhere in the repository (its build logs included).
if leaks=$(grep -rlF -- "$password" "$work"/*.out "$tree"); then
  fail "the password shows in: $leaks"
fi

echo "release_test: brox_launcher $version signed from PEM and from PKCS#12 (time-stamped)," \
  "verified and checksummed;" \
  "refused: a modified file, an untracked file, a key inside the repository, a wrong password," \
  "a missing password"
