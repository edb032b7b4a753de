#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages) when it is missing, then
# configures, builds and runs every test.
#
#   scripts/test.sh              set-up, then every step in `steps`, in order
#   scripts/test.sh STEP...      set-up, then only the steps named
#   scripts/test.sh --setup      set-up only
#
# Installing needs root: run as root, or have sudo. Stops at the first failing step.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every Debian package that building, testing, measuring or fuzzing needs, in one list.
packages=(
    cmake g++ make pkg-config groff-base
    libgtest-dev libgmock-dev
    libvterm-dev
    libbenchmark-dev
    libcli11-dev nlohmann-json3-dev libtinyxml2-dev
    clang-14 libclang-rt-14-dev
    g++-mingw-w64-x86-64 googletest wine wine64
    pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dev
)

# The test steps, in the order they run; each is a function step_<name> below.
steps=(windows dev asan python)

# The Windows build (mingw-w64), its tests under wine.
step_windows() { cmake --workflow --preset windows; }
# Debug build, warnings as errors, every test.
step_dev() { cmake --workflow --preset dev; }
# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
step_asan() { cmake --workflow --preset asan; }
# The Python module, optimised, and its pytest suite (Debian's /usr/bin/python3).
step_python() { cmake --workflow --preset python; }

install_missing() {
    if ! command -v dpkg-query >/dev/null; then
        echo "scripts/test.sh: no dpkg here; install these Debian packages or their like by hand:" \
             "${packages[*]}" >&2
        return 0
    fi
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "scripts/test.sh: missing Debian packages: ${missing[*]}" >&2
            echo "Install them as root, then run this again:" >&2
            echo "  apt-get install ${missing[*]}" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    echo "scripts/test.sh: installing missing Debian packages: ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

chosen=("${steps[@]}")
if [ $# -gt 0 ]; then
    chosen=()
    [ "$1" = --setup ] || chosen=("$@")
fi
for s in "${chosen[@]}"; do
    if ! declare -F "step_$s" >/dev/null; then
        echo "scripts/test.sh: no step '$s'; the steps are: ${steps[*]}" >&2
        exit 2
    fi
done

install_missing
for s in "${chosen[@]}"; do
    echo "== scripts/test.sh: $s"
    "step_$s"
done
