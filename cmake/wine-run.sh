#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, made on first use:
# one process makes it while the others wait, since Wine cannot make one
# prefix from several processes at once.
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
set -eu
WINEPREFIX=$1
shift
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko: nothing here needs them
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -f "$WINEPREFIX/.made" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c \
        '[ -f "$WINEPREFIX/.made" ] || { wine wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.made"; }'
fi
exec wine "$@"
