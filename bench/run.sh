#!/usr/bin/env bash
# Measures what the launcher costs against bench_baseline, a program that does only the work an
# update cannot do without (see README.md): CPU time above all, wall time and peak memory beside it.
#
#   bash bench/run.sh            build, measure 1,000, 10,000 and 50,000 files in both cases with the
#                                installations in memory, count system calls, write bench/results/,
#                                the results in README.md and plot.png
#   bash bench/run.sh --on-disk  the same with the installations on the build folder's disk
#   bash bench/run.sh --smoke    1,000 files, each program once in each case: both must succeed and
#                                move every file (no build, no install, no report; CTest runs this)
#   bash bench/run.sh --only-calls  only the price of the launcher's own per-file calls (below),
#                                keeping the other results
#
# Options: --build-dir DIR (default build/bench), --sizes "N ...", --reps N (default 7),
# --cases "update first", --no-build, --no-syscalls (skip the system-call count), --no-calls (skip
# pricing the launcher's own per-file calls, which runs in memory at 10,000 files), --calls-files N
# (price those calls at N files instead).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=$root/bench
build=$root/build/bench
sizes=(1000 10000 50000)
reps=7
cases=(update first)
smoke=0
do_build=1
on_disk=0
syscalls=1
calls=1
only_calls=0
calls_files=10000

while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --build-dir) build=$(realpath "$2"); shift ;;
    --sizes) read -r -a sizes <<<"$2"; shift ;;
    --reps) reps=$2; shift ;;
    --cases) read -r -a cases <<<"$2"; shift ;;
    --no-build) do_build=0 ;;
    --on-disk) on_disk=1 ;;
    --no-syscalls) syscalls=0 ;;
    --no-calls) calls=0 ;;
    --only-calls) only_calls=1 ;;
    --calls-files) calls_files=$2; shift ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$on_disk" = 1 ] && syscalls=0 && calls=0
if [ "$only_calls" = 1 ]; then
  [ "$on_disk" = 1 ] && { echo "run.sh: --only-calls prices the calls in memory" >&2; exit 2; }
  cases=()
  syscalls=0
  calls=1
fi

# What the benchmark needs beyond the build: Python for the installations and the report, a C
# compiler for wait4.c, gnuplot for the plot, strace for the system-call count. scripts/setup.sh
# installs them all; the benchmark only checks.
bench_packages() {
  local wanted=(python3 gcc)
  [ "$smoke" = 1 ] || wanted+=(gnuplot-nox)
  if [ "$smoke" = 0 ] && { [ "$syscalls" = 1 ] || [ "$calls" = 1 ]; }; then wanted+=(strace); fi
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
  cmake --build "$build" -j2 --target launcher bench_baseline bench_idle bench_calls
fi
for program in launcher bench_baseline bench_idle bench_calls; do
  [ -f "$build/$program.exe" ] || { echo "run.sh: $build/$program.exe is not built" >&2; exit 1; }
done
# The program that the build's launcher starts (UPDATER_MANAGER_PROGRAM), which the baseline
# starts too: the manager's stand-in is installed under that name, and stage.py and timed.py take
# it from the environment.
manager_program=$(sed -n 's/^UPDATER_MANAGER_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
export BENCH_MANAGER_PROGRAM=${manager_program:-brox_manager.exe}
wait4=$build/bench-wait4
if [ ! -x "$wait4" ] || [ "$bench/wait4.c" -nt "$wait4" ]; then
  cc -O2 -Wall -Wextra -Werror -o "$wait4" "$bench/wait4.c"
fi

stage() { python3 "$bench/stage.py" "$@"; }

# The programs run straight under wine64, with the settings of tools/wine-run, so that no shell
# start falls into what is measured.
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# The smoke run shares the test suite's prefix and folder and leaves its wineserver alone; the
# measurement has a prefix and one persistent wineserver of its own, so that no run pays for
# starting the server and the prefix's services, and the server's time is the runs' alone.
server=-
storage=smoke
if [ "$smoke" = 1 ]; then
  export WINEPREFIX=$build/wineprefix
  "$root/tools/wine-run" "$WINEPREFIX" wineboot --init >/dev/null 2>&1 || true
  work=$(mktemp -d "$build/bench-smoke.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  sizes=("${sizes[0]}")
  reps=1
else
  export WINEPREFIX=$build/bench-wineprefix
  if [ "$on_disk" = 1 ] || [ ! -w /dev/shm ]; then
    work=$build/bench-work
    rm -rf "$work"
    mkdir -p "$work"
    storage=disk
  else
    work=$(mktemp -d /dev/shm/brox-bench.XXXXXX)
    storage=tmpfs
  fi
  echo "bench: preparing the Wine prefix"
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -f -p >/dev/null 2>&1 &
  server=$!
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        if [ "$storage" = tmpfs ]; then rm -rf "$work"; fi' EXIT
  "$root/tools/wine-run" "$WINEPREFIX" wineboot --init >/dev/null 2>&1 || true
  kill -0 "$server" 2>/dev/null || { echo "run.sh: the wineserver did not start" >&2; exit 1; }
fi
# The calls are priced in memory only, where the targets are checked.
[ "$storage" = tmpfs ] || calls=0

# Runs a Windows program in folder $1; sets wall, user, sys, server_s, server_after, rss, status.
timed() {
  local dir=$1
  shift
  local line
  line=$(python3 "$bench/timed.py" "$dir" "$server" "$wait4" -- "$wine" "$@")
  IFS=, read -r wall user sys server_s server_after rss status <<<"$line"
}

raw=$work/runs.csv
echo "case,files,program,rep,wall_s,user_s,sys_s,server_s,server_after_s,max_rss_kib,list_bytes" \
  >"$raw"
failures=0
repeated=0

# One run of one program on a freshly staged update in installation $dir; checks the outcome and
# returns 1 when the run failed, keeping none of its figures.
attempt() {
  local case=$1 n=$2 program=$3 rep=$4 dir=$5 tag
  tag="$program-$rep"
  stage stage "$dir" "$n" "$tag" "$case"
  local list_bytes
  list_bytes=$(stat -c %s "$dir/files_to_update/files")
  [ "$storage" = disk ] && sync
  if [ "$program" = launcher ]; then
    timed "$dir" "$build/launcher.exe" -update
  else
    timed "$dir" "$build/bench_baseline.exe"
  fi
  if [ "$status" != 0 ]; then
    echo "run.sh: $program ended with status $status ($case, $n files, run $rep)" >&2
    [ -f "$dir/launcher.log" ] && tail -n 3 "$dir/launcher.log" >&2
    return 1
  fi
  if [ "$program" = launcher ]; then
    local moved
    moved=$(grep -c ' Moved:  ' "$dir/launcher.log" || true)
    if [ "$moved" != "$n" ]; then
      echo "run.sh: launcher.log shows $moved moves, not $n" >&2
      return 1
    fi
  fi
  stage check "$dir" "$n" "$tag" || return 1
  echo "$case,$n,$program,$rep,$wall,$user,$sys,$server_s,$server_after,$rss,$list_bytes" >>"$raw"
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" -v w="${server_s:-0}" 'BEGIN { printf "%.3f", u + s + w }')
  printf 'bench: %-6s %6d files  %-8s run %d  CPU %6.3f s  wall %7.3f s  %6d KiB\n' \
    "$case" "$n" "$program" "$rep" "$cpu" "$wall" "$rss"
}

# A run that fails is reported and made once more; one that fails again fails the benchmark.
measure() {
  attempt "$@" && return
  repeated=$((repeated + 1))
  echo "run.sh: running it once more" >&2
  attempt "$@" || failures=$((failures + 1))
}

# The lines "$1,SYSCALL,CALLS" of the summary that `strace -c` wrote to $2.
syscall_rows() {
  awk -v key="$1" '$NF != "total" && $NF != "syscall" && $1 !~ /^-/ && NF >= 5 {
    print key "," $NF "," $4 }' "$2"
}

# Counts the system calls of one run of each program at $1 files: in the program's process tree
# (strace -f) and in the wineserver (strace -p), into $work/syscalls.csv.
count_syscalls() {
  local case=$1 n=$2
  local dir=$work/syscalls-$case-$n program out
  stage install "$dir" "$n" "$case"
  cp "$work/idle.exe" "$dir/$BENCH_MANAGER_PROGRAM"
  for program in launcher baseline; do
    stage stage "$dir" "$n" "$program-strace" "$case"
    out=$work/strace-$case-$n-$program
    strace -c -o "$out.server" -p "$server" 2>/dev/null &
    local tracer=$!
    sleep 0.5
    local exe=("$build/bench_baseline.exe")
    [ "$program" = launcher ] && exe=("$build/launcher.exe" -update)
    # strace -f follows the manager that the program starts, and returns when it has ended too.
    (cd "$dir" && strace -f -c -o "$out.program" "$wine" "${exe[@]}")
    kill -INT "$tracer"
    wait "$tracer" || true
    [ -e "$dir/manager_ran" ] || { echo "run.sh: $program did not start the manager" >&2; exit 1; }
    stage check "$dir" "$n" "$program-strace" || failures=$((failures + 1))
    for side in program server; do
      syscall_rows "$case,$n,$program,$side" "$out.$side" >>"$work/syscalls.csv"
    done
    echo "bench: counted the system calls of $program, $case, $n files"
  done
}

# Prices the launcher's own calls for each listed file, one kind at a time (bench/calls.cpp), on
# one staged update of $calls_files files that nothing moves: each kind against the walk alone.
price_calls() {
  local dir=$work/calls mode
  stage install "$dir" "$calls_files" update
  stage stage "$dir" "$calls_files" calls update
  echo "mode,files,rep,wall_s,user_s,sys_s,server_s" >"$work/calls.csv"
  for rep in $(seq 0 "$reps"); do
    for mode in walk check log; do
      rm -f "$dir/launcher.log"
      timed "$dir" "$build/bench_calls.exe" "$mode"
      if [ "$status" != 0 ]; then
        echo "run.sh: bench_calls $mode ended with status $status" >&2
        failures=$((failures + 1))
        continue
      fi
      # Run 0 of each kind is not counted, as in the cases.
      [ "$rep" = 0 ] && continue
      echo "$mode,$calls_files,$rep,$wall,$user,$sys,$server_s" >>"$work/calls.csv"
      printf 'bench: calls  %6d files  %-5s run %d  CPU %6.3f s\n' "$calls_files" "$mode" "$rep" \
        "$(awk -v u="$user" -v s="$sys" -v w="${server_s:-0}" 'BEGIN { print u + s + w }')"
    done
  done
  # The system calls that each kind makes, from one traced run of each.
  echo "mode,files,syscall,calls" >"$work/calls-syscalls.csv"
  for mode in walk check log; do
    rm -f "$dir/launcher.log"
    (cd "$dir" && strace -f -c -o "$work/strace-calls-$mode" "$wine" "$build/bench_calls.exe" "$mode")
    syscall_rows "$mode,$calls_files" "$work/strace-calls-$mode" >>"$work/calls-syscalls.csv"
  done
  rm -rf "$dir"
}

cp "$build/bench_idle.exe" "$work/idle.exe"
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

if [ "$smoke" = 0 ] && [ "$only_calls" = 0 ]; then
  # The launcher's wait, as long as it really lasts under this Wine: the same Sleep, timed inside
  # the process that sleeps.
  echo "wait_us" >"$work/waits.csv"
  for rep in $(seq 1 "$reps"); do
    timed "$work" "$work/idle.exe" wait wait_us.txt
    [ "$status" = 0 ] || { echo "run.sh: the wait probe ended with status $status" >&2; exit 1; }
    tr -d '\r' <"$work/wait_us.txt" >>"$work/waits.csv"
    echo "bench: the launcher's wait took $(tail -n 1 "$work/waits.csv") us"
  done
fi

for case in "${cases[@]}"; do
  for n in "${sizes[@]}"; do
    dir=$work/$case-$n
    stage install "$dir" "$n" "$case"
    cp "$work/idle.exe" "$dir/$BENCH_MANAGER_PROGRAM"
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
    rm -rf "$dir"
  done
done

if [ "$smoke" = 0 ] && [ "$syscalls" = 1 ]; then
  echo "case,files,program,process,syscall,calls" >"$work/syscalls.csv"
  for case in "${cases[@]}"; do
    for n in 1000 2000; do count_syscalls "$case" "$n"; done
  done
fi

[ "$calls" = 1 ] && price_calls

if [ "$failures" != 0 ]; then
  echo "bench: $failures runs failed" >&2
  exit 1
fi
if [ "$smoke" = 1 ]; then
  echo "bench smoke: launcher and baseline each moved ${sizes[0]} files in the cases ${cases[*]}" \
    "and ended with status 0 (runs that failed and were made once more: $repeated)"
  exit 0
fi

results=$bench/results
mkdir -p "$results"
if [ "$calls" = 1 ]; then
  cp "$work/calls.csv" "$results/calls.csv"
  cp "$work/calls-syscalls.csv" "$results/calls-syscalls.csv"
fi
if [ "$only_calls" = 0 ]; then
  cp "$raw" "$results/runs-$storage.csv"
  cp "$work/waits.csv" "$results/waits-$storage.csv"
  [ "$syscalls" = 1 ] && cp "$work/syscalls.csv" "$results/syscalls.csv"
  conditions="load average $load_before before and $(cut -d ' ' -f 1-3 /proc/loadavg) after the runs"
  [ "$repeated" = 0 ] || conditions+="; runs that failed and were made once more: $repeated"
  echo "$conditions" >"$results/conditions-$storage.txt"
fi
python3 "$bench/report.py" "$bench"
gnuplot "$bench/plot.gp"
echo "bench: wrote bench/results/, plot.png and the results in bench/README.md"
