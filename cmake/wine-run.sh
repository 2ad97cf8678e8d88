#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own.
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# Under a lock (not held by the programs it starts), so that parallel runs
# wait for it: the prefix is made on first use, and a new Wine server is
# started and Windows booted before any program runs. A program that met an
# unbooted server would boot it itself, and the services it started would
# hold the program's output open for a minute.
set -eu
WINEPREFIX=$1
shift
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko: nothing here needs them
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$(dirname "$WINEPREFIX")"
flock -o "$WINEPREFIX.lock" sh -c '
    if [ ! -f "$WINEPREFIX/.made" ]; then
        wine wineboot -i </dev/null >/dev/null 2>&1
        touch "$WINEPREFIX/.made"
    fi
    # Starts a server kept for a minute after its last program, or fails
    # because one runs already.
    if wineserver -p60 </dev/null >/dev/null 2>&1; then
        wine wineboot </dev/null >/dev/null 2>&1 ||
            echo "wine-run.sh: booting Windows failed (status $?); running the program anyway" >&2
    fi
    true' || echo "wine-run.sh: the prefix or server could not be made ready (status $?)" >&2
exec wine "$@"
