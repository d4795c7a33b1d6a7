#!/usr/bin/env bash
# Measures what the launcher costs beyond its three-second wait, against bench_baseline, a program
# that does only the file work an update cannot do without (see README.md).
#
#   bash bench/run.sh            build, measure 1,000, 10,000 and 50,000 files, write the results,
#                                the table in README.md and plot.png
#   bash bench/run.sh --smoke    the smallest size once: both programs must succeed and move every
#                                file (no build, no plot; the test command runs this)
#
# Options: --build-dir DIR (default build/bench), --sizes "N ...", --reps N (default 5),
# --no-fresh (skip the fresh-installation case), --no-build, --on-disk (installations in the build
# folder rather than in memory, see README.md).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=$root/build/bench
sizes=(1000 10000 50000)
reps=5
smoke=0
fresh_case=1
do_build=1
on_disk=0

while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --build-dir) build=$(realpath "$2"); shift ;;
    --sizes) read -r -a sizes <<<"$2"; shift ;;
    --reps) reps=$2; shift ;;
    --no-fresh) fresh_case=0 ;;
    --no-build) do_build=0 ;;
    --on-disk) on_disk=1 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# What the benchmark needs beyond the build: GNU time for peak memory, Python for the installations
# and the report, gnuplot for the plot. scripts/setup.sh installs them; the benchmark only checks.
bench_packages() {
  local wanted=(time python3)
  [ "$smoke" = 1 ] || wanted+=(gnuplot-nox)
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "bench: ${missing[*]} not installed: run scripts/setup.sh first" >&2
  exit 1
}
bench_packages

if [ "$smoke" = 0 ] && [ "$do_build" = 1 ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target launcher bench_baseline bench_idle
fi
for program in launcher bench_baseline bench_idle; do
  [ -f "$build/$program.exe" ] || { echo "run.sh: $build/$program.exe is not built" >&2; exit 1; }
done

stage() { python3 "$bench/stage.py" "$@"; }

# The smoke run shares the test suite's prefix and folder; the measurement has a prefix of its own,
# so that nothing else talks to its wineserver.
if [ "$smoke" = 1 ]; then
  prefix=$build/wineprefix
  "$root/tools/wine-run" "$prefix" wineboot --init >/dev/null 2>&1 || true
  work=$(mktemp -d "$build/bench-smoke.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  sizes=("${sizes[0]}")
  reps=1
  fresh_case=0
else
  prefix=$build/bench-wineprefix
  if [ "$on_disk" = 1 ] || [ ! -w /dev/shm ]; then
    work=$build/bench-work
    rm -rf "$work"
    mkdir -p "$work"
    storage="the build folder's disk"
  else
    work=$(mktemp -d /dev/shm/brox-bench.XXXXXX)
    storage="tmpfs"
  fi
  echo "bench: preparing the Wine prefix"
  # One server for the whole measurement, so that no run pays for starting it and the prefix's
  # services; it is stopped at the end. (It refuses to start when one runs already.)
  mkdir -p "$prefix"
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -p 2>/dev/null || true
  trap 'WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
        if [ "$storage" = tmpfs ]; then rm -rf "$work"; fi' EXIT
  "$root/tools/wine-run" "$prefix" wineboot --init >/dev/null 2>&1 || true
fi

# Runs a Windows program in folder $1 under Wine; sets wall (seconds), rss (KiB) and status.
timed() {
  local dir=$1
  shift
  local start end
  pushd "$dir" >/dev/null
  start=$EPOCHREALTIME
  set +e
  /usr/bin/time -f '%M' -o "$work/time.out" "$root/tools/wine-run" "$prefix" "$@"
  status=$?
  set -e
  end=$EPOCHREALTIME
  popd >/dev/null
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  rss=$(tail -n 1 "$work/time.out")
}

# The launcher's run ends with the manager's start; wait for the manager to have run, so that the
# next run does not share the machine with it.
await_manager() {
  local dir=$1
  for _ in $(seq 1 200); do
    [ -e "$dir/manager_ran" ] && return 0
    sleep 0.1
  done
  echo "run.sh: the launcher did not start the manager in $dir" >&2
  return 1
}

raw=$work/raw.csv
echo "case,files,program,rep,wall_s,max_rss_kib,list_bytes" >"$raw"
failures=0

# One run of one program on a freshly staged update in installation $dir; checks the outcome.
measure() {
  local case=$1 n=$2 program=$3 rep=$4 dir=$5 tag
  tag="$program-$rep"
  local fresh_flag=()
  [ "$case" = fresh ] && fresh_flag=(--fresh)
  stage stage "$dir" "$n" "$tag" "${fresh_flag[@]}"
  local list_bytes
  list_bytes=$(stat -c %s "$dir/files_to_update/files")
  sync
  if [ "$program" = launcher ]; then
    timed "$dir" "$build/launcher.exe" -update
  else
    timed "$dir" "$build/bench_baseline.exe"
  fi
  if [ "$status" != 0 ]; then
    echo "run.sh: $program exited with status $status ($case, $n files)" >&2
    [ -f "$dir/launcher.log" ] && tail -n 3 "$dir/launcher.log" >&2
    failures=$((failures + 1))
    return
  fi
  if [ "$program" = launcher ]; then
    await_manager "$dir" || { failures=$((failures + 1)); return; }
    local moved
    moved=$(grep -c ' Moved:  ' "$dir/launcher.log" || true)
    if [ "$moved" != "$n" ]; then
      echo "run.sh: launcher.log shows $moved moves, not $n" >&2
      failures=$((failures + 1))
    fi
  fi
  local marker=()
  [ "$program" = launcher ] && marker=(--marker)
  stage check "$dir" "$n" "$tag" "${marker[@]}" || { failures=$((failures + 1)); return; }
  echo "$case,$n,$program,$rep,$wall,$rss,$list_bytes" >>"$raw"
  printf 'bench: %-6s %6d files  %-8s run %d  %7.3f s  %7d KiB\n' \
    "$case" "$n" "$program" "$rep" "$wall" "$rss"
}

cp "$build/bench_idle.exe" "$work/idle.exe"
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

if [ "$smoke" = 0 ]; then
  # The launcher's wait, as long as it really lasts under this Wine: the same Sleep, timed inside
  # the process that sleeps.
  echo "wait_us" >"$work/wait.csv"
  for rep in $(seq 1 "$reps"); do
    timed "$work" "$work/idle.exe" wait wait_us.txt
    [ "$status" = 0 ] || { echo "run.sh: the wait probe failed" >&2; exit 1; }
    tr -d '\r' <"$work/wait_us.txt" >>"$work/wait.csv"
    echo "bench: the launcher's wait took $(tail -n 1 "$work/wait.csv") us"
  done
fi

cases=(update)
[ "$fresh_case" = 1 ] && cases+=(fresh)
for case in "${cases[@]}"; do
  for n in "${sizes[@]}"; do
    dir=$work/$case-$n
    fresh_flag=()
    [ "$case" = fresh ] && fresh_flag=(--fresh)
    stage install "$dir" "$n" "${fresh_flag[@]}"
    cp "$work/idle.exe" "$dir/brox_manager.exe"
    if [ "$smoke" = 0 ]; then
      # A first run of each, not counted, so that every counted run finds the same caches.
      measure "$case" "$n" launcher 0 "$dir"
      measure "$case" "$n" baseline 0 "$dir"
    fi
    # Alternating, so that a change in the machine's load falls on both programs alike.
    for rep in $(seq 1 "$reps"); do
      measure "$case" "$n" launcher "$rep" "$dir"
      measure "$case" "$n" baseline "$rep" "$dir"
    done
  done
done

if [ "$failures" != 0 ]; then
  echo "bench: $failures runs failed" >&2
  exit 1
fi
if [ "$smoke" = 1 ]; then
  echo "bench smoke: launcher and baseline each moved ${sizes[0]} files and ended with status 0"
  exit 0
fi

cp "$raw" "$bench/results-raw.csv"
cp "$work/wait.csv" "$bench/wait.csv"
echo "installations on $storage, load average $load_before before and $(cut -d ' ' -f 1-3 /proc/loadavg) after the runs" \
  >"$bench/conditions.txt"
python3 "$bench/report.py" "$bench"
gnuplot "$bench/plot.gp"
echo "bench: wrote bench/results.csv, results-raw.csv, wait.csv, conditions.txt, plot.png and the table in bench/README.md"
