# Sourced by the checks. The DLLs that every Windows system has: a shipped file, and a program
# linked with the installed package, import from these only, since either may run inside an
# installation whose other files an update replaces.
system_dll_pattern='^(kernel32|advapi32|bcrypt|winhttp|msvcrt|ucrtbase|ntdll|user32|shell32|version|api-ms-win-crt-.*)\.dll$'

# imports_beyond_system HEADERS [DLL...]: each DLL that HEADERS (objdump -p's output) names as
# imported and that is neither a system DLL nor one of the DLLs given, one a line.
imports_beyond_system() {
  local headers=$1 dll lower
  shift
  while read -r dll; do
    [ -n "$dll" ] || continue
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
    [[ "$lower" =~ $system_dll_pattern ]] && continue
    printf '%s\n' "$@" | grep -qixF -- "$dll" && continue
    echo "$dll"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
}
