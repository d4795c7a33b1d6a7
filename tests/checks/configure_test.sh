#!/usr/bin/env bash
# The build as others configure it, with the mingw-w64 toolchain file:
# - as on Windows itself (UPDATER_WINE=OFF): no test runs through Wine or needs its server, and the
#   unit tests are there, one case each;
# - with a program name that the launcher must not start: the configuration stops and says why;
# - added to another project with add_subdirectory: only the libraries and the launcher, no test;
# - update_client/ alone added to another project: the libraries, which build.
#
#   configure_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "configure_test: $*" >&2; exit 1; }
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release)
configure() {
  cmake "$@" "${toolchain[@]}" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "cmake $* does not configure"; }
}

configure -S "$source_dir" -B "$scratch/native" -DUPDATER_WINE=OFF
tests=$(cd "$scratch/native" && ctest -N)
if grep -rlE 'wine-run|wine_server' --include=CTestTestfile.cmake "$scratch/native"; then
  fail "the test files above run through Wine"
fi
for name in updater_unit_tests update_client_unit_tests launcher_e2e update_client_e2e; do
  grep -rqF "$name" --include=CTestTestfile.cmake "$scratch/native" || fail "no $name tests"
done
grep -q 'package_is_found' <<<"$tests" && fail "the package test, which runs Wine, is configured"
echo "configure_test: as on Windows, $(grep -c 'Test *#' <<<"$tests") tests without Wine"

# A build that names a program that the launcher must not start stops at its configuration.
if cmake -S "$source_dir" -B "$scratch/refused_name" "${toolchain[@]}" \
  -DUPDATER_MANAGER_PROGRAM=launcher.exe >"$scratch/refused_name.log" 2>&1; then
  fail "UPDATER_MANAGER_PROGRAM=launcher.exe configures"
fi
# CMake wraps its messages' lines.
tr -s ' \n' ' ' <"$scratch/refused_name.log" | grep -qF 'UPDATER_MANAGER_PROGRAM "launcher.exe" is a name that the launcher or the update client owns in the installation' ||
  { cat "$scratch/refused_name.log" >&2; fail "no reason given"; }

# Another project that adds the repository, and one that adds update_client/ alone.
for added in repository update_client; do
  outer=$scratch/outer_$added
  mkdir "$outer"
  folder=$source_dir
  [ "$added" = update_client ] && folder=$source_dir/update_client
  cat >"$outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(outer LANGUAGES CXX)
enable_testing()
add_subdirectory("$folder" added)
CMAKE
  configure -S "$outer" -B "$outer/build"
  targets=$(cmake --build "$outer/build" --target help)
  for target in update_client update_client_dll; do
    grep -qE "^\.\.\. $target\$" <<<"$targets" || fail "$added added: no target $target"
  done
  if grep -E '^\.\.\. (gtest|.*_tests?|.*_e2e|.*consumer|sample_.*|bench_.*)$' <<<"$targets"; then
    fail "$added added: the test targets above are built"
  fi
  [ "$(cd "$outer/build" && ctest -N | grep -c 'Test *#')" = 0 ] || fail "$added added: tests"
done
cmake --build "$scratch/outer_update_client/build" -j2 --target update_client update_client_dll \
  >"$scratch/build.log" 2>&1 || { tail -30 "$scratch/build.log" >&2; fail "update_client/ alone does not build"; }
echo "configure_test: added by another project, the libraries alone"
