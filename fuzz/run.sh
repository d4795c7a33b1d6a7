#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over its seed corpus and the
# inputs kept from earlier failures. A crash or a broken property fails the run, and the input that
# caused it is copied into fuzz/regressions/<target>/ so that every later run replays it.
#
# Usage: fuzz/run.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: fuzz/run.sh [seconds-per-target]" >&2
  exit 2
fi

build=build/fuzz
targets=(fuzz_command_line fuzz_list_lines fuzz_paths fuzz_store_format fuzz_fetch_rules)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_FUZZ=ON \
  >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

# The number of executions libFuzzer reports last: "Done N runs", else its latest status line.
executions() {
  local log=$1 done_line
  done_line=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  if [ -n "$done_line" ]; then
    echo "$done_line"
  else
    sed -n 's/^#\([0-9]*\)[[:space:]].*/\1/p' "$log" | tail -n 1
  fi
}

# Copies each input libFuzzer kept for a failure into the target's regressions, unless one with the
# same bytes is there already.
keep_failures() {
  local artifacts=$1 regressions=$2 input known
  for input in "$artifacts"/*; do
    [ -f "$input" ] || continue
    known=no
    for existing in "$regressions"/*; do
      if [ -f "$existing" ] && cmp -s "$input" "$existing"; then known=yes; fi
    done
    if [ "$known" = no ]; then
      cp "$input" "$regressions/"
      echo "  input kept as $regressions/$(basename "$input")"
    fi
  done
}

failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"   # writable: what libFuzzer adds stays out of the repository
  artifacts="$build/artifacts/$target"
  regressions="fuzz/regressions/$target"
  log="$build/$target.log"
  mkdir -p "$corpus" "$regressions"
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/

  options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/dictionaries/$target.dict" ]; then
    options+=(-dict="fuzz/dictionaries/$target.dict")
  fi

  if "$build/fuzz/$target" "${options[@]}" "$corpus" "$regressions" >"$log" 2>&1; then
    echo "$target: $(executions "$log") executions, no crash"
  else
    echo "$target: FAILED after $(executions "$log") executions (log: $log)"
    grep -E '^(property broken|==[0-9]+==ERROR|SUMMARY)' "$log" | sed 's/^/  /' || true
    keep_failures "$artifacts" "$regressions"
    failed=1
  fi
done
exit "$failed"
