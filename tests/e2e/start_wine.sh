#!/usr/bin/env bash
# Starts the Wine prefix's server for a whole test run, with Wine's own system processes, apart
# from ctest's output: usage start_wine.sh PREFIX.
# Whichever program starts the server also starts those system processes, and they and the server
# keep its standard error. Were that a case's, ctest would wait on the case until the server
# stops, past the case's time limit when the run is long. A server kept up for the run (and a
# minute after) writes, with its system processes, to wine_server.log beside the prefix.
set -euo pipefail
export WINEPREFIX="$(realpath -m "$1")"
export WINEDEBUG=-all
log="$WINEPREFIX/../wine_server.log"
here="$(dirname "$0")"
: >"$log"
# A server that is up already is one that this script started: one started by a Wine program
# ends a few seconds after its last program, and ctest's listing of the cases waits for that.
if ! /usr/lib/wine/wineserver -p60 </dev/null >>"$log" 2>&1; then
  echo "a Wine server is up already for $WINEPREFIX" >>"$log"
fi
if ! "$here/../../tools/wine-run" "$WINEPREFIX" wineboot --init </dev/null >>"$log" 2>&1; then
  echo "wineboot failed:"
  cat "$log"
  exit 1
fi
