#!/usr/bin/env bash
# Links a C program against update_client.lib the way Visual C++ would: compiled by clang for the
# MSVC target and linked by lld-link, the linker that reads and writes Visual C++'s formats, with
# no C runtime; then runs it under Wine beside update_client.dll. Visual C++ itself is not run.
#
#   msvc_link_test.sh SOURCE_DIR BUILD_DIR IMPORT_LIBRARY DLL
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
import_library=$(realpath "$3")
dll=$(realpath "$4")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "msvc_link_test: $*" >&2; exit 1; }

dlltool=$(command -v llvm-dlltool || command -v llvm-dlltool-14) || fail "no llvm-dlltool"
# kernel32's one function that the program calls, as an import library of the same format.
printf 'LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess\n' >"$scratch/kernel32.def"
"$dlltool" -m i386:x86-64 -d "$scratch/kernel32.def" -l "$scratch/kernel32.lib"
clang --target=x86_64-pc-windows-msvc -ffreestanding -std=c89 -Wall -Wextra -Werror \
  -DUPDATE_CLIENT_DLL -I"$source_dir/update_client" \
  -c "$source_dir/tests/checks/msvc_linked_application.c" -o "$scratch/application.obj"
lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$scratch/application.obj" \
  "$import_library" "$scratch/kernel32.lib" /out:"$scratch/application.exe"
cp "$dll" "$scratch/"
status=0
"$source_dir/tools/wine-run" "$build_dir/wineprefix" "$scratch/application.exe" || status=$?
[ "$status" = 0 ] || fail "the program linked with lld-link ended with status $status"
echo "msvc_link_test: linked by lld-link against $(basename "$import_library") and run"
