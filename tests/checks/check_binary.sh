#!/usr/bin/env bash
# Checks the built launcher: PE32+ for x86-64, GUI subsystem, and imports from system DLLs only,
# since it runs inside the installation whose files it replaces.
set -euo pipefail
exe="$1"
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
