#!/usr/bin/env bash
# Console calls and bytes of a frame on the Windows console, under wine:
#   bench/windows_console_calls.sh [build directory, default build/windows]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/windows}"
cmake --build "$build" --target windows_console_calls
cmake/wine-run.sh --console "$build/bench/windows_console_calls.exe"
