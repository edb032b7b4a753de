#!/usr/bin/env bash
# Builds the fuzz preset and fuzzes the scenario reader for SECONDS (default 60).
# Fails on any fault: a crash, a sanitizer report, a leak, a timeout or a broken check.
#
# The committed seeds in fuzz/corpus are only read: the run grows a scratch copy of them,
# so new inputs never land in the tree. Environment:
#   ROADSIM_FUZZ_BUILD  build directory (default build/fuzz)
#   ROADSIM_FUZZ_OUT    scratch corpus, log and crash artefacts (default <build>/loader-run)
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ROADSIM_FUZZ_BUILD:-$root/build/fuzz}
out=${ROADSIM_FUZZ_OUT:-$build/loader-run}

if ! command -v clang++-14 >/dev/null; then
    echo "clang++-14 not found: install clang-14 and libclang-rt-14-dev" >&2
    exit 2
fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j1 --target loader_fuzz

rm -rf "$out"
mkdir -p "$out/corpus" "$out/artifacts"
cp "$root"/fuzz/corpus/* "$out/corpus/"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# New inputs go only to the first directory; the regressions are replayed with the seeds
# before any mutation starts.
status=0
timeout --kill-after=60 $((seconds + 600)) \
    "$build/fuzz/loader_fuzz" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict="$root/fuzz/scenario.dict" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" \
    "$out/corpus" "$root/fuzz/regressions" 2>&1 | tee "$out/fuzz.log" || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$out/artifacts")" ]; then
    echo "loader_fuzz found a fault (exit $status); see $out/fuzz.log and $out/artifacts" >&2
    exit 1
fi
echo "loader_fuzz: no fault in ${seconds}s; log in $out/fuzz.log"
