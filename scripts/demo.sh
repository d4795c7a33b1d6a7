#!/usr/bin/env bash
# Shows the hand-over between the Brox Manager and launcher.exe end to end, under Wine.
#
#   bash scripts/demo.sh             install the sample manager (examples/) at version 1, then let
#                                    it stage version 2 and hand over to "launcher.exe -update"
#   bash scripts/demo.sh downgrade   the same, then back to version 1 with "launcher.exe -downgrade"
#
# Prints the installation, launcher.log, the sample manager's manager.log and the files that each
# hand-over changed. Ends with status 0 only when every hand-over really happened. The installation
# is left in a temporary folder (printed at the end) to look around in. DEMO_BUILD_DIR names another
# build folder than build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

mode=${1:-update}
case "$mode" in
  update | downgrade) ;;
  *)
    echo "usage: bash scripts/demo.sh [downgrade]" >&2
    exit 2
    ;;
esac

build=$(realpath -m "${DEMO_BUILD_DIR:-build/windows}")
prefix=$build/wineprefix
relaunch_timeout=60

section() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }

section "Setting up and building the launcher and the sample manager ($build)"
bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli >/dev/null
echo "building (a few minutes the first time)"
if ! cmake --build "$build" -j"$(nproc)" --target sample_programs >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log"
  exit 1
fi
echo "built launcher.exe, sample_manager_v1.exe and _v2.exe, sample_plugin_v1.dll and _v2.dll"
if [ ! -d "$prefix" ]; then
  echo "creating the Wine prefix $prefix (about 10 s, once)"
  tools/wine-run "$prefix" wineboot --init >/dev/null 2>&1 || true
fi

# One release of the sample manager as its download would hold it: the program, the plugin it
# loads, and a few dozen data files in nested folders. Images, themes and the licence are the same
# in both versions; version 2 changes the rest and adds two files.
make_release() {
  local version=$1 dir=$2
  mkdir -p "$dir"/{plugins,resources/lang,resources/images,data/templates,data/presets,docs}
  cp "$build/sample_manager_v$version.exe" "$dir/brox_manager.exe"
  cp "$build/sample_plugin_v$version.dll" "$dir/plugins/sample_plugin.dll"
  local languages=(de en es fr it nl pl pt)
  [ "$version" -ge 2 ] && languages+=(ja)
  for lang in "${languages[@]}"; do
    printf 'language=%s\nstrings=version %s\n' "$lang" "$version" >"$dir/resources/lang/$lang.txt"
  done
  for image in icon logo splash toolbar_open toolbar_save toolbar_sync; do
    printf '<svg xmlns="http://www.w3.org/2000/svg"><title>%s</title></svg>\n' "$image" \
      >"$dir/resources/images/$image.svg"
  done
  for theme in light dark; do
    mkdir -p "$dir/resources/themes/$theme"
    printf 'theme=%s\n' "$theme" >"$dir/resources/themes/$theme/colors.ini"
    printf 'font=Sans\nsize=10\n' >"$dir/resources/themes/$theme/fonts.ini"
  done
  for template in invoice project report; do
    printf '%s template, layout %s\n' "$template" "$version" >"$dir/data/templates/$template.tpl"
  done
  for preset in default fast quality; do
    printf '{"preset": "%s", "format": %s}\n' "$preset" "$version" >"$dir/data/presets/$preset.json"
  done
  printf 'Brox Manager sample, licensed for the demo only.\n' >"$dir/docs/license.txt"
  printf 'Brox Manager %s\n' "$version" >"$dir/docs/readme.txt"
  for ((v = 1; v <= version; v++)); do printf 'version %s\n' "$v"; done >"$dir/docs/changelog.txt"
  [ "$version" -ge 2 ] && printf 'New in version 2: Japanese.\n' >"$dir/docs/whats_new.txt"
  return 0
}

# "size  checksum  path" for every file of the installation below a folder: the logs, what the
# manager leaves for the launcher (the backup, the lists) and the update client's own files are
# left out.
listing() {
  (cd "$1" && find . -type f ! -name '*.log' ! -name .blocking_files ! -path ./backup/\* \
    ! -name '.update_client.*' \
    -printf '%P\n' | LC_ALL=C sort |
    while IFS= read -r file; do
      printf '%9d  %s  %s\n' "$(stat -c %s "$file")" "$(sha256sum "$file" | cut -c1-12)" "$file"
    done)
}

# What differs between two listings: changed, added and removed files, then the unchanged count.
changes() {
  awk 'NR == FNR { size[$3] = $1; sum[$3] = $2; next }
       { seen[$3] = 1
         if (!($3 in sum)) printf "added     %-28s %s bytes\n", $3, $1
         else if (sum[$3] != $2)
           printf "changed   %-28s %s bytes, sha256 %s -> %s\n", $3,
                  size[$3] == $1 ? $1 : size[$3] " -> " $1, sum[$3], $2
         else same++ }
       END { for (f in sum) if (!(f in seen)) printf "removed   %s\n", f
             printf "unchanged %d files\n", same }' "$1" "$2"
}

# The Windows name of a Linux path: Wine shows the Linux root as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs brox_manager.exe in the installation folder, as a user would start it.
run_manager() {
  (cd "$installation" && "$repo/tools/wine-run" "$prefix" "$installation/brox_manager.exe" "$@")
}

lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

failed() {
  echo "demo failed: $*" >&2
  echo "the installation is in $installation" >&2
  exit 1
}

# What the manager leaves for the launcher, looked at during the launcher's three-second wait.
show_hand_over_files() {
  local name
  for name in files_to_update backup; do
    if [ -f "$installation/$name/files" ]; then
      printf '   %-16s %s files, listed in %s/files\n' "$name/" \
        "$(wc -l <"$installation/$name/files" 2>/dev/null)" "$name"
    fi
  done
  if [ -f "$installation/.blocking_files" ]; then
    printf '   %-16s %s\n' .blocking_files "$(paste -sd ' ' "$installation/.blocking_files" 2>/dev/null)"
  fi
  if [ -e "$installation/.need_reboot" ]; then printf '   %-16s (empty)\n' .need_reboot; fi
}

# One hand-over: the manager stages and starts the launcher, and exits; the launcher waits three
# seconds, moves the files and starts the manager again. wine64 returns when the manager exits,
# while the launcher and the new manager go on under the wineserver, so their effect is polled.
hand_over() {
  local expected_version=$1 source_folder=$2
  shift 2
  local launcher_before manager_before
  launcher_before=$(lines "$installation/launcher.log")
  manager_before=$(lines "$installation/manager.log")

  echo "brox_manager.exe $*"
  run_manager "$@" || failed "brox_manager.exe $* exited with status $?"
  echo "the manager has exited, leaving for the launcher:"
  show_hand_over_files
  echo "waiting for launcher.exe to move them and start version $expected_version (up to ${relaunch_timeout} s)"

  local started=$SECONDS
  until tail -n +"$((manager_before + 1))" "$installation/manager.log" |
    grep -q "Brox Manager version $expected_version started" &&
    tail -n +"$((launcher_before + 1))" "$installation/launcher.log" 2>/dev/null | tail -n 1 |
    grep -q 'Brox Manager has been launched$'; do
    if ((SECONDS - started >= relaunch_timeout)); then
      section "launcher.log"
      indent <"$installation/launcher.log" 2>/dev/null || echo "   (none)"
      failed "no relaunch of version $expected_version within ${relaunch_timeout} s"
    fi
    sleep 0.5
  done
  echo "relaunched after $((SECONDS - started)) s"

  [ ! -e "$installation/$source_folder" ] || failed "$source_folder is still there"
  [ ! -e "$installation/.need_reboot" ] || failed ".need_reboot is still there"
}

# Every file of a release is in the installation with the same contents.
holds_release() {
  local release=$1
  listing "$release" | while read -r _ sum file; do
    [ "$(sha256sum "$installation/$file" 2>/dev/null | cut -c1-12)" = "$sum" ] || exit 1
  done
}

work=$(mktemp -d -t brox-demo.XXXXXX)
installation=$work/installation
downloads=$work/downloads
make_release 1 "$downloads/version-1"
make_release 2 "$downloads/version-2"

section "A fresh installation of the sample manager, version 1: $installation"
mkdir -p "$installation"
cp -R "$downloads/version-1/." "$installation/"
cp "$build/launcher.exe" "$installation/"
run_manager || failed "the first start of brox_manager.exe failed"
listing "$installation" >"$work/version-1.listing"
echo "        size  sha256        file"
indent <"$work/version-1.listing"

section "Update: version 1 stages version 2 (downloaded to $downloads/version-2) and hands over"
hand_over 2 files_to_update -stage-update "$(windows_path "$downloads/version-2")"
listing "$installation" >"$work/version-2.listing"
holds_release "$downloads/version-2" || failed "the installation does not hold version 2's files"

if [ "$mode" = downgrade ]; then
  section "Downgrade: version 2 hands over to restore the files kept in backup"
  hand_over 1 backup -stage-downgrade
  listing "$installation" >"$work/downgraded.listing"
  holds_release "$downloads/version-1" || failed "the installation does not hold version 1's files"
fi

section "launcher.log"
indent <"$installation/launcher.log"

section "manager.log (the sample manager's own log)"
indent <"$installation/manager.log"

section "Files changed by the update (version 1 -> version 2)"
changes "$work/version-1.listing" "$work/version-2.listing" | indent

if [ "$mode" = downgrade ]; then
  section "Files changed by the downgrade (version 2 -> version 1)"
  changes "$work/version-2.listing" "$work/downgraded.listing" | indent
  echo "   Files new in version 2 stay: the backup holds only the files that the update replaced."
fi

section "Done"
echo "   launcher.log ends with \"Brox Manager has been launched\", manager.log shows version" \
  "$([ "$mode" = downgrade ] && echo "2, then 1" || echo 2)," \
  "and the staged folder and .need_reboot are gone."
echo "   The installation stays in $installation"
echo "   The manager's side of the hand-over: examples/sample_manager.cpp, on update_client/"
