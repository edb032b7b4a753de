#!/usr/bin/env bash
# Wall time of a 500-tick run at delay 0 inside tmux at 200 x 100, on a scenario that fills
# the screen: the program as built, against the same sources sending every console call as
# made. Goal: the program at least 20 times faster.
#
# Usage: bench/tmux_wall.sh [build-dir]     (default: build/release)
# Builds the two programs there with the release preset; needs tmux.

set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build/release}
columns=200
rows=100
ticks=500

(cd "$source_dir" && cmake --preset release -B "$build_dir" >/dev/null)
cmake --build "$build_dir" --target roadsim roadsim_literal >/dev/null

work=$(mktemp -d)
# The user's tmux sessions are never touched.
server="roadsim-wall-$$"
cleanup() {
    tmux -L "$server" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A lane under the car's path across the whole width, a grid of 90 lanes over the rest of the
# screen, 100 signs, and 100 vehicles creeping along rows of their own above and below the
# car. The built-in driver moves the car about ten cells towards a destination it never
# reaches, so the run lasts all its ticks.
awk -v ticks="$ticks" 'BEGIN {
    print ticks
    print 91
    print "0 44 198 10"
    for (r = 0; r < 9; r++) for (c = 0; c < 10; c++) print c * 20, r * 11, 18, 9
    print 100
    for (i = 0; i < 100; i++) print i % 91, i % 3, (i * 7) % 18, 0
    print "95 49.5 1 0 190 49.5 2 2 100 0.1 2 1 0.2 0.1 0.2 0.1"
    print 100
    for (i = 0; i < 100; i++) {
        r = i % 20
        y = r < 10 ? 2 + r * 4 : 60 + (r - 10) * 4
        printf "v%d %d.5 %d 1 %d 0 %.2f\n", i, 5 + (i * 37) % 188, y, i % 2 ? 1 : -1, 0.02 + (i % 7) * 0.02
    }
}' >"$work/input.txt"
echo "0 0" >"$work/mode.txt"

# A server of our own without the user's configuration and without a status line, so that a
# pane is the whole 200 x 100. An idle session keeps it up between the runs.
tmux -L "$server" -f /dev/null new-session -d -s keeper -x "$columns" -y "$rows" "sleep infinity"
tmux -L "$server" set -g status off

# Runs one program in a fresh tmux session and prints its wall time in seconds. The pane
# times the program itself, keeps what the screen shows at its end, and wakes this script.
run_in_tmux() {
    local program=$1 name=$2
    local pane_command="cd '$work' && start=\$(date +%s%N) && '$program' </dev/null; \
end=\$(date +%s%N); echo \$(( end - start )) >'$work/$name.ns'; \
tmux capture-pane -p -e >'$work/$name.screen'; tmux wait-for -S '$server-$name'"
    tmux -L "$server" new-session -d -s "$name" -x "$columns" -y "$rows" "$pane_command"
    [[ $(tmux -L "$server" display-message -p -t "$name" '#{pane_width}x#{pane_height}') == \
        "${columns}x${rows}" ]] || echo "warning: the pane is not ${columns}x${rows}" >&2
    timeout 600 tmux -L "$server" wait-for "$server-$name"
    awk '{ printf "%.3f\n", $1 / 1e9 }' "$work/$name.ns"
}

# Other work on the machine slows single runs at random: the two programs take turns, and
# the fastest of each one's runs counts.
rounds=${ROUNDS:-5}
optimised_times=()
literal_times=()
for ((round = 1; round <= rounds; round++)); do
    optimised_times+=("$(run_in_tmux "$build_dir/src/app/roadsim" optimised)")
    literal_times+=("$(run_in_tmux "$build_dir/bench/roadsim_literal" literal)")
done
fastest() { printf '%s\n' "$@" | sort -g | head -n 1; }
optimised=$(fastest "${optimised_times[@]}")
literal=$(fastest "${literal_times[@]}")

echo "tmux ${columns}x${rows}, $ticks ticks, delay 0, fastest of $rounds runs each"
echo "optimised console: ${optimised} s   (runs: ${optimised_times[*]})"
echo "literal console:   ${literal} s   (runs: ${literal_times[*]})"
awk -v o="$optimised" -v l="$literal" 'BEGIN {
    ratio = l / o
    printf "literal / optimised: %.1fx (goal: at least 20x) %s\n", ratio, (ratio >= 20 ? "met" : "MISSED")
}'
if cmp -s "$work/optimised.screen" "$work/literal.screen"; then
    echo "final screens: identical"
else
    echo "final screens: DIFFER"
    exit 1
fi
