#!/usr/bin/env bash
# Memcheck on every example, run to its end by the built-in driver with no pause and the drawing
# sent to /dev/null: no invalid access, no use of an unset value, no leak. Exit 1 on any error.
#
#   bench/valgrind_example.sh            builds the optimised program in build/run
#   ROADSIM_BUILD_DIR=dir bench/valgrind_example.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${ROADSIM_BUILD_DIR:-$repo/build/run}"

cmake --preset run -S "$repo" -B "$build" >/dev/null
cmake --build "$build" --target roadsim -j 2 >/dev/null
program="$build/src/app/roadsim"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
for example in "$repo"/examples/*/; do
    name="$(basename "$example")"
    mkdir -p "$work/$name"
    cp "$example/input.txt" "$work/$name/"
    echo "0 0" >"$work/$name/mode.txt"
    if (cd "$work/$name" &&
        valgrind --quiet --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
            --error-exitcode=1 --log-file="$work/$name.log" "$program" >/dev/null </dev/null); then
        echo "$name: clean"
    else
        echo "$name: memcheck errors"
        cat "$work/$name.log"
        status=1
    fi
done
exit "$status"
