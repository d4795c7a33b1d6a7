#!/usr/bin/env bash
# Makes a release of the launcher in dist/ from a clean checkout: builds the Release Windows build in
# build/release, signs the stripped launcher.exe with Authenticode when a certificate is given, and
# writes the checksums of what ships. Run with --help for the options.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

usage() {
  cat <<'EOF'
usage: bash scripts/release.sh [--cert FILE --key FILE | --pkcs12 FILE] [--password-file FILE]
                               [--timestamp-url URL]

Builds the launcher (Release, for Windows) from the committed tree and writes dist/:
  launcher.exe        stripped; signed with Authenticode when a certificate is given
  launcher.exe.debug  its symbols and debug information, named by launcher.exe's debug link
  SHA256SUMS          the SHA-256 of both files as shipped

Signing (osslsigncode, SHA-256):
  --cert FILE           the code-signing certificate in PEM, followed by its intermediate CAs
  --key FILE            the certificate's private key in PEM (with --cert)
  --pkcs12 FILE         certificate, intermediates and key in one PKCS#12 (.p12/.pfx) file
  --password-file FILE  the password of the key or of the PKCS#12 file (a final newline is ignored)
  --timestamp-url URL   an RFC 3161 time-stamping server, so that the signature outlives the
                        certificate (needs the network)
Without a certificate, launcher.exe is left unsigned. Keys and passwords are read from files outside
the repository and never printed; an encrypted key without --password-file fails, never prompts.

The version is the project's version in CMakeLists.txt. A tree with uncommitted changes or untracked
files is refused. Verify a release with:
  (cd dist && sha256sum -c SHA256SUMS) && osslsigncode verify -CAfile ROOT.pem -in dist/launcher.exe
EOF
}

fail() {
  echo "release: $*" >&2
  exit 1
}

usage_error() {
  echo "release: $*" >&2
  echo "run bash scripts/release.sh --help for the options" >&2
  exit 2
}

cert=
key=
pkcs12=
password_file=
timestamp_url=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help)
      usage
      exit 0
      ;;
    --cert | --key | --pkcs12 | --password-file | --timestamp-url)
      [ $# -ge 2 ] && [ -n "$2" ] || usage_error "$1 needs a value"
      case $1 in
        --cert) cert=$2 ;;
        --key) key=$2 ;;
        --pkcs12) pkcs12=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp-url) timestamp_url=$2 ;;
      esac
      shift
      ;;
    *) usage_error "unknown option $1" ;;
  esac
  shift
done

signing=0
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || usage_error "--pkcs12 holds the certificate and the key: give it without --cert and --key"
  signing=1
elif [ -n "$cert$key" ]; then
  [ -n "$cert" ] && [ -n "$key" ] || usage_error "--cert and --key go together"
  signing=1
fi
if [ "$signing" = 0 ] && [ -n "$password_file$timestamp_url" ]; then
  usage_error "--password-file and --timestamp-url need a certificate (--cert and --key, or --pkcs12)"
fi

# Files are checked by their option's name: their paths stay out of the output.
for option in cert key pkcs12 password_file; do
  file=${!option}
  [ -n "$file" ] || continue
  [ -f "$file" ] && [ -r "$file" ] || fail "--${option//_/-}: no readable file there"
done
# A key or password inside the repository is one `git add` away from being published.
for option in key pkcs12 password_file; do
  file=${!option}
  [ -n "$file" ] || continue
  case "$(realpath "$file")/" in
    "$root"/*) fail "--${option//_/-}: keep keys and passwords outside the repository" ;;
  esac
done

required=(cmake git sha256sum python3 x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-g++-posix)
[ "$signing" = 0 ] || required+=(osslsigncode setsid)
for tool in "${required[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh first"
done

git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "$root is not a git checkout"
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  git status --short >&2
  fail "the tree has uncommitted changes (above): a release is made from committed sources only"
fi
commit=$(git rev-parse --short=12 HEAD)

build=$root/build/release
mkdir -p "$build"
echo "release: configuring and building $build (a few minutes the first time)"
if ! {
  # The released launcher starts the default program, brox_manager.exe.
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DUPDATER_MANAGER_PROGRAM=brox_manager.exe \
    --no-warn-unused-cli &&
    cmake --build "$build" -j"$(nproc)" --target launcher
} >"$build/release-build.log" 2>&1; then
  cat "$build/release-build.log" >&2
  fail "the build failed"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
echo "release: brox_launcher $version, commit $commit"

stage=$(mktemp -d "$build/dist.XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
cp "$build/launcher.exe" "$build/launcher.exe.debug" "$stage/"
bash tests/checks/check_binary.sh "$stage/launcher.exe" >/dev/null

if [ "$signing" = 1 ]; then
  sign=(osslsigncode sign -h sha256 -n "Brox Manager update launcher")
  if [ -n "$pkcs12" ]; then
    sign+=(-pkcs12 "$pkcs12")
  else
    sign+=(-certs "$cert" -key "$key")
  fi
  [ -z "$password_file" ] || sign+=(-readpass "$password_file")
  [ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
  # In a session of its own, without a terminal, so that OpenSSL cannot ask for a password there:
  # passwords come from --password-file only, and a missing one fails instead of waiting.
  if ! setsid -w "${sign[@]}" -in "$stage/launcher.exe" -out "$stage/launcher.signed.exe" \
    </dev/null >"$stage/sign.log" 2>&1; then
    cat "$stage/sign.log" >&2
    fail "signing failed; dist/ is left as it was"
  fi
  mv "$stage/launcher.signed.exe" "$stage/launcher.exe"
  rm "$stage/sign.log"
  # The signature goes after the sections and the debug link is a checksum of launcher.exe.debug,
  # so the signed program still passes every check, its debug link included.
  bash tests/checks/check_binary.sh "$stage/launcher.exe" >/dev/null
  signed="signed with Authenticode (SHA-256)${timestamp_url:+, time-stamped}"
else
  signed="NOT signed: no certificate given"
fi

(cd "$stage" && sha256sum launcher.exe launcher.exe.debug >SHA256SUMS)
rm -rf dist
mv "$stage" dist
trap - EXIT

echo "release: dist/ holds brox_launcher $version (commit $commit)"
echo "  launcher.exe        $(stat -c %s dist/launcher.exe) bytes, $signed"
echo "  launcher.exe.debug  $(stat -c %s dist/launcher.exe.debug) bytes, named by launcher.exe's debug link"
echo "  SHA256SUMS"
sed 's/^/    /' dist/SHA256SUMS
