#!/usr/bin/env bash
# The publisher's cases: publisher_test.sh CASE PUBLISHER WORK_FOLDER. Each case makes its keys
# at run time in a fresh folder, runs the publisher and checks what it wrote and what verify says.
set -euo pipefail

case_name=$1
publisher=$2
work=$3/$case_name
rm -rf "$work" && mkdir -p "$work" && cd "$work"

now=2026-12-18T00:00:00Z
later=2026-12-20T00:00:00Z

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

pub() { "$publisher" "$@"; }

# The files of a version of the sample application, in folder $1, version text $2.
make_version() {
  mkdir -p "$1/plugins" "$1/docs"
  printf 'manager %s\n' "$2" >"$1/brox_manager.exe"
  printf 'plugin %s\n' "$2" >"$1/plugins/sample_plugin.dll"
  printf 'the same in every version\n' >"$1/docs/licence.txt"
}

keys() {
  for name in "$@"; do pub keygen --out "$name.key" >/dev/null; done
}

# A store with key statement 1 (root.key, release.key) and releases 1 and 2 in channel stable.
two_versions() {
  local store=$1
  make_version v1 1.0
  make_version v2 2.0
  pub rotate --store "$store" --product BroxManager --root root.key.pub \
    --release-key release.key.pub --sign-with root.key --now "$now" >/dev/null
  pub publish --store "$store" --from v1 --product BroxManager --channel stable --release 1 \
    --version 1.0 --key release.key --note "First." --blocking brox_manager.exe \
    --now "$now" >/dev/null
  pub publish --store "$store" --from v2 --product BroxManager --channel stable --release 2 \
    --version 2.0 --key release.key --note "Second." --note "" --note "Faster." \
    --blocking brox_manager.exe --blocking plugins/sample_plugin.dll --now "$now" >/dev/null
}

verifies() {
  pub verify --store "$1" --root root.key.pub --now "$later" >/dev/null ||
    fail "verify refused $1"
}

# verify must end with status 1 and a line that holds $2.
refused_with() {
  local store=$1 expected=$2 output status=0
  output=$(pub verify --store "$store" --root root.key.pub --now "$later" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "verify ended with status $status, not 1: $output"
  grep -qF -- "$expected" <<<"$output" || fail "verify said \"$output\", not \"$expected\""
  echo "refused as expected: $output"
}

# The command ($2 and on) must end with status 1 and a line on standard error that holds $1.
refused() {
  local expected=$1 status=0
  shift
  pub "$@" 2>err >/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "publisher $1 ended with status $status, not 1: $(cat err)"
  grep -qF -- "$expected" err || fail "publisher $1 said \"$(cat err)\", not \"$expected\""
}

# The object of entry $2 in manifest $1.
object_of() {
  awk -F'\t' -v entry="$2" '$1 == "file" && $4 == entry { print $2 }' "$1"
}

# Flips one byte of a file at offset $2.
flip_byte() {
  python3 - "$1" "$2" <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
data[at] ^= 0x01
open(path, 'wb').write(bytes(data))
PY
}

case $case_name in
keygen_writes_a_private_key_only_its_owner_reads)
  out=$(pub keygen --out a.key)
  [ "$(stat -c %a a.key)" = 600 ] || fail "a.key has mode $(stat -c %a a.key)"
  grep -qE '^public-key	[0-9a-f]{128}$' <<<"$out" || fail "no public key printed: $out"
  grep -qE '^key-id	[0-9a-f]{64}$' <<<"$out" || fail "no key id printed: $out"
  [ "$(cat a.key.pub)" = "$(sed -n 's/^public-key\t//p' <<<"$out")" ] || fail "a.key.pub differs"
  # The key id is the SHA-256 of the raw public key.
  id=$(xxd -r -p a.key.pub | sha256sum | cut -d' ' -f1)
  [ "$id" = "$(sed -n 's/^key-id\t//p' <<<"$out")" ] || fail "the key id is not the SHA-256"
  # The raw key is the point that openssl reads from the private key.
  point=$(openssl pkey -in a.key -pubout -outform DER | tail -c 64 | xxd -p -c 256)
  [ "$point" = "$(cat a.key.pub)" ] || fail "the public key is not the key's point"
  before=$(sha256sum a.key)
  refused "create a.key: File exists" keygen --out a.key
  [ "$(sha256sum a.key)" = "$before" ] || fail "a.key changed"
  # A key whose .pub is gone gets no .pub of another key.
  rm a.key.pub
  refused "create a.key: File exists" keygen --out a.key
  [ ! -e a.key.pub ] || fail "a.key.pub of another key was written"
  # A key under a passphrase is refused, not asked about.
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:secret \
    -out locked.key 2>/dev/null
  refused "read key locked.key" verify --store none --root locked.key </dev/null
  ;;

two_published_versions_verify)
  keys root release
  two_versions store
  verifies store
  [ "$(ls store/objects | wc -l)" -eq 5 ] || fail "the unchanged file is not stored once"
  grep -q '^release	2$' store/channels/stable || fail "the channel does not name release 2"
  # An object already there is checked, not written again.
  touch -d '2000-01-01' store/objects/*
  make_version v3 2.0
  pub publish --store store --from v3 --product BroxManager --channel stable --release 3 \
    --version 2.0.1 --key release.key --now "$now" >/dev/null
  [ -z "$(find store/objects -type f -newermt '2001-01-01')" ] || fail "an object was written again"
  verifies store
  ;;

signatures_verify_with_the_openssl_command)
  keys root release
  two_versions store
  openssl pkey -in release.key -pubout -out release.pem
  for file in store/releases/2/manifest store/channels/stable; do
    # The raw r‖s as the DER that openssl reads.
    sed -n 's/^signature\t[0-9a-f]*\t//p' "$file.sig" | python3 -c '
import sys
raw = bytes.fromhex(sys.stdin.read().strip())
def integer(b):
    b = b.lstrip(b"\0") or b"\0"
    if b[0] & 0x80: b = b"\0" + b
    return b"\x02" + bytes([len(b)]) + b
body = integer(raw[:32]) + integer(raw[32:])
sys.stdout.buffer.write(b"\x30" + bytes([len(body)]) + body)' >sig.der
    openssl dgst -sha256 -verify release.pem -signature sig.der "$file" >/dev/null ||
      fail "openssl does not verify $file"
  done
  ;;

same_input_and_now_give_the_same_unsigned_bytes)
  keys root release
  two_versions first
  two_versions second
  diff -r --exclude='*.sig' first second || fail "the unsigned files differ"
  verifies first
  verifies second
  ;;

tampered_object_is_refused)
  keys root release
  two_versions store
  object=$(object_of store/releases/2/manifest brox_manager.exe)
  flip_byte "store/objects/$object" 0
  refused_with store "objects/$object: its bytes have another SHA-256"
  ;;

object_of_another_size_is_refused)
  keys root release
  two_versions store
  object=$(object_of store/releases/2/manifest brox_manager.exe)
  printf 'x' >>"store/objects/$object"
  refused_with store "objects/$object: of more than"
  ;;

missing_object_is_refused)
  keys root release
  two_versions store
  object=$(object_of store/releases/1/manifest plugins/sample_plugin.dll)
  rm "store/objects/$object"
  refused_with store "open store/objects/$object: No such file or directory"
  ;;

tampered_manifest_is_refused)
  keys root release
  two_versions store
  sed -i 's/^notes\tSecond\.$/notes\tSecond!/' store/releases/2/manifest
  refused_with store "releases/2/manifest: the signature by key"
  ;;

tampered_channel_is_refused)
  keys root release
  two_versions store
  sed -i 's/^release\t2$/release\t1/' store/channels/stable
  refused_with store "channels/stable: the signature by key"
  ;;

tampered_signature_is_refused)
  keys root release
  two_versions store
  # The last digit of s, another hexadecimal digit.
  sig=store/channels/stable.sig
  python3 - "$sig" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
at = len(text) - 2
open(path, 'w').write(text[:at] + ('1' if text[at] == '0' else '0') + text[at + 1:])
PY
  refused_with store "channels/stable: the signature by key"
  ;;

channel_signed_by_a_stranger_is_refused)
  keys root release stranger
  two_versions store
  make_version v3 3.0
  # A key that no statement names signs a release: publish itself refuses it.
  refused "not signed by a release key of key statement 1" publish --store store --from v3 \
    --product BroxManager --channel stable --release 3 --version 3.0 --key stranger.key \
    --now "$now"
  [ ! -e store/releases/3 ] || fail "publish wrote a release before refusing"
  ;;

expired_channel_is_refused)
  keys root release
  two_versions store
  out=$(pub verify --store store --root root.key.pub --now 2026-12-25T00:00:00Z 2>&1) &&
    fail "an expired channel verified: $out"
  grep -qF "channels/stable: the channel file expired at 2026-12-25T00:00:00Z" <<<"$out" ||
    fail "$out"
  ;;

older_release_is_not_published)
  keys root release
  two_versions store
  make_version v3 3.0
  refused "release 1 is published" publish --store store --from v3 --product BroxManager \
    --channel stable --release 1 --version 3.0 --key release.key --now "$now"
  pub publish --store store --from v3 --product BroxManager --channel beta --release 4 \
    --version 3.0 --key release.key --now "$now" >/dev/null
  refused "the channel has release 4; a new one must be above it" publish --store store \
    --from v3 --product BroxManager --channel beta --release 3 --version 3.0 --key release.key \
    --now "$now"
  [ ! -e store/releases/3 ] || fail "a refused release was written"
  ;;

entry_that_the_launcher_refuses_is_not_published)
  keys root release
  pub rotate --store store --product BroxManager --root root.key.pub \
    --release-key release.key.pub --sign-with root.key --now "$now" >/dev/null
  make_version v1 1.0
  printf 'x' >v1/launcher.log
  refused "v1/launcher.log: an entry that the launcher refuses" publish --store store --from v1 \
    --product BroxManager --channel stable --release 1 --version 1.0 --key release.key \
    --now "$now"
  [ ! -e store/objects ] || fail "objects were written before the refusal"
  rm v1/launcher.log
  printf 'x' >v1/Brox_Manager.exe
  refused "Windows writes it where" publish --store store --from v1 --product BroxManager \
    --channel stable --release 1 --version 1.0 --key release.key --now "$now"
  ;;

release_key_rotation_verifies)
  keys root release release2
  two_versions store
  pub rotate --store store --product BroxManager --root root.key.pub \
    --release-key release2.key.pub --sign-with root.key --now "$now" >/dev/null
  # The channel is still signed by the key just retired.
  refused_with store "channels/stable: signed by key"
  make_version v3 3.0
  pub publish --store store --from v3 --product BroxManager --channel stable --release 3 \
    --version 3.0 --key release2.key --now "$now" >/dev/null
  grep -q '^keys	2$' store/releases/3/manifest || fail "the manifest does not name statement 2"
  verifies store
  # The retired key no longer publishes.
  make_version v4 4.0
  refused "not signed by a release key of key statement 2" publish --store store --from v4 \
    --product BroxManager --channel stable --release 4 --version 4.0 --key release.key \
    --now "$now"
  ;;

root_rotation_verifies_from_the_old_root)
  keys root root2 release
  two_versions store
  # Signed by the old root alone, a new root is refused, and nothing is written.
  refused "is not signed by its new root key" rotate --store store --product BroxManager \
    --root root2.key.pub --release-key release.key.pub --sign-with root.key --now "$now"
  [ ! -e store/keys/2 ] || fail "a refused statement was written"
  # By the new root alone, it is refused too.
  refused "is not signed by a root key of statement 1" rotate --store store \
    --product BroxManager --root root2.key.pub --release-key release.key.pub \
    --sign-with root2.key --now "$now"
  pub rotate --store store --product BroxManager --root root2.key.pub \
    --release-key release.key.pub --sign-with root.key --sign-with root2.key \
    --now "$now" >/dev/null
  # Statement 3 is signed by the new root only: the old one is retired.
  pub rotate --store store --product BroxManager --root root2.key.pub \
    --release-key release.key.pub --sign-with root2.key --now "$now" >/dev/null
  verifies store
  refused "is not signed by a root key of statement 3" rotate --store store \
    --product BroxManager --root root2.key.pub --release-key release.key.pub \
    --sign-with root.key --now "$now"
  ;;

replayed_statement_is_refused)
  keys root release release2
  two_versions store
  pub rotate --store store --product BroxManager --root root.key.pub \
    --release-key release2.key.pub --sign-with root.key --now "$now" >/dev/null
  # Statement 1, correctly signed, served again as statement 2.
  cp store/keys/1 store/keys/2
  cp store/keys/1.sig store/keys/2.sig
  refused_with store "keys/2: key statement 1 is not newer than the accepted 1"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "passed: $case_name"
