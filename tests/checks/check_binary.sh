#!/usr/bin/env bash
# Checks the built launcher: PE32+ for x86-64, GUI subsystem, and imports from system DLLs only,
# since it runs inside the installation whose files it replaces. As shipped it is stripped to at most
# 400 KiB; its symbols and debug information (its own code's included) are in EXE.debug beside it,
# which its .gnu_debuglink section names together with the CRC-32 of that file's contents.
#
#   check_binary.sh EXE
set -euo pipefail
exe="$1"
debug="$exe.debug"
max_bytes=409600
headers=$(x86_64-w64-mingw32-objdump -p "$exe")

fail() { echo "check_binary: $*" >&2; exit 1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE32+ x86-64 image"
grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+ (optional header magic)"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"

allowed='^(kernel32|advapi32|msvcrt|ucrtbase|ntdll|user32|shell32|version|api-ms-win-crt-.*)\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || fail "no import table found"
while read -r dll; do
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
  [[ "$lower" =~ $allowed ]] || fail "imports $dll, which is not a system DLL"
done <<<"$imports"
echo "launcher imports:" $imports

size=$(stat -c %s "$exe")
[ "$size" -le "$max_bytes" ] || fail "$size bytes, more than the $max_bytes allowed"

# "name size address" of each section.
sections() { x86_64-w64-mingw32-objdump -h "$1" | awk '/^ *[0-9]+ / { print $2, $3, $4 }'; }
exe_sections=$(sections "$exe")
x86_64-w64-mingw32-objdump -t "$exe" | grep -qx 'no symbols' || fail "has a symbol table"
if grep -E '^\.(z?debug|stab)' <<<"$exe_sections" >&2; then fail "has the debug sections above"; fi

[ -f "$debug" ] || fail "$debug is missing"
# Debug information of the launcher's own code, not only of the runtime's.
grep -qE 'DW_AT_name .*[/\\]manager_updater[/\\]updater\.cpp$' \
  < <(x86_64-w64-mingw32-objdump --dwarf=info "$debug" 2>/dev/null) ||
  fail "$debug holds no debug information of the launcher's own code"
# The program's own sections, where the debug information places the code, are the same in both.
program_sections() { grep -vE '^\.(z?debug|gnu_debuglink)' || true; }
[ "$(program_sections <<<"$exe_sections")" = "$(sections "$debug" | program_sections)" ] ||
  fail "$debug describes other sections than $exe: it belongs to another build"

grep -q '^\.gnu_debuglink ' <<<"$exe_sections" || fail "no .gnu_debuglink section"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
link=$scratch/gnu_debuglink
x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$link" "$exe" "$scratch/copy.exe"
# The section holds the file name, NUL-padded to a multiple of four bytes, then the CRC-32.
read -r link_name link_crc debug_crc < <(python3 - "$link" "$debug" <<'PY'
import sys, zlib
link = open(sys.argv[1], "rb").read()
name = link.split(b"\0", 1)[0]
offset = (len(name) + 4) // 4 * 4
stored = int.from_bytes(link[offset:offset + 4], "little")
actual = zlib.crc32(open(sys.argv[2], "rb").read())
print(name.decode("utf-8", "replace") or "-", f"{stored:08x}", f"{actual:08x}")
PY
)
[ "$link_name" = "$(basename "$debug")" ] || fail ".gnu_debuglink names $link_name, not $(basename "$debug")"
[ "$link_crc" = "$debug_crc" ] ||
  fail ".gnu_debuglink's CRC $link_crc does not match $debug ($debug_crc)"
echo "launcher: $size bytes (at most $max_bytes), stripped, debug link to $link_name (CRC $link_crc)"
