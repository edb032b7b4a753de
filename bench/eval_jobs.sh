#!/usr/bin/env bash
# roadsim-eval on 200 scenarios with --jobs 2 against --jobs 1, alternating, RUNS times each;
# prints each run's wall time, the medians and their ratio. Goal: --jobs 2 at least 1.8 x
# faster on 2 cores. Build first: cmake --preset release && cmake --build --preset release
#
#   bench/eval_jobs.sh [RUNS]          (default 5)
#   bench/eval_jobs.sh --make DIR      only write the 200 scenarios into DIR
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/release/src/eval/roadsim-eval

# 20,000 ticks on a long lane; the built-in driver creeps along it among 50 vehicles standing
# within sight, so every tick copies them all.
make_scenarios() {
    local dir=$1 i v
    mkdir -p "$dir"
    for i in $(seq -w 1 200); do
        {
            echo 20000
            echo "1 0 495 1000 10"
            echo 0
            echo "500 500 1 0 900 900 2 2 100 0.1 1 0.5 0.1 0.1 0.2 0.1"
            echo 50
            for v in $(seq 0 49); do echo "v$v $((450 + 2 * v)) 480 1 1 0 0"; done
        } > "$dir/s$i.txt"
    done
}

if [ "${1:-}" = --make ]; then
    make_scenarios "$2"
    exit 0
fi
runs=${1:-5}
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make_scenarios "$dir"

seconds() {
    local start end
    start=$(date +%s.%N)
    "$tool" --jobs "$1" "$dir"/*.txt > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds 2 > /dev/null  # warm-up
one=() two=()
for _ in $(seq "$runs"); do
    two+=("$(seconds 2)")
    one+=("$(seconds 1)")
done
m1=$(printf '%s\n' "${one[@]}" | median)
m2=$(printf '%s\n' "${two[@]}" | median)
echo "--jobs 1: ${one[*]} s; median $m1 s"
echo "--jobs 2: ${two[*]} s; median $m2 s"
awk -v a="$m1" -v b="$m2" 'BEGIN { printf "ratio jobs 1 / jobs 2: %.2f\n", a / b }'
