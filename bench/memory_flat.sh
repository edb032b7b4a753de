#!/usr/bin/env bash
# Peak resident memory of one scenario run for 200000 ticks against the same run for 2000: a
# run holds what it needs from the start and never grows with its length. Goal: within 5%.
#
#   bench/memory_flat.sh            builds the optimised program in build/run
#   ROADSIM_BUILD_DIR=dir bench/memory_flat.sh
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${ROADSIM_BUILD_DIR:-$repo/build/run}"
long_ticks=200000
short_ticks=2000
goal_percent=5

cmake --preset run -S "$repo" -B "$build" >/dev/null
cmake --build "$build" --target roadsim -j 2 >/dev/null
program="$build/src/app/roadsim"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The oncoming example, changed so that nothing ends the run before its time limit: the car
# crawls (heading 0.01 at the built-in driver's 0.01 a tick moves it 20 cells in 200000 ticks,
# far short of its destination and of the lane's end), and the two vehicles that shared its
# lane now drive away from it. Traffic still passes in the other lane.
scenario() {
    cat <<EOF
$1
2
1 4 76 5
1 9 76 5
1
1 1 60 30
3 11.5 0.01 0 74 11.5 3 2 30 0.3 1 0.6 0.1 0.1 0.3 0.15
6
bus 60 6.5 3 -1 0 0.5
taxi 78 6.5 2 -1 0 0.8
lorry 78 11.5 3 1 0 0.3
cyclist 40 11.5 1 1 0 0.1
van 78 7 2 -1 0 0.6
pickup 20 6.5 2 -1 0 0.4
EOF
}

# Prints "peak-kilobytes elapsed-seconds" of the program run in directory $1.
measure() {
    if [ -x /usr/bin/time ]; then
        (cd "$1" && /usr/bin/time -f '%M %e' -o "$work/time" "$program" >/dev/null </dev/null)
        cat "$work/time"
    else
        (cd "$1" && python3 - "$program" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
with open("/dev/null", "r+b") as null:
    subprocess.run([sys.argv[1]], stdin=null, stdout=null, check=True)
elapsed = time.monotonic() - start
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, f"{elapsed:.2f}")
PY
        )
    fi
}

for ticks in "$short_ticks" "$long_ticks"; do
    mkdir -p "$work/$ticks"
    scenario "$ticks" >"$work/$ticks/input.txt"
    echo "0 0" >"$work/$ticks/mode.txt"
done

read -r short_kb short_s < <(measure "$work/$short_ticks")
read -r long_kb long_s < <(measure "$work/$long_ticks")

echo "peak resident memory, automatic driver, no pause, output to /dev/null"
printf '  %6d ticks: %6d KiB  (%s s)\n' "$short_ticks" "$short_kb" "$short_s"
printf '  %6d ticks: %6d KiB  (%s s)\n' "$long_ticks" "$long_kb" "$long_s"
awk -v l="$long_kb" -v s="$short_kb" -v g="$goal_percent" 'BEGIN {
    r = l / s
    printf "  ratio %.4f (goal: at most %.2f)\n", r, 1 + g / 100
    exit !(r <= 1 + g / 100)
}'
