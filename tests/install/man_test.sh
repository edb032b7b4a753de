#!/usr/bin/env bash
# The manual page renders without a single markup warning and says what it is about.
# usage: man_test.sh GROFF PAGE NAME-LINE
set -euo pipefail
warnings=$("$1" -man -Tutf8 -ww -z "$2" 2>&1)
if [ -n "$warnings" ]; then
    echo "$warnings"
    exit 1
fi
"$1" -man -Tutf8 -P-cbou "$2" | grep -qxF -- "       $3" ||
    { echo "no NAME line"; exit 1; }
