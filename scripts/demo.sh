#!/usr/bin/env bash
# Shows the hand-over between the Brox Manager and launcher.exe end to end, under Wine.
#
#   bash scripts/demo.sh             publish versions 1 and 2 of the sample manager (examples/)
#                                    into a release store with the publisher, serve it over HTTP
#                                    on 127.0.0.1, install version 1, then let it find, download,
#                                    verify and stage version 2 from the store's URL and hand over
#                                    to "launcher.exe -update"
#   bash scripts/demo.sh tampered    the same store with one object of version 2 changed: the
#                                    update is refused over HTTP and from the folder, and the
#                                    installation stays as it was
#   bash scripts/demo.sh downgrade   install version 1, let it stage version 2 from a download
#                                    folder, then back to version 1 with "launcher.exe -downgrade"
#   bash scripts/demo.sh interrupted an update of a few thousand files whose launcher is ended
#                                    halfway (kill -KILL, as a power cut ends it); then the user
#                                    starts the manager, which has the launcher finish the update
#
# Prints the installation, launcher.log, the sample manager's manager.log, the requests that the
# store's server answered and the files that each hand-over changed. Ends with status 0 only when
# every hand-over really happened (tampered: when the update was refused and nothing changed). The
# installation is left in a temporary folder (printed at the end) to look around in.
# DEMO_BUILD_DIR names another build folder than build/windows, DEMO_NATIVE_BUILD_DIR another than
# build/native (the publisher, a Linux program).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

mode=${1:-update}
case "$mode" in
  update | tampered | downgrade | interrupted) ;;
  *)
    echo "usage: bash scripts/demo.sh [tampered | downgrade | interrupted]" >&2
    exit 2
    ;;
esac

build=$(realpath -m "${DEMO_BUILD_DIR:-build/windows}")
native=$(realpath -m "${DEMO_NATIVE_BUILD_DIR:-build/native}")
prefix=$build/wineprefix
relaunch_timeout=60
# The store's server ends by itself after this many seconds, whatever happens to the demo.
server_lifetime=300
# The interrupted update carries this many more data files, so that its launcher can be caught
# between two moves, and is ended once it has logged this many moves.
samples=0
[ "$mode" = interrupted ] && samples=3000
end_after_moves=300

section() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }

section "Setting up and building the launcher and the sample manager ($build)"
bash scripts/setup.sh
# The sample manager is installed as brox_manager.exe: the launcher starts the default name.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DUPDATER_MANAGER_PROGRAM=brox_manager.exe \
  --no-warn-unused-cli >/dev/null
echo "building (a few minutes the first time)"
if ! cmake --build "$build" -j"$(nproc)" --target sample_programs store_server \
  >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log"
  exit 1
fi
echo "built launcher.exe, sample_manager_v1.exe and _v2.exe, sample_plugin_v1.dll and _v2.dll," \
  "store_server.exe"
if [ "$mode" = update ] || [ "$mode" = tampered ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  if ! cmake --build "$native" -j"$(nproc)" --target publisher >"$native/demo-build.log" 2>&1; then
    cat "$native/demo-build.log"
    exit 1
  fi
  echo "built the publisher ($native/publisher/publisher)"
fi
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
  if [ "$samples" -gt 0 ]; then
    mkdir -p "$dir/data/samples"
    for ((i = 0; i < samples; i++)); do
      printf 'sample %d, version %s\n' "$i" "$version" >"$dir/data/samples/s$i.dat"
    done
  fi
  return 0
}

# "size  checksum  path" for every file of the installation below a folder: the logs, what the
# manager leaves for the launcher (the backup, the lists) and the update client's own files and
# folders (its download cache among them) are left out.
listing() {
  (cd "$1" && find . -type f ! -name '*.log' ! -name .blocking_files ! -path ./backup/\* \
    ! -name '.update_client.*' ! -path './.update_client.*/*' \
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

# A command without the proxy variables: the store's server is on 127.0.0.1, and WinHTTP under
# Wine takes a proxy from them.
without_proxy=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy
  -u ALL_PROXY -u no_proxy -u NO_PROXY)

# Runs brox_manager.exe in the installation folder, as a user would start it.
run_manager() {
  (cd "$installation" &&
    "${without_proxy[@]}" "$repo/tools/wine-run" "$prefix" "$installation/brox_manager.exe" "$@")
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
  [ ! -e "$installation/.launcher_record" ] || failed "the run record is still there"
}

# Every file of a release is in the installation with the same contents.
holds_release() {
  local release=$1
  listing "$release" | while read -r _ sum file; do
    [ "$(sha256sum "$installation/$file" 2>/dev/null | cut -c1-12)" = "$sum" ] || exit 1
  done
}

# The Linux process of the launcher that runs in the installation: under Wine each Windows process is
# one, and its command line names the program's path.
launcher_process() {
  local folder
  folder=$(basename "$work")
  pgrep -f "${folder//./\\.}.installation.launcher\\.exe" | head -n 1
}

# The listed files of the staging that the installation holds, each as "version-1", "version-2" or
# "other" by its contents.
listed_versions() {
  local list=$installation/files_to_update/files
  # A file new in version 2 that is not moved yet has no contents to tell.
  (cd "$installation" && tr -d '\r' <"$list" | tr '\\' / | xargs -d '\n' sha256sum 2>/dev/null ||
    true) |
    awk 'NR == FNR { sum[$3] = $2; next } FILENAME == ARGV[2] { v2[$3] = $2; next }
         { file = $2; sub(/^\*/, "", file); s = substr($1, 1, 12)
           print (s == v2[file] ? "version-2" : s == sum[file] ? "version-1" : "other") }' \
      "$work/version-1.listing" <(listing "$downloads/version-2") -
}

# Version 1 stages version 2 and starts the launcher, as in a normal update; once the launcher has
# logged some of its moves, it is ended at once, as a power cut or Task Manager ends it. Fails
# unless the installation is then half old and half new, with the run record that lets the next run
# finish it.
interrupt_update() {
  local launcher_before pid moved started
  launcher_before=$(lines "$installation/launcher.log")
  echo "brox_manager.exe -stage-update $(windows_path "$downloads/version-2")"
  run_manager -stage-update "$(windows_path "$downloads/version-2")" ||
    failed "brox_manager.exe -stage-update exited with status $?"
  echo "the manager has exited, leaving for the launcher:"
  show_hand_over_files

  started=$SECONDS
  until pid=$(launcher_process) && [ -n "$pid" ]; do
    ((SECONDS - started < relaunch_timeout)) || failed "launcher.exe did not start"
    sleep 0.05
  done
  echo "launcher.exe runs as process $pid; ending it after $end_after_moves moves"
  moved=0
  until [ "$moved" -ge "$end_after_moves" ]; do
    kill -0 "$pid" 2>/dev/null || failed "launcher.exe ended by itself before it could be ended"
    ((SECONDS - started < relaunch_timeout)) || failed "launcher.exe moved nothing in time"
    moved=$(tail -n +"$((launcher_before + 1))" "$installation/launcher.log" 2>/dev/null |
      grep -c ' Moved:  ' || true)
    sleep 0.01
  done
  kill -KILL "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  moved=$(tail -n +"$((launcher_before + 1))" "$installation/launcher.log" | grep -c ' Moved:  ' || true)
  echo "launcher.exe was ended after logging $moved moves of $(wc -l <"$installation/files_to_update/files")"
  echo "its last lines:"
  tail -n 3 "$installation/launcher.log" | indent

  local versions old new
  versions=$(listed_versions | sort | uniq -c)
  old=$(awk '$2 == "version-1" { print $1 }' <<<"$versions")
  new=$(awk '$2 == "version-2" { print $1 }' <<<"$versions")
  echo "the listed files in the installation now:"
  printf '   %6d hold version 2\n   %6d still hold version 1\n' "${new:-0}" "${old:-0}"
  [ "${old:-0}" -gt 0 ] && [ "${new:-0}" -gt 0 ] ||
    failed "the installation is not half old and half new"
  [ -f "$installation/.launcher_record" ] || failed "no run record after the ended run"
  echo "   .launcher_record: $(cat "$installation/.launcher_record"), left for the next run"
}

# Keys, then versions 1 and 2 published into the release store $store, as a publisher would
# before uploading it to a web server; the installation trusts the root key.
publish_store() {
  local publisher=$native/publisher/publisher version
  mkdir -p "$work/keys"
  for key in root release; do
    "$publisher" keygen --out "$work/keys/$key.key" >/dev/null
  done
  "$publisher" rotate --store "$store" --product BroxManager --root "$work/keys/root.key.pub" \
    --release-key "$work/keys/release.key.pub" --sign-with "$work/keys/root.key" >/dev/null
  for version in 1 2; do
    "$publisher" publish --store "$store" --from "$downloads/version-$version" \
      --product BroxManager --channel stable --release "$version" --version "$version.0" \
      --key "$work/keys/release.key" --note "Version $version of the sample." \
      --blocking brox_manager.exe --blocking plugins/sample_plugin.dll >/dev/null
  done
  "$publisher" verify --store "$store" --root "$work/keys/root.key.pub" | indent
  echo "   $(find "$store/objects" -type f | wc -l) objects, $(du -sb "$store" | cut -f1) bytes in all"
}

# The store's server, store_server.exe under Wine, serving $work (the store is its folder
# store/) on a port that the system picks; stopped by stop_server on every way out of the demo,
# and by itself after $server_lifetime seconds.
server_pid=
# A process that has not ended (one ended and not yet waited for is a zombie, "Z").
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}
start_server() {
  local ready=$work/server.port started=$SECONDS
  # env, wine-run and wine64 each exec the next: $! is the server's own process.
  "${without_proxy[@]}" "$repo/tools/wine-run" "$prefix" "$build/store_server.exe" \
    --root "$(windows_path "$work")" --ready-file "$(windows_path "$ready")" \
    --log "$(windows_path "$server_log")" --lifetime "$server_lifetime" \
    >"$work/server.out" 2>&1 &
  server_pid=$!
  until [ -s "$ready" ]; do
    if ! running "$server_pid"; then
      cat "$work/server.out" >&2
      failed "store_server.exe ended before it listened"
    fi
    ((SECONDS - started < 30)) || failed "store_server.exe wrote no port within 30 s"
    sleep 0.2
  done
  store_url="http://127.0.0.1:$(tr -dc 0-9 <"$ready")/store"
  echo "store_server.exe listens: the store is $store_url (server log: $server_log)"
}
# A test server keeps nothing to save: it is ended at once.
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# The requests that the server answered from line $1 of its log on: status, bytes sent and the file
# (objects by the first 12 digits of their name), then the bytes sent in all.
show_requests() {
  tail -n +"$1" "$server_log" | tr -d '\r' |
    awk -F '\t' '{ file = $2; sub(/^\/store\//, "", file)
                   if (file ~ /^objects\//) file = substr(file, 1, 20) "..."
                   printf "%s %-28s range %-14s %s %9d bytes\n", $1, file, $3, $4, $5
                   sent += $5; count++ }
                 END { printf "%d requests, %d bytes sent\n", count, sent }' | indent
}

# The bytes of the files of version 2 that version 1 does not have as they are: what an update
# from the store has to fetch.
changed_bytes() {
  local file sum=0
  while IFS= read -r file; do
    cmp -s "$downloads/version-1/$file" "$downloads/version-2/$file" ||
      sum=$((sum + $(stat -c %s "$downloads/version-2/$file")))
  done < <(cd "$downloads/version-2" && find . -type f -printf '%P\n')
  echo "$sum"
}

# One object of version 2 in the store gets other bytes of the same size, as a compromised mirror
# or a broken disk would serve it: the preset data/presets/default.json.
tamper_object() {
  local object
  object=$store/objects/$(sha256sum "$downloads/version-2/data/presets/default.json" | cut -c1-64)
  [ -f "$object" ] || failed "no object for data/presets/default.json in the store"
  chmod u+w "$object"
  sed -i 's/default/DEFAULT/' "$object"
  echo "objects/$(basename "$object") (data/presets/default.json of version 2) now holds:"
  indent <"$object"
}

# Every file of the installation is as it was before the update was refused.
unchanged_since() {
  listing "$installation" | cmp -s - "$1" || {
    changes "$1" <(listing "$installation") | indent
    failed "the installation changed"
  }
  [ ! -e "$installation/files_to_update" ] || failed "something was staged"
  [ ! -e "$installation/launcher.log" ] || failed "the launcher ran"
  echo "the installation is unchanged: every file as it was, nothing staged, no launcher run"
}

# brox_manager.exe -update-from $1 must fail: the update is refused.
refused_from() {
  local manager_before
  manager_before=$(lines "$installation/manager.log")
  echo "brox_manager.exe -update-from $1"
  # What it shows on standard error is its last line in manager.log.
  if run_manager -update-from "$1" 2>/dev/null; then
    failed "the update from $1 was not refused"
  fi
  echo "the manager refused it and exited with status 1; manager.log:"
  tail -n +"$((manager_before + 1))" "$installation/manager.log" | indent
}

work=$(mktemp -d -t brox-demo.XXXXXX)
installation=$work/installation
downloads=$work/downloads
store=$work/store
server_log=$work/server.log
make_release 1 "$downloads/version-1"
make_release 2 "$downloads/version-2"
case "$mode" in
  update | tampered) from_store=true ;;
  *) from_store=false ;;
esac

if $from_store; then
  section "Publishing versions 1 and 2 with the publisher into the release store $store"
  publish_store
  if [ "$mode" = tampered ]; then
    section "Tampering with the store after it was signed"
    tamper_object
  fi
  section "Serving the store over HTTP on 127.0.0.1"
  start_server
fi

section "A fresh installation of the sample manager, version 1: $installation"
mkdir -p "$installation"
cp -R "$downloads/version-1/." "$installation/"
cp "$build/launcher.exe" "$installation/"
# The root key that the sample trusts (a real manager compiles its root keys in).
if $from_store; then cp "$work/keys/root.key.pub" "$installation/root_keys.txt"; fi
run_manager || failed "the first start of brox_manager.exe failed"
listing "$installation" >"$work/version-1.listing"
echo "        size  sha256        file"
grep -v ' data/samples/' "$work/version-1.listing" | indent
[ "$samples" -eq 0 ] || echo "   and $samples files in data/samples/"

if [ "$mode" = tampered ]; then
  section "Update over HTTP from the tampered store: refused"
  refused_from "$store_url"
  unchanged_since "$work/version-1.listing"
  echo "the download cache (.update_client.download) keeps the objects that passed their check," \
    "for the next try:"
  (cd "$installation/.update_client.download" && find . -type f -printf '%9s bytes  %P\n' |
    sed 's/^\( *[0-9]* bytes  .\{12\}\).*/\1.../' | indent)
  section "What store_server.exe sent"
  show_requests 1
  echo "   The changed object was fetched twice (once more after its SHA-256 did not match), then"
  echo "   refused."
  section "Update from the tampered store's folder: refused the same way"
  refused_from "$(windows_path "$store")"
  unchanged_since "$work/version-1.listing"
  section "Done"
  echo "   The store's signatures name every object's SHA-256: the changed object was refused, and"
  echo "   the installation holds version 1, untouched. It stays in $installation"
  exit 0
fi

if [ "$mode" = interrupted ]; then
  section "Update, ended halfway: version 1 stages version 2 and hands over; the launcher is ended"
  interrupt_update
  section "The user starts the manager again: it has the launcher finish the update"
  hand_over 2 files_to_update
elif [ "$mode" = update ]; then
  section "Update over HTTP: version 1 finds, downloads, verifies and stages version 2 from" \
    "$store_url, and hands over"
  hand_over 2 files_to_update -update-from "$store_url"
  section "What store_server.exe sent"
  show_requests 1
  echo "   The files of version 2 that version 1 does not hold as they are: $(changed_bytes) bytes;"
  echo "   the rest is the store's metadata. Unchanged files are not fetched."
else
  section "Update: version 1 stages version 2 (downloaded to $downloads/version-2) and hands over"
  hand_over 2 files_to_update -stage-update "$(windows_path "$downloads/version-2")"
fi
listing "$installation" >"$work/version-2.listing"
holds_release "$downloads/version-2" || failed "the installation does not hold version 2's files"

if [ "$mode" = downgrade ]; then
  section "Downgrade: version 2 hands over to restore the files kept in backup"
  hand_over 1 backup -stage-downgrade
  listing "$installation" >"$work/downgraded.listing"
  holds_release "$downloads/version-1" || failed "the installation does not hold version 1's files"
fi

section "launcher.log"
# Runs of "Moved:" lines are told by their count.
awk 'function flush() {
       if (moved) print first
       if (moved > 2) printf "... %d more Moved lines ...\n", moved - 2
       if (moved > 1) print last
       moved = 0
     }
     / Moved:  / { if (!moved++) first = $0; last = $0; next }
     { flush(); print }
     END { flush() }' "$installation/launcher.log" | indent

section "manager.log (the sample manager's own log)"
indent <"$installation/manager.log"

section "Files changed by the update (version 1 -> version 2)"
changes "$work/version-1.listing" "$work/version-2.listing" | grep -v ' data/samples/' | indent
[ "$samples" -eq 0 ] || echo "   and the $samples files in data/samples/"

if [ "$mode" = downgrade ]; then
  section "Files changed by the downgrade (version 2 -> version 1)"
  changes "$work/version-2.listing" "$work/downgraded.listing" | indent
  echo "   Files new in version 2 stay: the backup holds only the files that the update replaced."
fi

section "Done"
if [ "$mode" = interrupted ]; then
  echo "   The launcher was ended halfway, leaving the installation half old and half new; the"
  echo "   manager's next start had the launcher finish the update."
fi
echo "   launcher.log ends with \"Brox Manager has been launched\", manager.log shows version" \
  "$([ "$mode" = downgrade ] && echo "2, then 1" || echo 2)," \
  "and the staged folder and .need_reboot are gone."
if [ "$mode" = update ]; then
  echo "   Version 2 came from the store at $store_url: checked against the root key, only the"
  echo "   files that changed downloaded, each checked by its size and SHA-256 before it was staged."
fi
echo "   The installation stays in $installation"
echo "   The manager's side of the hand-over: examples/sample_manager.cpp, on update_client/"
