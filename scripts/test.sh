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
    asciinema chromium nodejs ffmpeg
    python3-venv python3-dev
    parallel openssh-server rsync slurm-wlm munge iproute2
)

# The test steps, in the order they run; each is a function step_<name> below.
steps=(bare windows dev distributed asan tsan python docs rllib)

# The README's run command on a machine with only the compiler and CMake: the run preset
# configured with every optional library hidden still builds the program (and leaves the tools
# out with one line saying what to install).
optional_packages=(CLI11 nlohmann_json GTest benchmark tinyxml2 pybind11 Python3 PkgConfig)
step_bare() {
    local dir=build/bare hidden=() p
    for p in "${optional_packages[@]}"; do hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"); done
    rm -rf "$dir"
    PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR= cmake --preset run -B "$dir" --no-warn-unused-cli "${hidden[@]}"
    PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR= cmake --build "$dir" -j2
    test -x "$dir/src/app/roadsim" || { echo "step bare: $dir/src/app/roadsim was not built" >&2; return 1; }
    if [ -e "$dir/src/eval/roadsim-eval" ]; then
        echo "step bare: roadsim-eval was built although its libraries were hidden" >&2
        return 1
    fi
    (cd examples/creep && "../../$dir/src/app/roadsim" </dev/null >/dev/null)
}
# The Windows build (mingw-w64), its tests under wine.
step_windows() { cmake --workflow --preset windows; }
# Debug build, warnings as errors, every test.
step_dev() { cmake --workflow --preset dev; }
# The recipes for many machines (docs/eval/many-machines.md), run for real with the dev build's
# roadsim-eval: GNU parallel over ssh to two logins on this machine, and a Slurm job array on a
# one-node cluster.
# Each test starts its own daemons and stops them; they need root.
step_distributed() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "step distributed: skipped: its tests start sshd and slurmd, which needs root"
        return 0
    fi
    cmake --preset dev > /dev/null
    cmake --build --preset dev --target roadsim-eval
    bash tests/distributed/parallel_ssh_test.sh build/dev/src/eval/roadsim-eval
    bash tests/distributed/slurm_test.sh build/dev/src/eval/roadsim-eval
}
# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
step_asan() { cmake --workflow --preset asan; }
# The code that runs threads (roadsim-eval's --jobs and its batch runner) and its tests under
# ThreadSanitizer (clang).
step_tsan() { cmake --workflow --preset tsan; }
# The Python package as its users install it: `pip install .` into a fresh venv holding the
# pinned packages of python/requirements.txt (the only download), then the python preset's
# tests against the installed package and the programs it is compared with. The preset builds
# those and the tests' own module with the venv's interpreter and pybind11.
step_python() {
    local venv=build/python-venv
    rm -rf "$venv"
    /usr/bin/python3 -m venv "$venv"
    "$venv/bin/pip" install -q -r python/requirements.txt
    CMAKE_BUILD_PARALLEL_LEVEL=2 "$venv/bin/pip" install -q --no-build-isolation --no-deps \
        --config-settings=build-dir=build/python-wheel .
    cmake --preset python -Dpybind11_DIR="$("$venv/bin/python" -m pybind11 --cmakedir)"
    cmake --build --preset python
    test -x build/python/src/eval/roadsim-eval || { echo "step python: roadsim-eval was not built" >&2; return 1; }
    ctest --preset python
}

# The documentation, with the python step's venv and programs: the site built with warnings as
# errors (every internal link and Python reference resolved) into build/docs/html, the doctest
# builder on the docstrings it shows, the facts it states compared with the programs and the
# manual pages and the built pages checked, the built folder alone served to Chromium (its watch
# page plays), then every shell block and Python example of the README and the site run as
# written, each page in a scratch copy of the repository's tracked files (tests/docs/run_blocks.py).
# The site alone needs no learners: docs/contributing.md has the command.
step_docs() {
    local venv=build/python-venv bin=build/python/src
    [ -x "$venv/bin/sphinx-build" ] && [ -x "$bin/eval/roadsim-eval" ] ||
        { echo "step docs: run the python step first (scripts/test.sh python docs); to build" \
               "the site alone, see docs/contributing.md, 'The documentation'" >&2; return 1; }
    rm -rf build/docs
    "$venv/bin/sphinx-build" -W -n --keep-going -q -b html docs build/docs/html
    "$venv/bin/sphinx-build" -W -n --keep-going -q -b doctest docs build/docs/doctest
    PATH="$PWD/$bin/app:$PWD/$bin/eval:$PATH" "$venv/bin/python" -m pytest -q tests/docs
    node tests/web/site_test.mjs build/docs/html
    PATH="$PWD/$bin/app:$PWD/$bin/eval:$PATH" "$venv/bin/python" tests/docs/run_blocks.py \
        --repo . --venv "$venv" README.md python/README.md $(find docs -name '*.md' | sort)
}

# Training across machines: a venv of its own (python/requirements-rllib.txt: Ray RLlib pins
# its own Gymnasium) with roadsim built into it, the tests of roadsim.rllib against RLlib, then a
# Ray cluster of a head and two workers in network namespaces (tests/distributed), trained on
# and swept across, and the sweep's Slurm batch script on a one-node Slurm cluster. The cluster
# tests make namespaces, which needs root.
step_rllib() {
    local venv=build/rllib-venv
    rm -rf "$venv"
    /usr/bin/python3 -m venv "$venv"
    "$venv/bin/pip" install -q -r python/requirements-rllib.txt
    CMAKE_BUILD_PARALLEL_LEVEL=2 "$venv/bin/pip" install -q --no-build-isolation --no-deps \
        --config-settings=build-dir=build/rllib-wheel .
    "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/rllib
    # The package under RLlib's older Gymnasium: the Gymnasium, vector and several-car tests
    # that need nothing but the package.
    "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/test_gymnasium.py \
        tests/python/test_vector.py tests/python/test_vector_async.py tests/python/test_parallel.py \
        tests/python/test_episodes.py
    if [ "$(id -u)" -ne 0 ]; then
        echo "step rllib: the cluster test skipped: it makes network namespaces, which needs root"
        return 0
    fi
    bash tests/distributed/ray_cluster_test.sh "$venv"
    bash tests/distributed/ray_slurm_test.sh "$venv"
}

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

# The npm packages of the recording page and its browser test, as web/package-lock.json pins
# them; installed again only when the lock file changed. No browser is downloaded: the test
# drives Debian's chromium.
install_web() {
    if ! command -v npm >/dev/null; then
        local as_root=()
        [ "$(id -u)" -eq 0 ] || as_root=(sudo)
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm
    fi
    if ! cmp -s web/package-lock.json web/node_modules/.package-lock.json.installed; then
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix web --no-audit --no-fund
        cp web/package-lock.json web/node_modules/.package-lock.json.installed
    fi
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
install_web
for s in "${chosen[@]}"; do
    echo "== scripts/test.sh: $s"
    "step_$s"
done
