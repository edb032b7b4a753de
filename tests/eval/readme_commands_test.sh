#!/usr/bin/env bash
# The roadsim-eval commands of the first block of the docs' roadsim-eval page run as written,
# from a copy of the source tree's examples, and succeed (in the dev build, where the docs' own
# command test, which needs the Python venv, does not run).
# usage: readme_commands_test.sh docs/eval/roadsim-eval.md EXAMPLES_DIR ROADSIM_EVAL
set -euo pipefail
readme=$1 examples=$2 tool=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$examples" "$scratch/examples"
mkdir "$scratch/bin"
ln -s "$(realpath "$tool")" "$scratch/bin/roadsim-eval"

# The lines of the first sh block after the "# roadsim-eval" heading.
mapfile -t commands < <(awk '/^#+ roadsim-eval/ {section = 1} section && /^```sh/ {block = 1; next}
                             block && /^```/ {exit} block {print}' "$readme")
[ ${#commands[@]} -gt 0 ] || { echo "no roadsim-eval commands found in $readme"; exit 1; }
for command in "${commands[@]}"; do
    echo "\$ $command"
    (cd "$scratch" && PATH="$scratch/bin:$PATH" bash -euo pipefail -c "$command" >/dev/null) ||
        { echo "failed: $command"; exit 1; }
done
