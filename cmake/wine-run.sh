#!/usr/bin/env bash
# Runs a Windows program under wine with a scratch prefix of its own:
#   wine-run.sh [--console] program.exe [arguments...]
# --console: wine gives a program a console only when it starts on a terminal; this starts it on
# a pseudo-terminal of its own, its output and errors still going where the caller's go.
# WINEPREFIX may name the prefix; by default one in the user's cache directory is used. It is
# made on first use. A wine server is kept for a minute after the last program ends, since
# starting one with its services costs seconds per program.
set -euo pipefail

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/roadsim-wine}"
# No display: wine must not try to open windows or offer to install anything.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$WINEPREFIX"
# One caller at a time makes the prefix and starts the server. The server and wine's services
# are started here with no file of the caller's open: started by the program itself they would
# hold its output pipe open, and whoever reads that would wait until the server ends.
(
    flock 9
    if wineserver --persistent=60 >/dev/null 2>&1 </dev/null 9>&-; then
        if [ -f "$WINEPREFIX/.roadsim-ready" ]; then
            wineboot >/dev/null 2>&1 </dev/null 9>&-
        else
            wineboot --init >/dev/null 2>&1 </dev/null 9>&-
            touch "$WINEPREFIX/.roadsim-ready"
        fi
    fi
) 9>"$WINEPREFIX.lock"
if [ "${1:-}" = --console ]; then
    shift
    exec script --quiet --return --command "wine $(printf '%q ' "$@") >&3 2>&4" /dev/null 3>&1 4>&2 </dev/null
fi
exec wine "$@"
