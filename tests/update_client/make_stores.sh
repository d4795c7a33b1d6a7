#!/usr/bin/env bash
# The release stores of the update client's store cases: make_stores.sh PUBLISHER OUT MANAGER_V1
# PLUGIN_V1 MANAGER_V2 PLUGIN_V2 (the sample manager's builds, for the store "sample"). Made with
# the native publisher on Linux, keys made here at run time, times from the clock (the client
# checks expiries against its own). A store that the publisher would never write (an entry that
# the launcher refuses) is written here and signed with openssl and the same release key.
set -euo pipefail

publisher=$1
out=$2
sample_builds=("${@:3}")
[ "${#sample_builds[@]}" -eq 4 ] || {
  echo "usage: make_stores.sh PUBLISHER OUT MANAGER_V1 PLUGIN_V1 MANAGER_V2 PLUGIN_V2" >&2
  exit 2
}
[ -x "$publisher" ] || {
  echo "no native publisher at $publisher: build it first (cmake --build build/native)" >&2
  exit 1
}
rm -rf "$out" && mkdir -p "$out" && cd "$out"

pub() { "$publisher" "$@" >/dev/null; }

for name in root release release2 root2 stranger_root stranger_release; do
  pub keygen --out "$name.key"
done

make_version() {
  mkdir -p "dist/$1/plugins" "dist/$1/docs"
  printf 'manager %s\n' "$2" >"dist/$1/brox_manager.exe"
  printf 'plugin %s\n' "$2" >"dist/$1/plugins/sample_plugin.dll"
  printf 'the same in every version\n' >"dist/$1/docs/licence.txt"
}
make_version v1 1.0
make_version v2 2.0
make_version v3 3.0
for version in 1 2; do
  mkdir -p "dist/sample_v$version/plugins"
  cp "${sample_builds[$((2 * version - 2))]}" "dist/sample_v$version/brox_manager.exe"
  cp "${sample_builds[$((2 * version - 1))]}" "dist/sample_v$version/plugins/sample_plugin.dll"
done

# keys/1 of store $1 with root key $2 and release key $3.
statement() {
  pub rotate --store "$1" --product BroxManager --root "$2.key.pub" --release-key "$3.key.pub" \
    --sign-with "$2.key"
}
# Release $2 (dist/v$2) of store $1 in channel stable, signed with release key $3; more options
# after it.
release() {
  local store=$1 number=$2 key=$3 from=${FROM:-v}
  shift 3
  pub publish --store "$store" --from "dist/$from$number" --product BroxManager --channel stable \
    --release "$number" --version "$number.0" --key "$key.key" --blocking brox_manager.exe "$@"
}

statement base root release
release base 1 release --note "First."
cp -r base base_v1
release base 2 release --note "Second." --note "" --note "Faster."
cp -r base base3
release base3 3 release

# The sample manager's two versions.
statement sample root release
FROM=sample_v release sample 1 release --blocking plugins/sample_plugin.dll
FROM=sample_v release sample 2 release --blocking plugins/sample_plugin.dll --note "Second."

# Twenty files of 100 to 290 KB in which release 2 changes two (one in ten), for the transfers.
mkdir -p dist/tenth_v1/data
cp dist/v1/brox_manager.exe dist/tenth_v1/brox_manager.exe
for i in $(seq 1 20); do
  head -c $((90000 + 10000 * i)) /dev/urandom >"dist/tenth_v1/data/file$i.bin"
done
cp -r dist/tenth_v1 dist/tenth_v2
for i in 5 15; do
  head -c $((90000 + 10000 * i)) /dev/urandom >"dist/tenth_v2/data/file$i.bin"
done
statement tenth root release
FROM=tenth_v release tenth 1 release
FROM=tenth_v release tenth 2 release

statement stranger stranger_root stranger_release
release stranger 1 stranger_release
release stranger 2 stranger_release

statement expired root release
release expired 1 release --now 2020-01-01T00:00:00Z

statement manifest_expired root release
release manifest_expired 1 release --now 2020-01-01T00:00:00Z --expires 1d --channel-expires 4000d

# A change of release keys: keys/2 puts release2 in force and retires release.
statement rotated root release
release rotated 1 release
cp -r rotated rotated_before
pub rotate --store rotated --product BroxManager --root root.key.pub --release-key release2.key.pub \
  --sign-with root.key
release rotated 2 release2

# A change of root keys: keys/2 is signed by the old root and the new one.
statement root_rotated root release
release root_rotated 1 release
pub rotate --store root_rotated --product BroxManager --root root2.key.pub \
  --release-key release.key.pub --sign-with root.key --sign-with root2.key
release root_rotated 2 release

# Release 2 with an entry that leaves the installation, signed as a compromised release key would.
cp -r base entry_refused
python3 - entry_refused release.key "$(cat release.key.pub)" <<'PYTHON'
import hashlib, subprocess, sys

store, key, public_hex = sys.argv[1:]

def signature_file(path):
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, path],
                         check=True, capture_output=True).stdout
    # SEQUENCE { INTEGER r, INTEGER s } to the raw r||s.
    def integer(at):
        assert der[at] == 2
        length = der[at + 1]
        return der[at + 2:at + 2 + length].lstrip(b"\0").rjust(32, b"\0"), at + 2 + length
    r, at = integer(2)
    s, _ = integer(at)
    key_id = hashlib.sha256(bytes.fromhex(public_hex)).hexdigest()
    with open(path + ".sig", "w") as out:
        out.write("update-store signatures 1\nsignature\t%s\t%s\n" % (key_id, (r + s).hex()))

manifest = store + "/releases/2/manifest"
text = open(manifest).read().replace("\tdocs/licence.txt\n", "\t../licence.txt\n")
open(manifest, "w").write(text)
signature_file(manifest)
channel = store + "/channels/stable"
lines = open(channel).read().split("\n")
data = text.encode()
lines = ["manifest\t%s\t%d" % (hashlib.sha256(data).hexdigest(), len(data))
         if line.startswith("manifest\t") else line for line in lines]
open(channel, "w").write("\n".join(lines))
signature_file(channel)
PYTHON
