#!/usr/bin/env bash
# Checks a shipped file: PE32+ for x86-64, importing from system DLLs only, since each runs inside
# the installation whose files it replaces. As shipped it is stripped; its symbols and debug
# information (its own code's included) are in FILE.debug beside it, which its .gnu_debuglink
# section names together with the CRC-32 of that file's contents.
#
#   check_binary.sh EXE                  the launcher: GUI subsystem, at most 400 KiB
#   check_binary.sh --dll DEF HEADER DLL update_client.dll: at most 512 KiB, exporting exactly the
#                                        functions that DEF lists and HEADER declares
#
# OBJDUMP names the objdump that reads PE files (default: mingw-w64's).
set -euo pipefail
source "$(dirname "$0")/system_dlls.sh"
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
def=""
if [ "${1:-}" = --dll ]; then
  def="$2"
  header="$3"
  shift 3
fi
exe="$1"
debug="$exe.debug"
if [ -n "$def" ]; then
  name="update_client.dll"
  # The hand-over's calls, and the release store's parser and checks (about 90 KiB of it).
  max_bytes=655360
  own_source='update_client[/\\]update_client_c\.cpp'
else
  name="launcher"
  max_bytes=409600
  own_source='manager_updater[/\\]updater\.cpp'
fi
headers=$("$objdump" -p "$exe")

fail() { echo "check_binary: $*" >&2; exit 1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE32+ x86-64 image"
grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "not PE32+ (optional header magic)"
if [ -n "$def" ]; then
  grep -qE '^[[:space:]]+DLL$' <<<"$headers" || fail "not a DLL"
  # The export table against the .def file's EXPORTS, and those against the header's UC_API
  # functions: a function added to one and not to the others fails here.
  exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  listed=$(sed -n '/^EXPORTS/,$p' "$def" | sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_0-9]\{1,\}\).*/\1/p' | sort)
  declared=$(tr '\n' ' ' <"$header" | grep -oE 'UC_API [^;()]*UC_CALL +[A-Za-z_0-9]+\(' |
    sed -E 's/.*UC_CALL +([A-Za-z_0-9]+)\(/\1/' | sort)
  [ -n "$exported" ] || fail "exports nothing"
  [ "$exported" = "$listed" ] ||
    fail "exports differ from $def: $(diff <(echo "$exported") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"
  [ "$listed" = "$declared" ] ||
    fail "$def differs from $header: $(diff <(echo "$listed") <(echo "$declared") | grep '^[<>]' | tr '\n' ' ')"
  echo "$name exports the $(wc -l <<<"$exported") functions of $(basename "$def")"
else
  grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || fail "no import table found"
beyond=$(imports_beyond_system "$headers")
[ -z "$beyond" ] || fail "imports $(paste -sd " " <<<"$beyond"), not system DLLs"
echo "$name imports:" $imports

# The program's own bytes: an Authenticode signature, appended after the sections, is left out, as
# its size is the publisher's certificate chain's, not the program's.
signature=$(awk '/^Entry 4 / { print $4 }' <<<"$headers")
size=$(($(stat -c %s "$exe") - 16#${signature:-0}))
[ "$size" -le "$max_bytes" ] || fail "$size bytes, more than the $max_bytes allowed"

# "name size address" of each section.
sections() { "$objdump" -h "$1" | awk '/^ *[0-9]+ / { print $2, $3, $4 }'; }
exe_sections=$(sections "$exe")
"$objdump" -t "$exe" | grep -qx 'no symbols' || fail "has a symbol table"
if grep -E '^\.(z?debug|stab)' <<<"$exe_sections" >&2; then fail "has the debug sections above"; fi

[ -f "$debug" ] || fail "$debug is missing"
# Debug information of the launcher's own code, not only of the runtime's.
grep -qE "DW_AT_name .*[/\\\\]$own_source\$" \
  < <("$objdump" --dwarf=info "$debug" 2>/dev/null) ||
  fail "$debug holds no debug information of the $name's own code"
# The program's own sections, where the debug information places the code, are the same in both.
program_sections() { grep -vE '^\.(z?debug|gnu_debuglink)' || true; }
[ "$(program_sections <<<"$exe_sections")" = "$(sections "$debug" | program_sections)" ] ||
  fail "$debug describes other sections than $exe: it belongs to another build"

grep -q '^\.gnu_debuglink ' <<<"$exe_sections" || fail "no .gnu_debuglink section"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
link=$scratch/gnu_debuglink
${OBJCOPY:-x86_64-w64-mingw32-objcopy} --dump-section .gnu_debuglink="$link" "$exe" "$scratch/copy.exe"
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
echo "$name: $size bytes (at most $max_bytes), stripped, debug link to $link_name (CRC $link_crc)"
