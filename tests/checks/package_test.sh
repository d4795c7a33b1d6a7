#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what the package holds, then configures and builds
# tests/package (an application outside the tree, with the README's C sample) against it with
# find_package(update_client CONFIG), and runs its programs under Wine.
#
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in include/update_client.h include/update_client_c.h lib/libupdate_client.a \
  lib/libupdate_client.dll.a lib/update_client.lib lib/update_client.def bin/update_client.dll \
  bin/launcher.exe lib/cmake/update_client/update_clientConfig.cmake \
  lib/cmake/update_client/update_clientConfigVersion.cmake; do
  [ -f "$prefix/$file" ] || fail "the installation has no $file"
done
if find "$prefix/include" -type f | grep -vE '/update_client(_c)?\.h$'; then
  fail "the installation has the inner headers above"
fi

app=$scratch/app
mkdir "$app"
cp "$source_dir/tests/package/CMakeLists.txt" "$source_dir/tests/package/cxx_application.cpp" "$app/"
# The README's C sample: the first c block after its marker line.
sed -n '/^<!-- c_application.c:/,$p' "$source_dir/README.md" |
  sed -n '/^```c$/,/^```$/p' | sed '1d;/^```$/,$d' >"$app/c_application.c"
[ -s "$app/c_application.c" ] || fail "no C sample in README.md"
cmake -S "$app" -B "$app/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; fail "the application does not configure"; }
cmake --build "$app/build" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; fail "the application does not build"; }

# A Windows path for a Unix one: Wine shows the Unix root as Z:.
windows() { printf 'Z:%s' "${1//\//\\}"; }
run() { "$source_dir/tools/wine-run" "$build_dir/wineprefix" "$@"; }

# A staging begins only where a launcher could install it: the installed one is put in place.
installation=$scratch/installation
mkdir "$installation"
cp "$prefix/bin/launcher.exe" "$installation/"
run "$app/build/cxx_application.exe" "$(windows "$installation")" || fail "cxx_application failed"
[ "$(ls -A "$installation")" = launcher.exe ] || fail "cxx_application left $(ls -A "$installation")"

# The C sample, in an installation without a launcher, is refused before it stages anything.
rm "$installation/launcher.exe"
status=0
run "$app/build/c_application.exe" "$(windows "$installation")" a.dll 2>"$scratch/stderr" ||
  status=$?
expected="update client: 12 no launcher.exe that can run in $(windows "$installation")"
[ "$status" = 1 ] && [ "$(tr -d '\r' <"$scratch/stderr")" = "$expected" ] ||
  fail "c_application: status $status, standard error: $(cat "$scratch/stderr")"
[ -z "$(ls -A "$installation")" ] || fail "c_application left $(ls -A "$installation")"
echo "package_test: installed, found, built and run"
