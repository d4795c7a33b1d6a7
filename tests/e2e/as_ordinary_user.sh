#!/usr/bin/env bash
# Runs end-to-end cases as an ordinary user, in a Wine prefix of that user's own: Wine then honours
# the read-only attribute for opens as Windows does, which it does not for root.
#   as_ordinary_user.sh BUILD_DIR setup     creates the user brox-e2e (when run as root and it is
#                                           missing) and its prefix; safe to run again and in parallel
#   as_ordinary_user.sh BUILD_DIR FILTER [TEST_PROGRAM PROGRAM...]
#                                           runs the cases of TEST_PROGRAM.exe (launcher_e2e) that
#                                           the GoogleTest FILTER selects, as that user, with copies
#                                           of the PROGRAMs (.exe) that its cases start (launcher,
#                                           launcher_tries_once, stand_in_manager, file_holder,
#                                           scanner); a skipped case fails
# Run by someone other than root, the cases run as that user, in a prefix of their own.
set -euo pipefail
build=$(realpath "$1")
what=$2
wine=/usr/lib/wine/wine64

if [ "$(id -u)" = 0 ]; then
  user=brox-e2e
else
  user=$(id -un)
fi
# Outside the build folder, which may lie where the user cannot reach (below /root in CI): one
# folder in /tmp for each build folder, with the prefix and a folder for each run.
base=/tmp/brox-e2e-$user-$(printf '%s' "$build" | md5sum | cut -c1-12)
prefix=$base/prefix

as_user() {
  local settings=(PATH=/usr/bin:/bin HOME="$prefix" WINEPREFIX="$prefix" WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d")
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid "$user" --regid "$user" --init-groups env -i "${settings[@]}" "$@"
  else
    env "${settings[@]}" "$@"
  fi
}

if [ "$what" = setup ]; then
  # One setup at a time: cases that start together find the user and the prefix made once.
  mkdir -p "$base"
  exec 9>"$base/.setup.lock"
  flock 9
  if [ "$(id -u)" = 0 ] && ! getent passwd "$user" >/dev/null; then
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    chown "$user:" "$prefix"
    as_user "$wine" wineboot --init >/dev/null 2>&1 || true
    # The registry files are written when the prefix's server ends.
    as_user /usr/lib/wine/wineserver -w
    [ -f "$prefix/system.reg" ] || { echo "as_ordinary_user: no Wine prefix in $prefix" >&2; exit 1; }
  fi
  exit 0
fi

test_program=${3:-launcher_e2e}
if [ $# -gt 3 ]; then
  programs=("${@:4}")
else
  programs=(launcher launcher_tries_once stand_in_manager file_holder scanner)
fi

# A folder of the user's own for each run, with copies of the programs that the cases start beside
# the test program, which makes its case folders there. Named by a hash of the filter: the case
# folder below it repeats the case's name, and the installation's paths stay short.
name=$test_program-$(printf '%s' "$what" | md5sum | cut -c1-12)
folder=$base/runs/$name
rm -rf "$folder"
mkdir -p "$folder"
for program in "$test_program" "${programs[@]}"; do
  cp "$build/$program.exe" "$folder/"
done
chown -R "$user:" "$folder"

set +e
output=$(cd "$folder" && as_user "$wine" "$folder/$test_program.exe" --gtest_filter="$what" 2>&1)
status=$?
set -e
printf '%s\n' "$output"
if printf '%s\n' "$output" | grep -q '^\[  SKIPPED \]'; then
  echo "as_ordinary_user: a case was skipped: the read-only attribute was not honoured" >&2
  exit 1
fi
if ! printf '%s\n' "$output" | grep -q '^\[  PASSED  \] [1-9]'; then
  echo "as_ordinary_user: no case passed" >&2
  exit 1
fi
exit "$status"
