#!/usr/bin/env bash
# Runs a Windows program under wine with a scratch prefix of its own:
#   wine-run.sh program.exe [arguments...]
# WINEPREFIX may name the prefix; by default one in the user's cache directory is used. It is
# made on first use. A wine server is kept for a minute after the last program ends, since
# starting one costs seconds per program.
set -euo pipefail

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/roadsim-wine}"
# No display: wine must not try to open windows or ask to install anything.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="

# Marked ready only once made in full: wine itself writes its files early.
ready="$WINEPREFIX/.roadsim-ready"
if [ ! -f "$ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$ready" ]; then
            # The wine server outlives wineboot: it must not hold the lock.
            wineboot --init >/dev/null 2>&1 </dev/null 9>&-
            touch "$ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
wineserver --persistent=60 >/dev/null 2>&1 </dev/null || true
exec wine "$@"
