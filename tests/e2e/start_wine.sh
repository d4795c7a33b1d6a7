#!/usr/bin/env bash
# Starts the Wine prefix's server for a whole test run, with Wine's own system processes, apart
# from ctest's output: usage start_wine.sh PREFIX.
# Whichever program starts the server also starts those system processes, and they inherit its
# standard output. Were that a case's, ctest would wait on the case until the server stops, past
# the case's time limit when the run is long. A server kept up for the run (and a minute after)
# has its system processes write to /dev/null.
set -euo pipefail
export WINEPREFIX="$(realpath -m "$1")"
export WINEDEBUG=-all
server=/usr/lib/wine/wineserver
here="$(dirname "$0")"
# A server already up may have its system processes on another program's output (ctest's listing
# of the cases starts one): it goes, with whatever an earlier run left running in the prefix.
"$server" -k 2>/dev/null || true
"$server" -w
"$server" -p60 </dev/null >/dev/null 2>&1
"$here/../../tools/wine-run" "$WINEPREFIX" wineboot --init </dev/null >/dev/null 2>&1
