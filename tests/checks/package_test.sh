#!/usr/bin/env bash
# Installs the build into a fresh prefix and moves it (the package is relocatable), checks what the
# package holds, then builds applications outside the tree against it and runs them under Wine:
# - tests/package, a C++17 program on the static library and the same on the DLL, with the
#   repository's toolchain file;
# - tests/package/c_only, a C-only project with the README's C sample linked once with the static
#   target and once with the DLL's, with a toolchain of its own that adds no link flags;
# - the same sample linked without CMake, by the C compiler with what pkg-config gives.
# Each program imports system DLLs only (the DLL's program: and update_client.dll).
#
#   package_test.sh SOURCE_DIR BUILD_DIR [C_COMPILER]
set -euo pipefail
source "$(dirname "$0")/system_dlls.sh"
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
cc=${3:-x86_64-w64-mingw32-gcc-posix}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$prefix"
for file in include/update_client.h include/update_client_c.h lib/libupdate_client.a \
  lib/libupdate_client.dll.a lib/update_client.lib lib/update_client.def bin/update_client.dll \
  bin/launcher.exe lib/cmake/update_client/update_clientConfig.cmake \
  lib/cmake/update_client/update_clientConfigVersion.cmake lib/pkgconfig/update_client.pc; do
  [ -f "$prefix/$file" ] || fail "the installation has no $file"
done
if find "$prefix/include" -type f | grep -vE '/update_client(_c)?\.h$'; then
  fail "the installation has the inner headers above"
fi
if grep -rlF "$scratch/installed" "$prefix"; then
  fail "the files above name the folder where the package was installed"
fi
# Symbols and debug information stay in the build: an archive's members are checked one by one.
for file in "$prefix"/bin/*.exe "$prefix"/bin/*.dll "$prefix"/lib/*.a; do
  debug_sections=$("$objdump" -h "$file" | awk '/^ *[0-9]+ / { print $2 }' |
    grep -E '^\.(z?debug|stab)' | sort -u || true)
  [ -z "$debug_sections" ] ||
    fail "${file#"$prefix"/} carries debug information:" $debug_sections
done

# A Windows path for a Unix one: Wine shows the Unix root as Z:.
windows() { printf 'Z:%s' "${1//\//\\}"; }
run() { "$source_dir/tools/wine-run" "$build_dir/wineprefix" "$@"; }
# imports_only PROGRAM [DLL...]: PROGRAM imports from system DLLs and the DLLs given only.
imports_only() {
  local beyond
  beyond=$(imports_beyond_system "$("$objdump" -p "$1")" "${@:2}")
  [ -z "$beyond" ] || fail "$(basename "$1") imports $(paste -sd " " <<<"$beyond")"
}
# build NAME SOURCE_FOLDER CMAKE_ARGUMENTS...: configures and builds an application in
# $scratch/NAME from the files copied there.
build() {
  local app=$scratch/$1
  cmake -S "$app" -B "$app/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    "${@:2}" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "$1 does not configure"; }
  cmake --build "$app/build" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "$1 does not build"; }
}

mkdir "$scratch/cxx" "$scratch/c_only"
cp "$source_dir/tests/package/CMakeLists.txt" "$source_dir/tests/package/cxx_application.cpp" \
  "$scratch/cxx/"
build cxx -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake"

cp "$source_dir/tests/package/c_only/CMakeLists.txt" "$scratch/c_only/"
# The README's C sample: the first c block after its marker line.
sed -n '/^<!-- c_application.c:/,$p' "$source_dir/README.md" |
  sed -n '/^```c$/,/^```$/p' | sed '1d;/^```$/,$d' >"$scratch/c_only/c_application.c"
[ -s "$scratch/c_only/c_application.c" ] || fail "no C sample in README.md"
cat >"$scratch/toolchain.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
CMAKE
build c_only -DCMAKE_TOOLCHAIN_FILE="$scratch/toolchain.cmake"

pkg_config_flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs --static \
  update_client) || fail "pkg-config does not find update_client"
# shellcheck disable=SC2086 # the flags are words
"$cc" "$scratch/c_only/c_application.c" $pkg_config_flags \
  -o "$scratch/c_only/c_application_pkg_config.exe" 2>"$scratch/pkg_config.log" ||
  { cat "$scratch/pkg_config.log" >&2; fail "the C sample does not link with: $pkg_config_flags"; }

cxx_programs=("$scratch/cxx/build/cxx_application.exe" "$scratch/cxx/build/cxx_application_dll.exe")
c_programs=("$scratch/c_only/build/c_application_static.exe"
  "$scratch/c_only/c_application_pkg_config.exe" "$scratch/c_only/build/c_application_dll.exe")
programs=("${cxx_programs[@]}" "${c_programs[@]}")
for program in "${programs[@]}"; do
  case $program in
    *_dll.exe) imports_only "$program" update_client.dll ;;
    *) imports_only "$program" ;;
  esac
done

# A staging begins only where a launcher could install it: the installed one is put in place.
installation=$scratch/installation
mkdir "$installation"
cp "$prefix/bin/launcher.exe" "$installation/"
for program in "${cxx_programs[@]}"; do
  run "$program" "$(windows "$installation")" || fail "$(basename "$program") failed"
  [ "$(ls -A "$installation")" = launcher.exe ] ||
    fail "$(basename "$program") left $(ls -A "$installation")"
done

# The C sample, in an installation without a launcher, is refused before it stages anything.
rm "$installation/launcher.exe"
expected="update client: 12 no launcher.exe that can run in $(windows "$installation")"
for program in "${c_programs[@]}"; do
  status=0
  run "$program" "$(windows "$installation")" a.dll 2>"$scratch/stderr" || status=$?
  [ "$status" = 1 ] && [ "$(tr -d '\r' <"$scratch/stderr")" = "$expected" ] ||
    fail "$(basename "$program"): status $status, standard error: $(cat "$scratch/stderr")"
  [ -z "$(ls -A "$installation")" ] || fail "$(basename "$program") left $(ls -A "$installation")"
done
echo "package_test: installed, moved, found, built with CMake and pkg-config, and run:" \
  "$(for program in "${programs[@]}"; do basename "$program"; done | paste -sd " ")"
