#!/usr/bin/env bash
# Builds the fuzz preset and fuzzes for SECONDS in all (default 60), shared between the two
# targets: the plain scenario reader with the engine (loader_fuzz), and the observed reader
# with the lint rules (lint_fuzz). Fails on any fault: a crash, a sanitizer report, a leak, a
# timeout or a broken check.
#
# The committed seeds in fuzz/corpus are only read: each target grows a scratch copy of them,
# so new inputs never land in the tree. Environment:
#   ROADSIM_FUZZ_BUILD  build directory (default build/fuzz)
#   ROADSIM_FUZZ_OUT    scratch corpora, logs and crash artefacts, a folder per target
#                       (default <build>/runs)
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]] || [ "$seconds" -lt 2 ]; then
    echo "usage: $0 [SECONDS] (at least 2: a second for each target)" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ROADSIM_FUZZ_BUILD:-$root/build/fuzz}
runs=${ROADSIM_FUZZ_OUT:-$build/runs}
targets=(loader_fuzz lint_fuzz)

if ! command -v clang++-14 >/dev/null; then
    echo "clang++-14 not found: install clang-14 and libclang-rt-14-dev" >&2
    exit 2
fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j1 --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
left=$seconds
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    # An even share of what is left, so that the shares add up to SECONDS.
    share=$((left / (${#targets[@]} - i)))
    left=$((left - share))
    out=$runs/$target
    rm -rf "$out"
    mkdir -p "$out/corpus" "$out/artifacts"
    cp "$root"/fuzz/corpus/* "$out/corpus/"

    # New inputs go only to the first directory; the regressions are replayed with the seeds
    # before any mutation starts.
    status=0
    timeout --kill-after=60 $((share + 600)) \
        "$build/fuzz/$target" \
        -max_total_time="$share" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/scenario.dict" -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/" \
        "$out/corpus" "$root/fuzz/regressions" 2>&1 | tee "$out/fuzz.log" || status=$?

    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$out/artifacts")" ]; then
        echo "$target found a fault (exit $status); see $out/fuzz.log and $out/artifacts" >&2
        failed=1
    else
        echo "$target: no fault in ${share}s; log in $out/fuzz.log"
    fi
done
exit "$failed"
