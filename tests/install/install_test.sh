#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, checks the installed tree, and runs the installed
# program on every installed example: built-in driver, no pause, output to a file.
# usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DESTDIR="$scratch/root" "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" ||
    fail "cmake --install: $(cat "$scratch/install.log")"
usr=$scratch/root/usr

[ -x "$usr/bin/roadsim" ] || fail "no program bin/roadsim"
compgen -G "$usr/share/man/man1/roadsim.1*" >/dev/null || fail "no manual page roadsim(1)"
compgen -G "$usr/share/man/man1/roadsim-eval.1*" >/dev/null || fail "no manual page roadsim-eval(1)"
# --help names the examples where this install put them, whatever the prefix.
help=$("$usr/bin/roadsim" --help) || fail "roadsim --help failed"
grep -qF "roadsim $(realpath "$usr")/share/roadsim/examples/oncoming" <<<"$help" ||
    fail "roadsim --help does not name the installed examples: $help"
examples=("$usr"/share/roadsim/examples/*/)
[ ${#examples[@]} -ge 3 ] || fail "fewer than three examples in share/roadsim/examples"

for example in "${examples[@]}"; do
    name=$(basename "$example")
    [ -f "$example/input.txt" ] && [ -f "$example/mode.txt" ] || fail "$name: input.txt or mode.txt missing"
    run=$scratch/run-$name
    mkdir "$run"
    cp "$example/input.txt" "$run/"
    echo "0 0" >"$run/mode.txt"
    code=0
    (cd "$run" && "$usr/bin/roadsim" </dev/null >out 2>err) || code=$?
    [ "$code" -eq 0 ] || fail "$name: exit code $code, standard error: $(cat "$run/err")"
    [ ! -s "$run/err" ] || fail "$name: standard error: $(cat "$run/err")"
    grep -q '@' "$run/out" || fail "$name: the car was never drawn"
    grep -q 'F' "$run/out" || fail "$name: the destination was never drawn"
    echo "$name: ran, exit code 0, $(wc -c <"$run/out") bytes drawn"
done
echo "installed: $(cd "$scratch/root" && find . -type f | sort | tr '\n' ' ')"
